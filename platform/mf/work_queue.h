// The media framework's work queue: a small pool of threads that runs completed-read deliveries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include <zulplatform/types.h>

#include "internal.h"
#include "sync/mutex.h"

namespace zul::platform {

// Process-wide. Threads start on demand: a task posted while every thread is busy starts another
// one, up to kMaxThreads, because a task may wait for a device's next frame. Threads are never
// joined (they outlive every reader and wait idle until the process ends), so the queue can be
// drained and used again any number of times.
class WorkQueue {
 public:
  static WorkQueue& instance();

  // Runs `task` on a pool thread. E_OUTOFMEMORY when the task cannot be queued or no thread can
  // be started at all. Thread-safe; may be called from a pool thread.
  HRESULT post(std::function<void()> task) ZUL_EXCLUDES(mutex_);

  // Waits, for at most `bound`, until no task is queued or running; a task counts as running
  // until what it captured has been destroyed, so afterwards no pool thread holds anything a
  // task held. Tasks posted meanwhile (also by running tasks) are waited for too. True when the
  // queue went idle; false after `bound`, and at once on a pool thread, which is itself a running
  // task and would only wait for itself. Takes only the queue's own lock, released while waiting.
  bool drain(std::chrono::milliseconds bound) ZUL_EXCLUDES(mutex_);

 private:
  WorkQueue() = default;
  void run() ZUL_EXCLUDES(mutex_);

  // Enough for several cameras with a delivery running on each while more reads wait.
  static constexpr size_t kMaxThreads = 16;

  // Innermost: a reader posts its next delivery under its own lock, nothing is taken under this
  // one, and a task runs with it released.
  Mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable drained_;  // notified when the last running task ends with none queued
  std::deque<std::function<void()>> tasks_ ZUL_GUARDED_BY(mutex_);
  size_t threads_ ZUL_GUARDED_BY(mutex_) = 0;
  size_t idle_ ZUL_GUARDED_BY(mutex_) = 0;
  size_t running_ ZUL_GUARDED_BY(mutex_) = 0;
};

}  // namespace zul::platform
