// The threads the media framework starts: one delivery thread per asynchronous reader, and the
// short task that unmaps a released reader's frame memory off the host's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include <zulplatform/types.h>

#include "internal.h"

namespace zul::platform {

// Every thread started here is counted until it has ended and been joined. A thread that has
// ended is joined by the next start, so a host that starts and stops captures keeps none of
// them; the last MFShutdown joins the rest (joinAll).
class PlatformThreads {
 public:
  // Runs `body` on a new thread named `name` (at most 15 characters; what ps and debuggers show)
  // whose timer slack is 1 ns (frame due times are deadlines, and a
  // host's timed waits in its callbacks run there too). What `body` holds is released before the
  // thread counts as ended. S_OK; E_OUTOFMEMORY when no thread can be started. Thread-safe.
  static HRESULT start(const char* name, std::function<void()> body);

  // Whether the calling thread is one started here.
  static bool onOne();

  // Waits for at most `bound` until every thread started here has ended, and joins them. True
  // when none is left; false after `bound` (those still running are left), and at once on a thread
  // started here, which would wait for itself. Takes only the registry's own lock, released while
  // waiting.
  static bool joinAll(std::chrono::milliseconds bound);

  // Threads started here and not yet joined (for tests of the thread count).
  static size_t countForTesting();
};

}  // namespace zul::platform
