// What a long run must leave as it found: the platform's live objects and the process's open
// descriptors, mappings of files and devices, and threads, read from /proc/self.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>

namespace zul::test {

struct ProcessCounts {
  unsigned long liveObjects = 0;
  int fds = 0;
  int mappings = 0;  // of files and devices
  int threads = 0;

  static ProcessCounts now();
  // Once two readings 10 ms apart agree (a stopped capture's threads end, and its buffers are
  // unmapped, a moment after StopCapture returns), for at most `bound`.
  static ProcessCounts settled(std::chrono::milliseconds bound = std::chrono::seconds(5));
};
std::ostream& operator<<(std::ostream& os, const ProcessCounts& c);

// Waits up to `bound` until the live-object count is `expected` (deliveries that were returning
// when a scenario ended release their samples a moment later); the count then.
unsigned long settledLiveObjects(unsigned long expected,
                                 std::chrono::milliseconds bound = std::chrono::seconds(5));

// A count from the environment (the long runs of scripts/reliability), else `fallback`.
inline long scaled(const char* variable, long fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

}  // namespace zul::test
