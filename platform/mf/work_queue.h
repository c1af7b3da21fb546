// The media framework's work queue, a completion port: a small pool of threads that runs
// completed-read deliveries and is itself the I/O side that waits for the devices.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <zulplatform/types.h>

#include "internal.h"
#include "sync/mutex.h"

namespace zul::platform {

// A unit of work of the queue, owned by its client: posted to run on a pool thread, or armed to
// run once a wait fires. The queue links items itself, so neither posting nor arming allocates
// once the item has run once. An item is queued or armed at most once at a time; meanwhile the
// queue holds the reference the client handed over (which keeps the item's owner alive) and drops
// it once run() has returned. The item's fields belong to the queue (its lock guards them).
class WorkItem {
 public:
  WorkItem() = default;
  WorkItem(const WorkItem&) = delete;
  WorkItem& operator=(const WorkItem&) = delete;

  // On a pool thread, with no lock of the queue held.
  virtual void run() = 0;

 protected:
  // Removes the item's fds from the port. Never while queued or armed: the queue's reference
  // keeps the owner, and so the item, alive until then.
  virtual ~WorkItem();

 private:
  friend class WorkQueue;
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  uint32_t slot_ = kNoSlot;  // the item's entry in the queue's table, assigned at first use
};

// Process-wide. Idle pool threads wait together in one epoll_wait, on an eventfd for posted work,
// on the fds of the waits (registered once, edge-triggered) and on one timerfd for the armed waits'
// deadlines (kept in a heap). The thread that an event wakes runs the work itself: a wait that
// fires runs its item on the thread that saw it, with no second hand-over. No thread waits for a
// device while it has work, so a stalled camera is only a registered wait that never fires.
//
// Threads start on demand, up to kMaxThreads: a wait armed, or work taken while waits are armed or
// work is queued, with no other thread waiting in the port starts another one, so that a slow
// callback of one reader never holds up another reader's wait or delivery. The last MFShutdown
// joins them (shutdown); later work starts them again. The port's own three fds are opened by
// MFStartup and kept for the process.
class WorkQueue {
 public:
  using Clock = std::chrono::steady_clock;

  static WorkQueue& instance();

  // Opens the port's fds if they are not open (MFStartup does, so that a capture opens none).
  // S_OK; E_OUTOFMEMORY when the process has no fds to spare. Thread-safe.
  HRESULT open() ZUL_EXCLUDES(mutex_);

  // Runs `task` on a pool thread (allocates: for work off the frame path). E_OUTOFMEMORY when the
  // task cannot be queued or no thread can be started at all; a fault point "WorkQueue::post".
  // Thread-safe; may be called from a pool thread.
  HRESULT post(std::function<void()> task) ZUL_EXCLUDES(mutex_);

  // Runs `item` on a pool thread; `keep` is held until it has run. As post above; E_UNEXPECTED
  // when the item is already queued or armed. Allocation-free once the item has been used.
  HRESULT post(WorkItem& item, std::shared_ptr<void> keep) ZUL_EXCLUDES(mutex_);

  // Arms a one-shot wait: `item` runs on the pool thread that sees the first of: one of `fds`
  // signalling readiness (readable, an error, a hang-up), or `deadline` (steady clock; max():
  // none). A deadline already passed, or an fd that signalled since the last arm, queues the item
  // at once. Fds stay registered with the port between arms (edge-triggered: no system call per
  // arm) until disarm() or the item's end: call disarm() before closing them. S_OK;
  // E_OUTOFMEMORY (the item's first use, the port's fds); E_UNEXPECTED when the item is queued or
  // armed; an epoll_ctl failure as an HRESULT. Allocation-free once the item has been used.
  // Thread-safe.
  HRESULT arm(WorkItem& item, std::span<const int> fds, Clock::time_point deadline,
              std::shared_ptr<void> keep) ZUL_EXCLUDES(mutex_);

  // Makes an armed wait fire now (its item is queued for a pool thread). False when the item is
  // not armed: it is queued, running or idle. Allocation-free. Thread-safe.
  bool kick(WorkItem& item) ZUL_EXCLUDES(mutex_);

  // Cancels an armed wait and removes the item's fds from the port. True when the wait was armed:
  // it will not fire, and its reference moves to *keep (to drop outside the caller's locks).
  // False when it was not (the item may be queued or running). Thread-safe.
  bool disarm(WorkItem& item, std::shared_ptr<void>* keep) ZUL_EXCLUDES(mutex_);

  // Whether a posted task is waiting for a thread: a task that could go on with more work of its
  // own yields its thread instead. Lock-free.
  bool tasksWaiting() const { return waiting_.load(std::memory_order_relaxed) != 0; }

  // Waits, for at most `bound`, until no task is queued or running; a task counts as running
  // until what it held has been released, so afterwards no pool thread holds anything a task
  // held. Tasks posted meanwhile (also by running tasks and firing waits) are waited for too; armed
  // waits are not. True when the queue went idle; false after `bound`, and at once on a pool
  // thread, which is itself a running task and would only wait for itself. Takes only the queue's
  // own lock, released while waiting.
  bool drain(std::chrono::milliseconds bound) ZUL_EXCLUDES(mutex_);

  // Drains as drain does and, when the queue went idle, ends and joins every pool thread: true.
  // False (threads left running) when drain did. Thread-safe; not from a pool thread (false).
  bool shutdown(std::chrono::milliseconds bound) ZUL_EXCLUDES(mutex_);

  // Pool threads alive now (for tests of the thread bound).
  size_t threadsForTesting() ZUL_EXCLUDES(mutex_);

 private:
  enum class State : uint8_t { kIdle, kQueued, kArmed };
  static constexpr size_t kFdsPerWait = 2;
  // One per item that has been used: where it stands, what keeps its owner, its registered fds
  // and its deadline.
  struct Entry {
    WorkItem* item = nullptr;  // null: a free entry
    uint32_t generation = 0;   // changes when the entry is freed: stale events are told apart
    State state = State::kIdle;
    uint32_t next = WorkItem::kNoSlot;  // the next queued entry
    bool ownsItem = false;              // a post(std::function) item, deleted after it ran
    std::shared_ptr<void> keep;
    struct Fd {
      int fd = -1;  // registered with the port (edge-triggered) while not -1
    } fds[kFdsPerWait];
    bool reported = false;  // an fd reported while the item was not armed
    Clock::time_point deadline = Clock::time_point::max();
    size_t heapIndex = SIZE_MAX;  // SIZE_MAX: not in the heap
  };

  WorkQueue() = default;
  friend class WorkItem;  // its end forgets it
  void run() ZUL_EXCLUDES(mutex_);
  HRESULT openLocked() ZUL_REQUIRES(mutex_);
  HRESULT slotOf(WorkItem& item, uint32_t* slot) ZUL_REQUIRES(mutex_);
  void forget(WorkItem& item) ZUL_EXCLUDES(mutex_);
  HRESULT enqueueLocked(uint32_t slot, std::shared_ptr<void> keep) ZUL_REQUIRES(mutex_);
  void pushLocked(uint32_t slot) ZUL_REQUIRES(mutex_);
  uint32_t popLocked() ZUL_REQUIRES(mutex_);
  HRESULT addFdLocked(uint32_t slot, size_t index, int fd) ZUL_REQUIRES(mutex_);
  void removeFdsLocked(Entry& entry) ZUL_REQUIRES(mutex_);
  void heapPushLocked(uint32_t slot) ZUL_REQUIRES(mutex_);
  void heapRemoveLocked(uint32_t slot) ZUL_REQUIRES(mutex_);
  void heapSwapLocked(size_t a, size_t b) ZUL_REQUIRES(mutex_);
  void heapUpLocked(size_t index) ZUL_REQUIRES(mutex_);
  void heapDownLocked(size_t index) ZUL_REQUIRES(mutex_);
  void setTimerLocked(Clock::time_point at) ZUL_REQUIRES(mutex_);
  uint32_t takeDueLocked() ZUL_REQUIRES(mutex_);
  bool startThreadLocked() ZUL_REQUIRES(mutex_);
  bool noThreadWaitingLocked() const ZUL_REQUIRES(mutex_);  // none in the port, none starting
  void signal() const;

  // Enough for several cameras whose callbacks run long at the same time.
  static constexpr size_t kMaxThreads = 16;

  // A leaf: nothing is taken under it, and work runs with it released. Readers arm and disarm
  // under their own lock.
  Mutex mutex_;
  CondVar drained_;  // notified when the last running task ends with none queued
  // The port: epoll, the eventfd posted work signals, the timerfd of the deadlines. Opened once;
  // read without the lock by the threads (they are opened before any thread starts).
  std::atomic<int> epoll_{-1};
  std::atomic<int> event_{-1};
  int timer_ ZUL_GUARDED_BY(mutex_) = -1;
  std::vector<Entry> entries_ ZUL_GUARDED_BY(mutex_);
  std::vector<uint32_t> freeSlots_ ZUL_GUARDED_BY(mutex_);  // capacity kept at entries_'s
  std::vector<uint32_t> heap_ ZUL_GUARDED_BY(mutex_);       // armed deadlines; capacity likewise
  Clock::time_point timerAt_ ZUL_GUARDED_BY(mutex_) = Clock::time_point::max();  // as set
  uint32_t head_ ZUL_GUARDED_BY(mutex_) = WorkItem::kNoSlot;  // the queued entries, in order
  uint32_t tail_ ZUL_GUARDED_BY(mutex_) = WorkItem::kNoSlot;
  size_t queued_ ZUL_GUARDED_BY(mutex_) = 0;
  size_t armed_ ZUL_GUARDED_BY(mutex_) = 0;
  std::vector<std::thread> threads_ ZUL_GUARDED_BY(mutex_);
  size_t idle_ ZUL_GUARDED_BY(mutex_) = 0;      // threads waiting in the port
  size_t starting_ ZUL_GUARDED_BY(mutex_) = 0;  // started, not yet in their loop
  size_t running_ ZUL_GUARDED_BY(mutex_) = 0;
  bool stopping_ ZUL_GUARDED_BY(mutex_) = false;
  std::atomic<size_t> waiting_{0};  // queued_, written under mutex_
};

}  // namespace zul::platform
