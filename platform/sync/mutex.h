// The platform's own locks: std::mutex and std::recursive_mutex wearing the thread-safety
// attributes (libstdc++'s are not annotated), and a scoped lock over them that condition
// variables can wait on.
#pragma once

#include <mutex>

#include <zulplatform/thread_annotations.h>

#include "internal.h"

namespace zul::platform {

class ZUL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ZUL_ACQUIRE() { mutex_.lock(); }
  void unlock() ZUL_RELEASE() { mutex_.unlock(); }
  bool tryLock() ZUL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // For std::unique_lock inside MutexLock; not for locking by hand.
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// A mutex the owning thread may take again; each lock needs one unlock. The analysis does not
// model re-entry, so code re-enters only through calls it does not see (callbacks, other objects).
class ZUL_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() ZUL_ACQUIRE() { mutex_.lock(); }
  void unlock() ZUL_RELEASE() { mutex_.unlock(); }
  bool tryLock() ZUL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  std::recursive_mutex& native() { return mutex_; }

 private:
  std::recursive_mutex mutex_;
};

// Holds a lock from construction to destruction, with unlock()/lock() in between for work done
// outside it. native() is the std::unique_lock a std::condition_variable waits on: the wait
// releases and retakes the lock, so the analysis sees it held throughout, as the code after the
// wait may assume. Write waits as loops (`while (!ready) cv.wait(lock.native());`): the analysis
// checks a loop's condition under the lock, but not a predicate lambda's body.
template <typename MutexType, typename NativeMutex>
class ZUL_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(MutexType& mutex) ZUL_ACQUIRE(mutex) : lock_(mutex.native()) {}
  ~BasicMutexLock() ZUL_RELEASE() = default;
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

  void lock() ZUL_ACQUIRE() { lock_.lock(); }
  void unlock() ZUL_RELEASE() { lock_.unlock(); }

  std::unique_lock<NativeMutex>& native() { return lock_; }

 private:
  std::unique_lock<NativeMutex> lock_;
};

using MutexLock = BasicMutexLock<Mutex, std::mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex, std::recursive_mutex>;

// Releases the lock a caller holds through `lock` for the scope, and retakes it at the end: for a
// function that requires `mutex` and waits for a device or runs a callback in the middle. (The
// analysis cannot see through a lock passed by reference, hence `mutex` named too.)
class ZUL_SCOPED_CAPABILITY MutexUnlock {
 public:
  MutexUnlock(MutexLock& lock, [[maybe_unused]] Mutex& mutex) ZUL_RELEASE(mutex)
      : lock_(lock.native()) {
    lock_.unlock();
  }
  ~MutexUnlock() ZUL_RELEASE() { lock_.lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  std::unique_lock<std::mutex>& lock_;
};

}  // namespace zul::platform
