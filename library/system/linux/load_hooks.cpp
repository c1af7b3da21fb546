// The shared object's load and unload, which stand in for the loader's calls of DllMain.
#include <dlfcn.h>

#include "base/internal.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace {

constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;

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
