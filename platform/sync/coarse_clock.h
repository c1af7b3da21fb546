// The steady clock read cheaply. A precise reading is a system call on some clock sources (a VM's
// HPET); the coarse clock, the same clock as of the kernel's last tick, is always read in the
// vDSO. Per-frame paths use it for limits seconds long and to tell that a deadline is still far
// off, and read the precise clock only near a deadline.
#pragma once

#include <chrono>

#include <time.h>

namespace zul::platform {

using SteadyClock = std::chrono::steady_clock;

// The steady clock's time at the kernel's last tick: at most one tick (10 ms at 100 Hz) behind.
inline SteadyClock::time_point coarseNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

// More than the coarse clock ever lags the precise one.
inline constexpr std::chrono::milliseconds kCoarseClockLag{20};

// Whether `deadline` has passed, exactly as SteadyClock::now() >= deadline tells; the precise
// clock is read only when the deadline is within kCoarseClockLag of the coarse time.
inline bool deadlinePassed(SteadyClock::time_point deadline) {
  if (coarseNow() + kCoarseClockLag < deadline) return false;
  return SteadyClock::now() >= deadline;
}

}  // namespace zul::platform
