#!/bin/sh
# Checks that the shared library's dynamic symbol table defines exactly the five exports.
set -eu
library="$1"
expected="CreateBufferLockInstance
CreateCameraDsInstance
CreateCameraMfInstance
CreateWebcamWrapperInstance
GetDefaultImageStride"
actual=$(nm -D --defined-only "$library" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "FAIL: $library defines these dynamic symbols:"
  echo "$actual"
  echo "expected exactly:"
  echo "$expected"
  exit 1
fi
echo "OK: $library exports exactly the five functions"
