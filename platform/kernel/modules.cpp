// Module loading: LoadLibraryW, GetProcAddress and FreeLibrary over the dynamic loader.
//
// Names are passed to dlopen as given, so the loader's standard search decides which file a bare
// name loads. The one exception is the current directory: the loader searches it when
// LD_LIBRARY_PATH has an empty or relative entry, which would let a file planted in the working
// directory be loaded in place of the system's. For a bare name, LoadLibraryW walks
// LD_LIBRARY_PATH itself; when the first entry that holds the file is relative to the current
// directory, the load is refused as if the library were absent (ERROR_MOD_NOT_FOUND), before any
// of the file's code can run. Names containing '/' are paths chosen by the caller and are not
// second-guessed.
#include <cstdlib>
#include <string>
#include <unordered_map>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <zulplatform/kernel.h>

#include "faults/faults.h"
#include "kernel/utf.h"
#include "objects/live_objects.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

struct LoadedModules {
  Mutex mutex;
  std::unordered_map<void*, unsigned> loads
      ZUL_GUARDED_BY(mutex);  // dlopen handle -> LoadLibraryW calls not yet freed
};
LoadedModules& loadedModules() {
  static LoadedModules modules;
  return modules;
}

// LD_LIBRARY_PATH as the loader read it at start-up (before the program could change it).
const std::string kStartupLibraryPath = [] {
  const char* value = std::getenv("LD_LIBRARY_PATH");
  return std::string(value ? value : "");
}();

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True when the loader would find the bare `name` through an entry of `libraryPath` that is
// relative to the current directory before any absolute entry holds it.
bool resolvesViaCurrentDirectory(const std::string& libraryPath, const std::string& name) {
  std::size_t start = 0;
  while (start <= libraryPath.size()) {
    std::size_t end = libraryPath.find_first_of(":;", start);
    if (end == std::string::npos) end = libraryPath.size();
    const std::string entry = libraryPath.substr(start, end - start);
    start = end + 1;
    if (!entry.empty() && entry.front() == '$') continue;  // $ORIGIN and friends: not the cwd
    const bool relative = entry.empty() || entry.front() != '/';
    const std::string candidate = (entry.empty() ? std::string(".") : entry) + "/" + name;
    if (isRegularFile(candidate)) return relative;
  }
  return false;
}

bool refusedAsCurrentDirectory(const std::string& name) {
  if (resolvesViaCurrentDirectory(kStartupLibraryPath, name)) return true;
  const char* now = std::getenv("LD_LIBRARY_PATH");
  return now != nullptr && resolvesViaCurrentDirectory(now, name);
}

DWORD errorForFailedLoad(const char* message) {
  const std::string text = message ? message : "";
  if (text.find("No such file or directory") != std::string::npos) return ERROR_MOD_NOT_FOUND;
  if (text.find("Permission denied") != std::string::npos) return ERROR_ACCESS_DENIED;
  if (text.find("undefined symbol") != std::string::npos) return ERROR_PROC_NOT_FOUND;
  return ERROR_BAD_EXE_FORMAT;
}

// The handle's load count when it came from LoadLibraryW; 0 otherwise.
unsigned loadsOf(LoadedModules& modules, void* handle) ZUL_REQUIRES(modules.mutex) {
  const auto it = modules.loads.find(handle);
  return it == modules.loads.end() ? 0 : it->second;
}

}  // namespace
}  // namespace zul::platform

using zul::platform::loadedModules;

// Loads a shared library and returns its handle. Each successful call is one load, counted as a
// live platform object, which one FreeLibrary undoes; loading a library already loaded returns the
// same handle. On failure the result is null and the last error is:
//   ERROR_MOD_NOT_FOUND    no such library (or a dependency is missing), an empty name, or a bare
//                          name that would only resolve through the current directory
//   ERROR_BAD_EXE_FORMAT   the file exists but is not a loadable library for this machine
//   ERROR_ACCESS_DENIED    the file cannot be read
//   ERROR_PROC_NOT_FOUND   the library needs a symbol nothing provides
//   ERROR_INVALID_PARAMETER  a null name, or one that is not valid UTF-16
// An injected "LoadLibraryW" fault (as "GetProcAddress" and "FreeLibrary" below) fails the call
// with the fault's Win32 code as the last error.
// Context: any thread; the library's initialisers run on the calling thread.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (const HRESULT fault = zul::platform::injectedFault("LoadLibraryW"); FAILED(fault)) {
    SetLastError(HRESULT_CODE(fault));
    return nullptr;
  }
  const auto name = zul::platform::utf16ToUtf8(lpLibFileName);
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // An empty name would give the main program's handle.
  if (name->empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const bool bare = name->find('/') == std::string::npos;
  void* handle = bare ? dlopen(name->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) : nullptr;
  if (handle == nullptr) {
    if (bare && zul::platform::refusedAsCurrentDirectory(*name)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    handle = dlopen(name->c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle == nullptr) {
    SetLastError(zul::platform::errorForFailedLoad(dlerror()));
    return nullptr;
  }
  {
    auto& modules = loadedModules();
    zul::platform::MutexLock lock(modules.mutex);
    ++modules.loads[handle];
  }
  zul::platform::liveObjectCreated();
  return static_cast<HMODULE>(handle);
}

// The address of an exported function or variable of the module itself (not of the libraries it
// depends on). On failure null, and the last error:
//   ERROR_INVALID_HANDLE     hModule is null or not a handle from LoadLibraryW that is still loaded
//   ERROR_PROC_NOT_FOUND     no such symbol in the module, or an ordinal (not supported)
//   ERROR_INVALID_PARAMETER  lpProcName is null
// Context: any thread.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (const HRESULT fault = zul::platform::injectedFault("GetProcAddress"); FAILED(fault)) {
    SetLastError(HRESULT_CODE(fault));
    return nullptr;
  }
  void* handle = hModule;
  {
    auto& modules = loadedModules();
    zul::platform::MutexLock lock(modules.mutex);
    if (handle == nullptr || zul::platform::loadsOf(modules, handle) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  if (lpProcName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A value below 0x10000 is an ordinal, not a pointer to a name.
  if (reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(handle, lpProcName);
  link_map* own = nullptr;
  link_map* found = nullptr;
  Dl_info info{};
  if (symbol == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
      dladdr1(symbol, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) == 0 ||
      found != own) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

// Undoes one LoadLibraryW; the library is unloaded when no load remains. FALSE with
// ERROR_INVALID_HANDLE for null or a handle with no load outstanding. Context: any thread; no
// address from the module may be used after its last load is freed.
BOOL FreeLibrary(HMODULE hLibModule) {
  if (const HRESULT fault = zul::platform::injectedFault("FreeLibrary"); FAILED(fault)) {
    SetLastError(HRESULT_CODE(fault));  // the load stays
    return FALSE;
  }
  void* handle = hLibModule;
  {
    auto& modules = loadedModules();
    zul::platform::MutexLock lock(modules.mutex);
    const auto it = modules.loads.find(handle);
    if (handle == nullptr || it == modules.loads.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second == 0) modules.loads.erase(it);
  }
  dlclose(handle);
  zul::platform::liveObjectDestroyed();
  return TRUE;
}
