// Sleeping until something happens, and Ctrl-C and SIGTERM as an end a command sees: capture
// and monitor end on them with their summary, files closed, rather than being killed.
#pragma once

#include <chrono>

namespace zulcam {

// What the tool's thread sleeps on: whoever ends its wait (another thread, a signal handler)
// signals it, so that the thread wakes for that and its own deadlines only. Signalling is
// async-signal-safe. Without an eventfd (out of descriptors) a wait lasts its timeout.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  bool valid() const { return fd_ >= 0; }
  void signal() const;
  // Until signalled (a signal given before the call counts) or `timeout` has passed.
  void wait(std::chrono::milliseconds timeout) const;

 private:
  const int fd_;
};

// While it lives, SIGINT and SIGTERM are caught: each records itself and signals `wakeup`. The
// handlers are put back as they were when it goes. One at a time.
class InterruptHandlers {
 public:
  explicit InterruptHandlers(const Wakeup* wakeup);
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;
};

// The signal caught (SIGINT, SIGTERM), 0 while none has been. Async-signal-safe.
int interruptSignal();

}  // namespace zulcam
