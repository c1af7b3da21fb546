// The media framework's work queue: a pool of threads that grows while every thread is busy.
#include "mf/work_queue.h"

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "faults/faults.h"

namespace zul::platform {
namespace {

thread_local bool tPoolThread = false;

}  // namespace

WorkQueue& WorkQueue::instance() {
  // Never destroyed: pool threads may still be waiting for work while the process exits.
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
  if (idle_ >= tasks_.size() || threads_ >= kMaxThreads) {
    lock.unlock();
    ready_.notify_one();
    return S_OK;
  }
  try {
    std::thread([this] { run(); }).detach();
    ++threads_;
  } catch (const std::system_error&) {
    if (threads_ == 0) {
      tasks_.pop_back();
      return E_OUTOFMEMORY;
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

void WorkQueue::run() {
  tPoolThread = true;
  MutexLock lock(mutex_);
  for (;;) {
    ++idle_;
    while (tasks_.empty()) ready_.wait(lock.native());
    --idle_;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // what the task captured goes before the task counts as ended
    lock.lock();
    if (--running_ == 0 && tasks_.empty()) drained_.notify_all();
  }
}

}  // namespace zul::platform
