// The locks' slow paths: spinning, and sleeping and waking on a futex.
#include "sync/mutex.h"

#include <cerrno>
#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace zul::platform {

namespace sync_detail {
namespace {

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout,
           uint32_t mask) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value,
                 timeout, nullptr, mask);
}

}  // namespace

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  futex(word, FUTEX_WAIT, expected, nullptr, 0);
}

bool futexWaitUntil(std::atomic<uint32_t>* word, uint32_t expected,
                    std::chrono::steady_clock::time_point deadline) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, the steady clock's.
  const auto since = deadline.time_since_epoch();
  if (since.count() <= 0) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec at{};
  at.tv_sec = seconds.count() > LONG_MAX ? LONG_MAX : static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  const long result = futex(word, FUTEX_WAIT_BITSET, expected, &at, FUTEX_BITSET_MATCH_ANY);
  return !(result != 0 && errno == ETIMEDOUT);
}

void futexWake(std::atomic<uint32_t>* word, int count) {
  futex(word, FUTEX_WAKE, static_cast<uint32_t>(count), nullptr, 0);
}

}  // namespace sync_detail

void Mutex::lockContended() {
  // A holder usually lets go within a few hundred cycles; sleeping costs two system calls.
  for (int spin = 0; spin < 64; ++spin) {
    uint32_t expected = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(expected, kLocked, std::memory_order_acquire,
                                     std::memory_order_relaxed))
      return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Marked contended while this thread may sleep, so the unlock that frees it wakes a sleeper.
  while (state_.exchange(kContended, std::memory_order_acquire) != kFree)
    sync_detail::futexWait(&state_, kContended);
}

}  // namespace zul::platform
