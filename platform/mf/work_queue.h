// The media framework's work queue: a small pool of threads that runs completed-read deliveries.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <zulplatform/types.h>

#include "common/internal.h"

namespace zul::platform {

// Process-wide. Threads start on demand: a task posted while every thread is busy starts another
// one, up to kMaxThreads, because a task may wait for a device's next frame. Threads are never
// joined (they outlive every reader and wait idle until the process ends).
class WorkQueue {
 public:
  static WorkQueue& instance();

  // Runs `task` on a pool thread. E_OUTOFMEMORY when the task cannot be queued or no thread can
  // be started at all. Thread-safe; may be called from a pool thread.
  HRESULT post(std::function<void()> task);

 private:
  WorkQueue() = default;
  void run();

  // Enough for several cameras with a delivery running on each while more reads wait.
  static constexpr size_t kMaxThreads = 16;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

}  // namespace zul::platform
