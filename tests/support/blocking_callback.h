// A capture callback that blocks, as a host writing to a slow disk or waiting on a lock does:
// while blocking is on, each call waits up to a second for it to go off.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <zulcamera/zulcamera.h>

namespace zul::test {

class CallbackBlock {
 public:
  void setBlocking(bool on) {
    {
      std::lock_guard lock(mutex_);
      blocking_ = on;
    }
    if (!on) unblocked_.notify_all();
  }
  // Calls waiting now.
  int blockedNow() const { return blockedNow_.load(); }

  // A SampleCallback: answers `status` once unblocked or after a second.
  static HRESULT ZULCAMERA_CDECL callback(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample*) {
    CallbackBlock& block = instance();
    std::unique_lock lock(block.mutex_);
    block.blockedNow_.fetch_add(1);
    block.unblocked_.wait_for(lock, std::chrono::seconds(1), [&] { return !block.blocking_; });
    block.blockedNow_.fetch_sub(1);
    return status;
  }

  // The callback takes no context, so there is one block a process.
  static CallbackBlock& instance() {
    static CallbackBlock block;
    return block;
  }

 private:
  std::mutex mutex_;
  std::condition_variable unblocked_;
  bool blocking_ = false;
  std::atomic<int> blockedNow_{0};
};

}  // namespace zul::test
