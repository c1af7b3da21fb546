#!/usr/bin/env bash
# install_test.sh BUILD_DIR EXAMPLES_DIR CXX: install, then compile and run the host examples.
set -euo pipefail
build=$1 examples=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/zulcamera/zulcamera.h"
# zulcam's manual page and bash completion: the page formats, the completion completes.
test -f "$prefix/share/man/man1/zulcam.1"
if command -v groff >/dev/null; then
  groff -man -Tutf8 -ww -z "$prefix/share/man/man1/zulcam.1" 2>&1 | (! grep .)
fi
completed=$(bash -c 'source "$1"; COMP_WORDS=(zulcam --machine virtual cap); COMP_CWORD=3;
  _zulcam; echo "${COMPREPLY[*]}"' _ "$prefix/share/bash-completion/completions/zulcam")
test "$completed" = capture
# Camera names, quoted for the shell, from the installed zulcam of the machine the line chose.
completed=$(PATH="$prefix/bin:$PATH" bash -c 'source "$1";
  COMP_WORDS=(zulcam --machine virtual info Int); COMP_CWORD=4; _zulcam; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/zulcam")
test "$completed" = 'Integrated\ Camera'
# The page is found on the prefix's manual path, and the documents it names are installed.
if command -v man >/dev/null; then
  MANPATH="$prefix/share/man" man -w zulcam | grep -q "^$prefix/share/man/man1/zulcam.1"
fi
for doc in $(sed -n 's/^\.I PREFIX\/\(.*\.md\)$/\1/p' "$prefix/share/man/man1/zulcam.1"); do
  test -f "$prefix/$doc" || { echo "zulcam.1 names $doc, which is not installed" >&2; exit 1; }
done
"$prefix/bin/zulcam" --help | grep -q "man zulcam, $prefix/share/doc/zulcamera/README.md"

pcdir=$(dirname "$(find "$prefix" -name zulcamera.pc | head -n1)")
export PKG_CONFIG_PATH=$pcdir
# shellcheck disable=SC2046
"$cxx" -std=c++20 -o "$work/host_pc" "$examples/host_example.cpp" $(pkg-config --cflags --libs zulcamera)
"$work/host_pc"
# The guide's way to name a code: the core library's table and PrintComError, from the package.
cat >"$work/codes.cpp" <<'EOF'
#include <cstdio>
#include <zulcamera/zulcamera.h>
#include <zulcore/result_codes.h>
#include <zulcore/zulcore.h>
int main() {
  const zul::core::ResultCode* row = zul::core::findResultCode(0x800705B4u);
  if (!row) return 1;
  std::printf("%s\n", row->name);
  return PrintComError(static_cast<HRESULT>(0x800705B4u), u"ReadSample") == 0;
}
EOF
# shellcheck disable=SC2046
"$cxx" -std=c++20 -o "$work/codes" "$work/codes.cpp" $(pkg-config --cflags --libs zulcamera)
test "$("$work/codes" 2>"$work/codes.err")" = "HRESULT_FROM_WIN32(ERROR_TIMEOUT)"
grep -q '^ReadSample failed: 0x800705B4 HRESULT_FROM_WIN32(ERROR_TIMEOUT) (' "$work/codes.err"

cmake -S "$examples" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/host_example"

# The guide's three examples, on the built-in virtual camera; each checks what it prints.
export ZULCAM_MACHINE=virtual
"$work/cmake/list_cameras" | grep -q '^1: Integrated Camera$'
"$work/cmake/capture_frames" | grep -q '^10 frames, stride 1280'
"$work/cmake/camera_controls" | grep -q '^brightness now 1$'
echo "examples ran: host_example list_cameras capture_frames camera_controls"
