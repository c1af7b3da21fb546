// The media framework's threads: started on demand, each joined once it has ended.
#include "mf/threads.h"

#include <list>
#include <new>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sys/prctl.h>

#include "sync/mutex.h"

namespace zul::platform {
namespace {

struct Started {
  std::thread thread;
  bool ended = false;
};

// Never destroyed: threads a host left running at exit (no last MFShutdown) stay unjoined, and a
// host may release a reader, which starts a thread, from its own static destructors. Its lock is
// a leaf: nothing is taken under it. A list, so an entry stays put while its thread runs.
struct Registry {
  Mutex mutex;
  CondVar ended;
  std::list<Started> threads ZUL_GUARDED_BY(mutex);

  // Joins the threads that have ended (each has set `ended` as its last act), with the lock
  // released.
  void joinEnded() ZUL_EXCLUDES(mutex) {
    std::list<Started> done;
    {
      MutexLock lock(mutex);
      takeEndedLocked(&done);
    }
    for (Started& entry : done) entry.thread.join();
  }
  void takeEndedLocked(std::list<Started>* out) ZUL_REQUIRES(mutex) {
    for (auto it = threads.begin(); it != threads.end();) {
      auto next = std::next(it);
      if (it->ended) out->splice(out->end(), threads, it);
      it = next;
    }
  }
};
Registry& gRegistry = *new Registry;

// At exit or unload: a thread that has ended is joined, so none is left unjoined (its last
// instructions are this library's).
struct JoinEndedAtExit {
  ~JoinEndedAtExit() { gRegistry.joinEnded(); }
} gJoinEndedAtExit;

thread_local bool tOurs = false;

}  // namespace

HRESULT PlatformThreads::start(const char* name, std::function<void()> body) {
  gRegistry.joinEnded();
  MutexLock lock(gRegistry.mutex);
  try {
    gRegistry.threads.emplace_back();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  Started* entry = &gRegistry.threads.back();
  try {
    entry->thread = std::thread([entry, name, body = std::move(body)]() mutable {
      tOurs = true;
      pthread_setname_np(pthread_self(), name);
      prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
      body();
      body = nullptr;  // what it holds goes before the thread counts as ended
      MutexLock ending(gRegistry.mutex);
      entry->ended = true;
      gRegistry.ended.notifyAll();
    });
  } catch (const std::exception&) {  // bad_alloc or system_error: no thread to spare
    gRegistry.threads.pop_back();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

bool PlatformThreads::onOne() { return tOurs; }

bool PlatformThreads::joinAll(std::chrono::milliseconds bound) {
  if (tOurs) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool all = true;
  {
    MutexLock lock(gRegistry.mutex);
    while (all) {
      bool running = false;
      for (const Started& entry : gRegistry.threads) running = running || !entry.ended;
      if (!running) break;
      all = gRegistry.ended.waitUntil(lock, deadline);
    }
  }
  gRegistry.joinEnded();
  MutexLock lock(gRegistry.mutex);
  return gRegistry.threads.empty();
}

size_t PlatformThreads::countForTesting() {
  MutexLock lock(gRegistry.mutex);
  return gRegistry.threads.size();
}

}  // namespace zul::platform
