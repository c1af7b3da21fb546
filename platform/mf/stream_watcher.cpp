// StreamWatcher: one waiting thread per asynchronous reader.
#include "mf/stream_watcher.h"

#include <exception>
#include <utility>

#include <sys/prctl.h>

#include <zulplatform/mf.h>

namespace zul::platform {

HRESULT StreamWatcher::arm(std::shared_ptr<FrameStream> stream) {
  {
    MutexLock lock(mutex_);
    if (stopped_) return MF_E_SHUTDOWN;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::exception&) {
        return E_OUTOFMEMORY;
      }
    }
    next_ = std::move(stream);
  }
  armed_.notify_one();
  return S_OK;
}

void StreamWatcher::stop() {
  std::shared_ptr<FrameStream> waiting;
  std::thread thread;
  {
    MutexLock lock(mutex_);
    stopped_ = true;
    next_.reset();
    waiting = waiting_;
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread = std::move(thread_);
    }
  }
  armed_.notify_one();
  if (waiting) waiting->wake();
  if (thread.joinable()) thread.join();
}

void StreamWatcher::run() {
  // A frame's due time is a deadline, not a hint: the kernel's default 50 us of timer slack would
  // be added to every paced frame's latency, so the watcher asks for the least.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  MutexLock lock(mutex_);
  for (;;) {
    while (!next_ && !stopped_) armed_.wait(lock.native());
    if (stopped_) return;
    waiting_ = std::move(next_);
    std::shared_ptr<FrameStream> stream = waiting_;
    lock.unlock();
    // A wake() from stop() between the unlock and this wait makes the wait return at once.
    stream->waitReady(FrameStream::Clock::time_point::max());
    stream.reset();
    lock.lock();
    waiting_.reset();
    if (stopped_) return;
    lock.unlock();
    ready_();
    lock.lock();
  }
}

}  // namespace zul::platform
