// The work queue's port: armed waits run their item on a pool thread when an fd is readable, a
// deadline passes or a kick comes, never after a disarm; waits hold no thread; posting and arming
// allocate nothing once an item has been used.
#include "mf/work_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Every allocation of the process while `gCounting` is set, on any thread. (GCC pairs the
// replaced new and delete inline and takes malloc and free for a mismatch.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using zul::platform::WorkItem;
using zul::platform::WorkQueue;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts its runs and the thread of the last one.
class CountingItem final : public WorkItem {
 public:
  ~CountingItem() override = default;
  void run() override {
    std::lock_guard lock(mutex_);
    ++runs_;
    thread_ = std::this_thread::get_id();
    at_ = Clock::now();
    changed_.notify_all();
  }
  bool waitForRuns(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return runs_ >= n; });
  }
  int runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }
  Clock::time_point at() {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
  std::thread::id thread_;
  Clock::time_point at_;
};

class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~EventFd() { ::close(fd_); }
  int get() const { return fd_; }
  void signal() const {
    const uint64_t one = 1;
    ASSERT_EQ(::write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  void drain() const {
    uint64_t count = 0;
    (void)!::read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

class WorkQueueTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(queue().shutdown(5s)); }
  static WorkQueue& queue() { return WorkQueue::instance(); }
};

constexpr auto kNever = Clock::time_point::max();

// Each way a wait fires runs the item once, on a pool thread; the same item then arms again
// (its fd registration enabled again, or left enabled when the wait fired otherwise).
struct FireCase {
  const char* name;
  void (*fire)(WorkItem& item, const EventFd& fd);
  Clock::duration deadline;  // from the arm; zero: none
};
const FireCase kFireCases[] = {
    {"FdReadable", [](WorkItem&, const EventFd& fd) { fd.signal(); }, {}},
    {"DeadlinePasses", [](WorkItem&, const EventFd&) {}, 5ms},
    {"DeadlineAlreadyPast", [](WorkItem&, const EventFd&) {}, -1ms},
    {"Kick",
     [](WorkItem& item, const EventFd&) { EXPECT_TRUE(WorkQueue::instance().kick(item)); },
     {}},
};

TEST_F(WorkQueueTest, EachWayAWaitFiresRunsTheItemOnceOnAPoolThread) {
  for (const FireCase& c : kFireCases) {
    SCOPED_TRACE(c.name);
    EventFd fd;
    CountingItem item;
    const int fds[] = {fd.get()};
    for (int round = 1; round <= 3; ++round) {
      const auto armed = Clock::now();
      const auto deadline = c.deadline == Clock::duration::zero() ? kNever : armed + c.deadline;
      ASSERT_EQ(queue().arm(item, fds, deadline, nullptr), S_OK);
      c.fire(item, fd);
      ASSERT_TRUE(item.waitForRuns(round)) << "round " << round;
      EXPECT_NE(item.thread(), std::this_thread::get_id());
      if (c.deadline > Clock::duration::zero()) {
        EXPECT_GE(item.at(), deadline);
      }
      ASSERT_TRUE(queue().drain(5s));
      EXPECT_EQ(item.runs(), round);
      EXPECT_FALSE(queue().kick(item)) << "fired: no longer armed";
      fd.drain();
    }
    std::shared_ptr<void> none;
    queue().disarm(item, &none);  // the fd leaves the port before it closes
  }
}

// A disarmed wait hands its reference back and does not fire for its fd; armed again on an fd
// already readable it fires at once.
TEST_F(WorkQueueTest, ADisarmedWaitDoesNotFire) {
  EventFd fd, other;
  CountingItem item, witness;
  const int fds[] = {fd.get()};
  const int witnessFds[] = {other.get()};
  auto owner = std::make_shared<int>(0);
  ASSERT_EQ(queue().arm(item, fds, kNever, owner), S_OK);
  EXPECT_EQ(owner.use_count(), 2);
  std::shared_ptr<void> back;
  ASSERT_TRUE(queue().disarm(item, &back));
  EXPECT_EQ(back, owner);
  back.reset();
  EXPECT_FALSE(queue().disarm(item, &back)) << "once only";
  fd.signal();
  // An event the port sees after the disarmed fd's: if that one fired, it has run by now.
  ASSERT_EQ(queue().arm(witness, witnessFds, kNever, nullptr), S_OK);
  other.signal();
  ASSERT_TRUE(witness.waitForRuns(1));
  ASSERT_TRUE(queue().drain(5s));
  EXPECT_EQ(item.runs(), 0);
  EXPECT_EQ(owner.use_count(), 1) << "the port keeps no reference";

  ASSERT_EQ(queue().arm(item, fds, kNever, nullptr), S_OK);  // readable already
  ASSERT_TRUE(item.waitForRuns(1));
  std::shared_ptr<void> none;
  queue().disarm(item, &none);
  queue().disarm(witness, &none);
}

// Deadlines in any order, some cancelled: each that stays armed fires, none before its time, and
// the cancelled ones never (also the first, which the timer was set for).
TEST_F(WorkQueueTest, DeadlinesFireAtTheirTimesAndCancelledOnesNever) {
  constexpr int kItems = 24;
  const int order[kItems] = {7, 3,  19, 0, 12, 23, 5,  16, 1, 9,  21, 14,
                             2, 18, 10, 6, 22, 4,  13, 20, 8, 15, 11, 17};
  std::vector<std::unique_ptr<CountingItem>> items;
  std::vector<Clock::time_point> deadlines(kItems);
  const auto start = Clock::now() + 20ms;
  for (int i = 0; i < kItems; ++i) items.push_back(std::make_unique<CountingItem>());
  for (const int i : order) {
    deadlines[i] = start + i * 2ms;
    ASSERT_EQ(queue().arm(*items[i], {}, deadlines[i], nullptr), S_OK);
  }
  auto cancelled = [](int i) { return i % 5 == 0; };
  for (int i = 0; i < kItems; ++i) {
    std::shared_ptr<void> keep;
    if (cancelled(i)) {
      EXPECT_TRUE(queue().disarm(*items[i], &keep)) << i;
    }
  }
  for (int i = 0; i < kItems; ++i) {
    if (cancelled(i)) continue;
    ASSERT_TRUE(items[i]->waitForRuns(1)) << i;
    EXPECT_GE(items[i]->at(), deadlines[i]) << i;
  }
  ASSERT_TRUE(queue().drain(5s));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(items[i]->runs(), cancelled(i) ? 0 : 1) << i;
}

// A wait that never fires is only a registration: many of them leave the threads to work.
TEST_F(WorkQueueTest, StalledWaitsHoldNoThread) {
  constexpr int kStalled = 40;
  std::vector<std::unique_ptr<EventFd>> fds;
  std::vector<std::unique_ptr<CountingItem>> items;
  for (int i = 0; i < kStalled; ++i) {
    fds.push_back(std::make_unique<EventFd>());
    items.push_back(std::make_unique<CountingItem>());
    const int wait[] = {fds.back()->get()};
    ASSERT_EQ(queue().arm(*items.back(), wait, kNever, nullptr), S_OK);
  }
  CountingItem work;
  for (int round = 1; round <= 10; ++round) {
    ASSERT_EQ(queue().post(work, nullptr), S_OK);
    ASSERT_TRUE(work.waitForRuns(round));
    // The thread is back in the port before the next round: a thread still finishing a run is
    // not waiting there, so a round posted meanwhile would rightly start another.
    ASSERT_TRUE(queue().drain(5s));
  }
  EXPECT_LE(queue().threadsForTesting(), 3u);
  for (auto& item : items) {
    std::shared_ptr<void> keep;
    EXPECT_TRUE(queue().disarm(*item, &keep));
  }
}

// The frame path's use: posting and arming an item that has been used before, and its runs,
// allocate nothing on any thread.
TEST_F(WorkQueueTest, PostingAndArmingAllocateNothingOnceUsed) {
  EventFd fd;
  CountingItem item;
  const int fds[] = {fd.get()};
  auto owner = std::make_shared<int>(0);
  int runs = 0;
  auto cycle = [&] {
    ASSERT_EQ(queue().post(item, owner), S_OK);
    ASSERT_TRUE(item.waitForRuns(++runs));
    ASSERT_TRUE(queue().drain(5s));  // the thread is back in the port
    ASSERT_EQ(queue().arm(item, fds, kNever, owner), S_OK);
    fd.signal();
    ASSERT_TRUE(item.waitForRuns(++runs));
    ASSERT_TRUE(queue().drain(5s));
    fd.drain();
    ASSERT_EQ(queue().arm(item, fds, Clock::now() + 1ms, owner), S_OK);
    ASSERT_TRUE(item.waitForRuns(++runs));
    ASSERT_TRUE(queue().drain(5s));
  };
  for (int i = 0; i < 3; ++i) cycle();  // the item's entry, the threads
  gAllocations = 0;
  gCounting = true;
  for (int i = 0; i < 100; ++i) cycle();
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  std::shared_ptr<void> none;
  queue().disarm(item, &none);
}

}  // namespace
