// MFStartup / MFShutdown over the process's count of starts (mf/starts.h); the last shutdown ends
// every reader and joins the platform's threads.
#include <chrono>

#include <zulplatform/mf.h>

#include "faults/faults.h"
#include "mf/source_reader.h"
#include "mf/starts.h"
#include "mf/threads.h"

namespace zul::platform {
namespace {

// How long the last MFShutdown waits for the platform's threads to end: far longer than the
// callbacks still running and the readers' last MF_E_SHUTDOWN calls take, short enough that a host
// whose callback never returns is not stuck for good.
constexpr std::chrono::milliseconds kDrainBound{5000};

}  // namespace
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
  zul::platform::countStart();
  return S_OK;
}

// MFShutdown: undoes one MFStartup. The one that undoes the last start ends every reader still
// alive: a read outstanding completes with MF_E_SHUTDOWN and MF_SOURCE_READERF_ERROR (the
// callback's one last call), a synchronous read waiting returns MF_E_SHUTDOWN, and every later
// read fails with MF_E_SHUTDOWN. It then waits until every delivery thread has ended (after the
// callbacks running and those last calls; at most 5 s) and joins the platform's threads, so that
// when it returns no delivery is running or will begin, and no thread of the platform is left.
// After it a host may only release what it holds (readers, samples, sources) and call MFStartup
// again to capture anew. On a delivery thread (from inside a callback) the readers are ended but
// nothing is waited for or joined: the calling delivery is itself running.
// S_OK, also when the wait ended at its bound (the threads still running are then left);
// MF_E_PLATFORM_NOT_INITIALIZED when there is no start left to undo, so an unbalanced shutdown is
// reported instead of silently ignored; an injected "MFShutdown" fault, undoing nothing.
// Thread-safe; no lock is held while waiting.
HRESULT MFShutdown() {
  using namespace zul::platform;
  if (const HRESULT hr = injectedFault("MFShutdown"); FAILED(hr)) return hr;
  bool last = false;
  if (const HRESULT hr = countShutdown(&last); FAILED(hr) || !last) return hr;
  endAllReaders();
  PlatformThreads::joinAll(kDrainBound);
  return S_OK;
}
