// Time: sleeping and the milliseconds since boot.
#include <cerrno>

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <zulplatform/kernel.h>

// Suspends the calling thread for at least dwMilliseconds; 0 yields the rest of the time slice.
// INFINITE (0xFFFFFFFF) sleeps forever.
void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec remaining{static_cast<time_t>(dwMilliseconds / 1000),
                     static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// Milliseconds since the system started, suspended time included (CLOCK_BOOTTIME).
ULONGLONG GetTickCount64() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
         static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}
