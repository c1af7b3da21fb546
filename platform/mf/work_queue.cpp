// The media framework's work queue: a pool of threads that grows while every thread is busy.
#include "mf/work_queue.h"

#include <new>
#include <system_error>
#include <utility>

#include "faults/faults.h"

namespace zul::platform {
namespace {

thread_local bool tPoolThread = false;

}  // namespace

WorkQueue& WorkQueue::instance() {
  // Never destroyed: a host may post (release a reader) from its own static destructors.
  static WorkQueue* queue = new WorkQueue();
  return *queue;
}

HRESULT WorkQueue::post(std::function<void()> task) {
  if (const HRESULT hr = injectedFault("WorkQueue::post"); FAILED(hr)) return hr;
  MutexLock lock(mutex_);
  try {
    tasks_.push_back(std::move(task));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  waiting_.store(tasks_.size(), std::memory_order_relaxed);
  if (idle_ < tasks_.size() && threads_.size() < kMaxThreads) {
    try {
      threads_.reserve(threads_.size() + 1);
      threads_.emplace_back([this] { run(); });
    } catch (const std::exception&) {  // bad_alloc or system_error: no thread to spare
      if (threads_.empty()) {
        tasks_.pop_back();
        waiting_.store(tasks_.size(), std::memory_order_relaxed);
        return E_OUTOFMEMORY;
      }
    }
  }
  lock.unlock();
  ready_.notify_one();
  return S_OK;
}

bool WorkQueue::drain(std::chrono::milliseconds bound) {
  if (tPoolThread) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  MutexLock lock(mutex_);
  while (!tasks_.empty() || running_ != 0) {
    if (drained_.wait_until(lock.native(), deadline) == std::cv_status::timeout)
      return tasks_.empty() && running_ == 0;
  }
  return true;
}

bool WorkQueue::shutdown(std::chrono::milliseconds bound) {
  if (!drain(bound)) return false;
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    if (!tasks_.empty() || running_ != 0) return false;  // posted since the drain
    stopping_ = true;
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
  MutexLock lock(mutex_);
  stopping_ = false;
  // A task posted while the threads were ending has none to run it: start one.
  if (!tasks_.empty() && threads_.empty()) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::exception&) {
    }
  }
  return true;
}

size_t WorkQueue::threadsForTesting() {
  MutexLock lock(mutex_);
  return threads_.size();
}

void WorkQueue::run() {
  tPoolThread = true;
  MutexLock lock(mutex_);
  for (;;) {
    ++idle_;
    while (tasks_.empty() && !stopping_) ready_.wait(lock.native());
    --idle_;
    if (tasks_.empty()) return;  // stopping, with nothing left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    waiting_.store(tasks_.size(), std::memory_order_relaxed);
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // what the task captured goes before the task counts as ended
    lock.lock();
    if (--running_ == 0 && tasks_.empty()) drained_.notify_all();
  }
}

}  // namespace zul::platform
