// The library's entry point, run by the shared object's load and unload.
#include <dlfcn.h>

#include <zulplatform/types.h>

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

namespace {

// The module handle is the base address the object is loaded at.
HINSTANCE thisModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&DllMain), &info) == 0) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

// This file is linked last, so its constructor runs after every static initialiser of the
// library; the destructor runs before the static destructors.
__attribute__((constructor)) void onLoad() { DllMain(thisModule(), kProcessAttach, nullptr); }
__attribute__((destructor)) void onUnload() { DllMain(thisModule(), kProcessDetach, nullptr); }

}  // namespace
