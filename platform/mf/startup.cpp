// MFStartup / MFShutdown: a process-wide count of starts.
#include "mf/startup.h"

#include <mutex>

#include <zulplatform/mf.h>

namespace zul::platform {
namespace {

std::mutex gStartupMutex;
ULONG gStarts = 0;

}  // namespace

bool mediaFoundationStarted() {
  std::lock_guard lock(gStartupMutex);
  return gStarts > 0;
}

}  // namespace zul::platform

// MFStartup: counts one start of the media framework for the process; each needs one MFShutdown.
// MF_E_BAD_STARTUP_VERSION for a Version other than MF_VERSION (headers that do not match this
// platform); E_INVALIDARG for flags other than MFSTARTUP_FULL and MFSTARTUP_NOSOCKET (LITE).
// Thread-safe.
HRESULT MFStartup(ULONG Version, DWORD dwFlags) {
  if (Version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
  if (dwFlags != MFSTARTUP_FULL && dwFlags != MFSTARTUP_NOSOCKET) return E_INVALIDARG;
  std::lock_guard lock(zul::platform::gStartupMutex);
  ++zul::platform::gStarts;
  return S_OK;
}

// MFShutdown: undoes one MFStartup. MF_E_PLATFORM_NOT_INITIALIZED when there is no start left to
// undo, so an unbalanced shutdown is reported instead of silently ignored. Thread-safe.
HRESULT MFShutdown() {
  std::lock_guard lock(zul::platform::gStartupMutex);
  if (zul::platform::gStarts == 0) return MF_E_PLATFORM_NOT_INITIALIZED;
  --zul::platform::gStarts;
  return S_OK;
}
