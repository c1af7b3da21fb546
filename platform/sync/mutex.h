// The platform's own locks, wearing the thread-safety attributes: a mutex whose uncontended lock
// and unlock are one atomic instruction each, inline (per-frame paths take a dozen locks, and a
// call into the C library for each is most of their cost), a recursive mutex over it, scoped
// locks, and a condition variable that waits on them. A contended lock sleeps on a futex.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include <zulplatform/thread_annotations.h>

#include "internal.h"

#if defined(__SANITIZE_THREAD__)
#define ZUL_TSAN_MUTEX 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZUL_TSAN_MUTEX 1
#endif
#endif
#ifdef ZUL_TSAN_MUTEX
// The thread sanitizer sees these locks as mutexes (lock order, double unlock), not as atomics.
#include <sanitizer/tsan_interface.h>
#define ZUL_TSAN_MUTEX_CALL(call) call
#else
#define ZUL_TSAN_MUTEX_CALL(call) ((void)0)
#endif

namespace zul::platform {

namespace sync_detail {
// Sleeps while *word == expected (or until woken, or spuriously).
void futexWait(std::atomic<uint32_t>* word, uint32_t expected);
// The same until `deadline` on the steady clock; false once it has passed.
bool futexWaitUntil(std::atomic<uint32_t>* word, uint32_t expected,
                    std::chrono::steady_clock::time_point deadline);
// Wakes up to `count` threads sleeping on `word`.
void futexWake(std::atomic<uint32_t>* word, int count);
}  // namespace sync_detail

class ZUL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() { ZUL_TSAN_MUTEX_CALL(__tsan_mutex_create(this, 0)); }
  ~Mutex() { ZUL_TSAN_MUTEX_CALL(__tsan_mutex_destroy(this, 0)); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ZUL_ACQUIRE() {
    ZUL_TSAN_MUTEX_CALL(__tsan_mutex_pre_lock(this, 0));
    uint32_t expected = kFree;
    if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      lockContended();
    ZUL_TSAN_MUTEX_CALL(__tsan_mutex_post_lock(this, 0, 0));
  }

  void unlock() ZUL_RELEASE() {
    ZUL_TSAN_MUTEX_CALL(__tsan_mutex_pre_unlock(this, 0));
    if (state_.exchange(kFree, std::memory_order_release) == kContended)
      sync_detail::futexWake(&state_, 1);
    ZUL_TSAN_MUTEX_CALL(__tsan_mutex_post_unlock(this, 0));
  }

  bool tryLock() ZUL_TRY_ACQUIRE(true) {
    ZUL_TSAN_MUTEX_CALL(__tsan_mutex_pre_lock(this, __tsan_mutex_try_lock));
    uint32_t expected = kFree;
    const bool locked = state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                                       std::memory_order_relaxed);
    ZUL_TSAN_MUTEX_CALL(__tsan_mutex_post_lock(
        this, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
        0));
    return locked;
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kLocked = 1;     // no thread sleeps on it
  static constexpr uint32_t kContended = 2;  // a thread may sleep on it: unlock wakes one

  // Spins briefly for a holder about to let go, then sleeps until the lock is free.
  void lockContended();

  std::atomic<uint32_t> state_{kFree};
};

// A mutex the owning thread may take again; each lock needs one unlock. The analysis does not
// model re-entry, so code re-enters only through calls it does not see (callbacks, other objects).
class ZUL_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() ZUL_ACQUIRE() ZUL_NO_THREAD_SAFETY_ANALYSIS {
    const void* self = __builtin_thread_pointer();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  void unlock() ZUL_RELEASE() ZUL_NO_THREAD_SAFETY_ANALYSIS {
    if (--depth_ != 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    mutex_.unlock();
  }

  bool tryLock() ZUL_TRY_ACQUIRE(true) ZUL_NO_THREAD_SAFETY_ANALYSIS {
    const void* self = __builtin_thread_pointer();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    if (!mutex_.tryLock()) return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }

 private:
  Mutex mutex_;
  // The holding thread (its thread pointer), or null. Only the holder writes it, so a thread
  // reads its own pointer here only while it holds the lock.
  std::atomic<const void*> owner_{nullptr};
  unsigned depth_ = 0;  // the holder's locks not yet unlocked
};

// Holds a lock from construction to destruction, with unlock()/lock() in between for work done
// outside it. A CondVar waits on it: the wait releases and retakes the lock, so the analysis sees
// it held throughout, as the code after the wait may assume. Write waits as loops
// (`while (!ready) cv.wait(lock);`).
template <typename MutexType>
class ZUL_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(MutexType& mutex) ZUL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~BasicMutexLock() ZUL_RELEASE() {
    if (held_) mutex_.unlock();
  }
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

  void lock() ZUL_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() ZUL_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  friend class CondVar;
  friend class MutexUnlock;

  MutexType& mutex_;
  bool held_ = true;
};

using MutexLock = BasicMutexLock<Mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;

// Releases the lock a caller holds through `lock` for the scope, and retakes it at the end: for a
// function that requires `mutex` and waits for a device or runs a callback in the middle. (The
// analysis cannot see through a lock passed by reference, hence `mutex` named too.)
class ZUL_SCOPED_CAPABILITY MutexUnlock {
 public:
  MutexUnlock(MutexLock& lock, [[maybe_unused]] Mutex& mutex) ZUL_RELEASE(mutex) : lock_(lock) {
    lock_.mutex_.unlock();
  }
  ~MutexUnlock() ZUL_RELEASE() { lock_.mutex_.lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  MutexLock& lock_;
};

// Waits on a MutexLock until notified. A notify with no thread waiting costs no system call.
// Waits may return spuriously, so callers wait in a loop on their condition.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(MutexLock& lock) {
    (void)waitUntil(lock, std::chrono::steady_clock::time_point::max());
  }

  // true after a notify or a spurious wake; false once `deadline` has passed.
  bool waitUntil(MutexLock& lock,
                 std::chrono::steady_clock::time_point deadline) ZUL_NO_THREAD_SAFETY_ANALYSIS {
    const uint32_t seen = enter();
    lock.mutex_.unlock();
    const bool woken = sync_detail::futexWaitUntil(&sequence_, seen, deadline);
    lock.mutex_.lock();
    waiters_.fetch_sub(1, std::memory_order_relaxed);
    return woken;
  }

  void notifyOne() { notify(1); }
  void notifyAll() { notify(kAll); }

 private:
  static constexpr int kAll = 0x7fffffff;

  // Counted as a waiter before the sequence is read: a notify that follows sees the count.
  uint32_t enter() {
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    return sequence_.load(std::memory_order_seq_cst);
  }
  void notify(int count) {
    sequence_.fetch_add(1, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) != 0) sync_detail::futexWake(&sequence_, count);
  }

  std::atomic<uint32_t> sequence_{0};  // advanced by each notify; what a sleeper waits to change
  std::atomic<uint32_t> waiters_{0};
};

}  // namespace zul::platform
