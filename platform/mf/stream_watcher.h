// The I/O side of an asynchronous reader: a thread that waits for its stream's readiness, so that
// no work-queue thread ever waits for a device.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

#include <zulplatform/types.h>

#include "devices/device_model.h"
#include "internal.h"
#include "sync/mutex.h"

namespace zul::platform {

// One thread per watcher, started by the first arm() and joined by stop(). Each arm() makes the
// thread wait once in the stream's waitReady and then call `ready` (which turns the readiness into
// work-queue work). A stalled, slow or paused camera thus holds only its own watcher's thread.
class StreamWatcher {
 public:
  // `ready` runs on the watcher's thread with no lock of the watcher held.
  explicit StreamWatcher(std::function<void()> ready) : ready_(std::move(ready)) {}
  StreamWatcher(const StreamWatcher&) = delete;
  StreamWatcher& operator=(const StreamWatcher&) = delete;
  ~StreamWatcher() { stop(); }

  // Waits once for `stream`, then calls `ready`. S_OK; E_OUTOFMEMORY when the thread cannot be
  // started; MF_E_SHUTDOWN after stop(). Thread-safe.
  HRESULT arm(std::shared_ptr<FrameStream> stream) ZUL_EXCLUDES(mutex_);

  // Ends the wait in progress (wake()s its stream), and joins the thread: once it returns,
  // `ready` is not running and never runs again. Thread-safe; called on the watcher's own thread
  // (from inside `ready`) it leaves the thread to end by itself.
  void stop() ZUL_EXCLUDES(mutex_);

 private:
  void run() ZUL_EXCLUDES(mutex_);

  const std::function<void()> ready_;
  Mutex mutex_;  // a leaf: `ready` and the stream's wait run with it released
  std::condition_variable armed_;
  std::shared_ptr<FrameStream> next_ ZUL_GUARDED_BY(mutex_);     // armed, not yet waited on
  std::shared_ptr<FrameStream> waiting_ ZUL_GUARDED_BY(mutex_);  // being waited on
  bool stopped_ ZUL_GUARDED_BY(mutex_) = false;
  std::thread thread_ ZUL_GUARDED_BY(mutex_);
};

}  // namespace zul::platform
