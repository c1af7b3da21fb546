// The platform's locks: a contended mutex still excludes, a recursive mutex is re-entered only
// by its holder, and a condition wait ends on a notify or at its deadline.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sync/mutex.h"

// These tests lock on one thread and probe from another, and re-enter a recursive mutex: what
// the analysis does not model.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

using namespace std::chrono_literals;
using zul::platform::CondVar;
using zul::platform::Mutex;
using zul::platform::MutexLock;
using zul::platform::RecursiveMutex;
using zul::platform::RecursiveMutexLock;

// Threads that each add to a plain counter many times under the lock lose no addition: the
// contended path sleeps and is woken, and each unlock publishes the counter to the next holder.
TEST(LocksTest, ContendedMutexLosesNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kAdds = 20000;
  Mutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) {
        MutexLock lock(mutex);
        ++counter;
        // Now and then hold it long enough for the others to sleep on it.
        if (i % 4096 == 0) std::this_thread::sleep_for(100us);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  MutexLock lock(mutex);
  EXPECT_EQ(counter, long{kThreads} * kAdds);
}

TEST(LocksTest, TryLockFailsWhileAnotherThreadHolds) {
  Mutex mutex;
  RecursiveMutex recursive;
  mutex.lock();
  recursive.lock();
  recursive.lock();  // the holder takes it again
  bool mutexTaken = true;
  bool recursiveTaken = true;
  std::thread([&] {
    mutexTaken = mutex.tryLock();
    recursiveTaken = recursive.tryLock();
  }).join();
  EXPECT_FALSE(mutexTaken);
  EXPECT_FALSE(recursiveTaken);

  recursive.unlock();  // one lock still held
  std::thread([&] { recursiveTaken = recursive.tryLock(); }).join();
  EXPECT_FALSE(recursiveTaken);

  recursive.unlock();
  mutex.unlock();
  std::thread([&] {
    mutexTaken = mutex.tryLock();
    if (mutexTaken) mutex.unlock();
    recursiveTaken = recursive.tryLock();
    if (recursiveTaken) recursive.unlock();
  }).join();
  EXPECT_TRUE(mutexTaken);
  EXPECT_TRUE(recursiveTaken);
}

TEST(LocksTest, ConditionWaitEndsOnNotifyOrAtItsDeadline) {
  Mutex mutex;
  CondVar changed;
  int ready = 0;

  {  // nobody notifies: the wait ends at its deadline, not before
    MutexLock lock(mutex);
    const auto start = std::chrono::steady_clock::now();
    while (changed.waitUntil(lock, start + 30ms)) {
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  }

  // Every waiter sees a change made under the lock and announced to all, and none misses it
  // whether it started waiting before or after the notify.
  constexpr int kWaiters = 4;
  std::atomic<int> woken = 0;
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&] {
      MutexLock lock(mutex);
      while (ready == 0) changed.wait(lock);
      woken.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(10ms);
  {
    MutexLock lock(mutex);
    ready = 1;
  }
  changed.notifyAll();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), kWaiters);

  // notifyOne hands values to one waiter, which answers on a second condition.
  CondVar tookIt;
  int handed = 0;
  int taken = 0;
  std::thread taker([&] {
    MutexLock lock(mutex);
    while (taken < 3) {
      while (handed == taken) changed.wait(lock);
      ++taken;
      tookIt.notifyOne();
    }
  });
  for (int i = 1; i <= 3; ++i) {
    MutexLock lock(mutex);
    handed = i;
    changed.notifyOne();
    while (taken != i) tookIt.wait(lock);
  }
  taker.join();
  EXPECT_EQ(taken, 3);
}

}  // namespace
