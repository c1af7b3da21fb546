// The media framework's work queue: a small pool of threads that runs completed-read deliveries.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <zulplatform/types.h>

#include "internal.h"
#include "sync/mutex.h"

namespace zul::platform {

// Process-wide. Tasks run completions only (a conversion, OnReadSample, OnFlush); no task waits
// for a device, so a thread is busy only while a host's callback runs. Threads start on demand: a
// task posted while every thread is busy starts another one, up to kMaxThreads, so that a slow
// callback of one reader does not hold up another reader's delivery. The last MFShutdown joins
// them (shutdown); a later post starts them again.
class WorkQueue {
 public:
  static WorkQueue& instance();

  // Runs `task` on a pool thread. E_OUTOFMEMORY when the task cannot be queued or no thread can
  // be started at all. Thread-safe; may be called from a pool thread.
  HRESULT post(std::function<void()> task) ZUL_EXCLUDES(mutex_);

  // Whether a posted task is waiting for a thread: a task that could go on with more work of its
  // own yields its thread instead. Lock-free.
  bool tasksWaiting() const { return waiting_.load(std::memory_order_relaxed) != 0; }

  // Waits, for at most `bound`, until no task is queued or running; a task counts as running
  // until what it captured has been destroyed, so afterwards no pool thread holds anything a
  // task held. Tasks posted meanwhile (also by running tasks) are waited for too. True when the
  // queue went idle; false after `bound`, and at once on a pool thread, which is itself a running
  // task and would only wait for itself. Takes only the queue's own lock, released while waiting.
  bool drain(std::chrono::milliseconds bound) ZUL_EXCLUDES(mutex_);

  // Drains as drain does and, when the queue went idle, ends and joins every pool thread: true.
  // False (threads left running) when drain did. Thread-safe; not from a pool thread (false).
  bool shutdown(std::chrono::milliseconds bound) ZUL_EXCLUDES(mutex_);

  // Pool threads alive now (for tests of the thread bound).
  size_t threadsForTesting() ZUL_EXCLUDES(mutex_);

 private:
  WorkQueue() = default;
  void run() ZUL_EXCLUDES(mutex_);

  // Enough for several cameras whose callbacks run long at the same time.
  static constexpr size_t kMaxThreads = 16;

  // Innermost: nothing is taken under it, and a task runs with it released.
  Mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable drained_;  // notified when the last running task ends with none queued
  std::deque<std::function<void()>> tasks_ ZUL_GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ ZUL_GUARDED_BY(mutex_);
  size_t idle_ ZUL_GUARDED_BY(mutex_) = 0;
  size_t running_ ZUL_GUARDED_BY(mutex_) = 0;
  bool stopping_ ZUL_GUARDED_BY(mutex_) = false;
  std::atomic<size_t> waiting_{0};  // tasks_.size(), written under mutex_
};

}  // namespace zul::platform
