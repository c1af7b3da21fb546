// The media framework's threads: started on demand, each joined once it has ended.
#include "mf/threads.h"

#include <list>
#include <new>
#include <thread>
#include <utility>

#include <sys/prctl.h>

#include "faults/faults.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

struct Started {
  std::thread thread;
  bool ended = false;
};

// A leaf: nothing is taken under it. A list, so an entry stays put while its thread runs. Never
// destroyed: threads a host left running at exit (no last MFShutdown) stay unjoined, and a host
// may release a reader, which starts a thread, from its own static destructors.
Mutex gMutex;
CondVar gEnded;
std::list<Started>& gThreads ZUL_GUARDED_BY(gMutex) = *new std::list<Started>;
thread_local bool tOurs = false;

// Moves the entries of threads that have ended to `out`, to be joined with the lock released.
void takeEnded(std::list<Started>* out) ZUL_REQUIRES(gMutex) {
  for (auto it = gThreads.begin(); it != gThreads.end();) {
    auto next = std::next(it);
    if (it->ended) out->splice(out->end(), gThreads, it);
    it = next;
  }
}

void joinEach(std::list<Started>& ended) {
  for (Started& entry : ended) entry.thread.join();  // each has set `ended` as its last act
}

}  // namespace

HRESULT PlatformThreads::start(std::function<void()> body) {
  if (const HRESULT hr = injectedFault("PlatformThreads::start"); FAILED(hr)) return hr;
  std::list<Started> ended;
  HRESULT hr = S_OK;
  {
    MutexLock lock(gMutex);
    takeEnded(&ended);
    try {
      gThreads.emplace_back();
      Started* entry = &gThreads.back();
      try {
        entry->thread = std::thread([entry, body = std::move(body)]() mutable {
          tOurs = true;
          prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
          body();
          body = nullptr;  // what it holds goes before the thread counts as ended
          MutexLock ending(gMutex);
          entry->ended = true;
          gEnded.notifyAll();
        });
      } catch (const std::exception&) {  // bad_alloc or system_error: no thread to spare
        gThreads.pop_back();
        hr = E_OUTOFMEMORY;
      }
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  joinEach(ended);
  return hr;
}

bool PlatformThreads::onOne() { return tOurs; }

bool PlatformThreads::joinAll(std::chrono::milliseconds bound) {
  if (tOurs) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::list<Started> ended;
  bool all = true;
  {
    MutexLock lock(gMutex);
    for (;;) {
      takeEnded(&ended);
      if (gThreads.empty()) break;
      if (!gEnded.waitUntil(lock, deadline)) {
        takeEnded(&ended);
        all = gThreads.empty();
        break;
      }
    }
  }
  joinEach(ended);
  return all;
}

size_t PlatformThreads::countForTesting() {
  MutexLock lock(gMutex);
  return gThreads.size();
}

}  // namespace zul::platform
