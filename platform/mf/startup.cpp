// MFStartup / MFShutdown: a process-wide count of starts.
#include "mf/startup.h"

#include <chrono>

#include <zulplatform/mf.h>

#include "faults/faults.h"
#include "mf/work_queue.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

// How long the last MFShutdown waits for the work queue: far longer than a released reader's
// tasks take (they are cancelled and call nothing back), short enough that a host which shuts
// down with a reader still delivering is not stuck for good.
constexpr std::chrono::milliseconds kDrainBound{5000};

Mutex gStartupMutex;
ULONG gStarts ZUL_GUARDED_BY(gStartupMutex) = 0;

}  // namespace

bool mediaFoundationStarted() {
  MutexLock lock(gStartupMutex);
  return gStarts > 0;
}

}  // namespace zul::platform

// MFStartup: counts one start of the media framework for the process; each needs one MFShutdown.
// MF_E_BAD_STARTUP_VERSION for a Version other than MF_VERSION (headers that do not match this
// platform); E_INVALIDARG for flags other than MFSTARTUP_FULL and MFSTARTUP_NOSOCKET (LITE); an
// injected "MFStartup" fault, counting nothing.
// Thread-safe.
HRESULT MFStartup(ULONG Version, DWORD dwFlags) {
  if (Version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
  if (dwFlags != MFSTARTUP_FULL && dwFlags != MFSTARTUP_NOSOCKET) return E_INVALIDARG;
  if (const HRESULT hr = zul::platform::injectedFault("MFStartup"); FAILED(hr)) return hr;
  zul::platform::MutexLock lock(zul::platform::gStartupMutex);
  ++zul::platform::gStarts;
  return S_OK;
}

// MFShutdown: undoes one MFStartup. The one that undoes the last start also waits until the work
// queue has no delivery running or queued, for at most 5 s: once a host has released every
// reader and sample it obtained, no work-queue thread holds a platform object when this returns.
// A reader still alive may keep its deliveries coming, and then the wait ends after the 5 s. The
// wait is skipped on a work-queue thread (from inside a callback), where it could only wait for
// the calling delivery itself; the pool threads stay, so a later MFStartup works as the first
// did. S_OK, also when the wait ended at its bound; MF_E_PLATFORM_NOT_INITIALIZED when there is
// no start left to undo, so an unbalanced shutdown is reported instead of silently ignored; an
// injected "MFShutdown" fault, undoing nothing.
// Thread-safe; no lock is held while waiting.
HRESULT MFShutdown() {
  using namespace zul::platform;
  if (const HRESULT hr = injectedFault("MFShutdown"); FAILED(hr)) return hr;
  {
    MutexLock lock(gStartupMutex);
    if (gStarts == 0) return MF_E_PLATFORM_NOT_INITIALIZED;
    if (--gStarts != 0) return S_OK;
  }
  WorkQueue::instance().drain(kDrainBound);
  return S_OK;
}
