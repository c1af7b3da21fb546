// The library's entry point. On Windows the C run time calls it once its start-up has run the
// static initialisers; on Linux the shared object's load hooks (system/linux/load_hooks.cpp) do.
#include "base/internal.h"
#include "base/trace.h"

namespace {
constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

// Process attach registers the trace provider, process detach unregisters it; their statuses are
// ignored, so a failed registration never stops the library from loading. Thread attach and
// detach (2, 3) and any other reason do nothing. Always returns TRUE. Runs under the loader's lock.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case kProcessAttach:
      (void)RegisterTraceProvider();
      break;
    case kProcessDetach:
      (void)UnregisterTraceProvider();
      break;
    default:
      break;
  }
  return TRUE;
}
