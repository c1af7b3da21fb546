// Sleeping on an eventfd, and the SIGINT and SIGTERM handlers that end a wait.
#include "interrupt.h"

#include <atomic>
#include <cstdint>
#include <iterator>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zulcam {

namespace {

std::atomic<int> gInterrupted{0};
std::atomic<const Wakeup*> gInterruptWakeup{nullptr};
static_assert(std::atomic<const Wakeup*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM};
struct sigaction gPrevious[std::size(kSignals)] = {};

void onInterrupt(int signal) {
  gInterrupted = signal;
  if (const Wakeup* wakeup = gInterruptWakeup.load()) wakeup->signal();
}

}  // namespace

Wakeup::Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (fd_ >= 0) close(fd_);
}

void Wakeup::signal() const {
  const uint64_t one = 1;
  if (fd_ >= 0) (void)!write(fd_, &one, sizeof one);
}

void Wakeup::wait(std::chrono::milliseconds timeout) const {
  pollfd entry{fd_, POLLIN, 0};
  if (poll(&entry, fd_ >= 0 ? 1 : 0, static_cast<int>(timeout.count())) > 0) {
    uint64_t count = 0;
    (void)!read(fd_, &count, sizeof count);
  }
}

InterruptHandlers::InterruptHandlers(const Wakeup* wakeup) {
  gInterrupted = 0;
  gInterruptWakeup = wakeup;
  struct sigaction action = {};
  action.sa_handler = &onInterrupt;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
}

InterruptHandlers::~InterruptHandlers() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  gInterruptWakeup = nullptr;
}

int interruptSignal() { return gInterrupted.load(); }

}  // namespace zulcam
