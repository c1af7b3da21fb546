// The media framework's work queue: pool threads waiting in one epoll for posted work, armed fds
// and deadlines, growing while every thread is busy.
#include "mf/work_queue.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "faults/faults.h"
#include "sync/coarse_clock.h"

namespace zul::platform {
namespace {

thread_local bool tPoolThread = false;

// An epoll event's data: the entry's generation, its slot and which of its fds. Two slot values
// that no entry takes name the port's own eventfd and timerfd.
constexpr uint32_t kSlotLimit = 0x7FFFFFFE;
constexpr uint64_t encode(uint32_t generation, uint32_t slot, size_t index) {
  return (uint64_t{generation} << 32) | (uint64_t{slot} << 1) | index;
}
constexpr uint64_t kTaskEvent = encode(0, 0x7FFFFFFF, 0);
constexpr uint64_t kTimerEvent = encode(0, 0x7FFFFFFF, 1);

// A post(std::function) task: the queue deletes it once it has run.
class FunctionItem final : public WorkItem {
 public:
  explicit FunctionItem(std::function<void()> task) : task_(std::move(task)) {}
  ~FunctionItem() override = default;
  void run() override {
    task_();
    task_ = nullptr;  // what the task captured goes before the task counts as ended
  }

 private:
  std::function<void()> task_;
};

}  // namespace

WorkItem::~WorkItem() { WorkQueue::instance().forget(*this); }

WorkQueue& WorkQueue::instance() {
  // Never destroyed: a host may post (release a reader) from its own static destructors.
  static WorkQueue* queue = new WorkQueue();
  return *queue;
}

HRESULT WorkQueue::open() {
  MutexLock lock(mutex_);
  return openLocked();
}

HRESULT WorkQueue::openLocked() {
  if (epoll_.load(std::memory_order_relaxed) >= 0) return S_OK;
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  const int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  bool ok = epoll >= 0 && event >= 0 && timer >= 0;
  // Edge-triggered: each write or expiry wakes one waiting thread, and an unread count wakes none
  // again. Who wakes finds the work under the lock, so the counts need no reading.
  epoll_event add{};
  add.events = EPOLLIN | EPOLLET;
  add.data.u64 = kTaskEvent;
  ok = ok && epoll_ctl(epoll, EPOLL_CTL_ADD, event, &add) == 0;
  add.data.u64 = kTimerEvent;
  ok = ok && epoll_ctl(epoll, EPOLL_CTL_ADD, timer, &add) == 0;
  if (!ok) {
    for (const int fd : {epoll, event, timer})
      if (fd >= 0) ::close(fd);
    return E_OUTOFMEMORY;
  }
  event_.store(event, std::memory_order_relaxed);
  timer_ = timer;
  epoll_.store(epoll, std::memory_order_relaxed);
  return S_OK;
}

void WorkQueue::signal() const {
  const uint64_t one = 1;
  // A full count (EAGAIN) wakes no one, but is ~2^64 posts away.
  while (::write(event_.load(std::memory_order_relaxed), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

HRESULT WorkQueue::slotOf(WorkItem& item, uint32_t* slot) {
  if (item.slot_ != WorkItem::kNoSlot) {
    *slot = item.slot_;
    return S_OK;
  }
  uint32_t free = WorkItem::kNoSlot;
  if (!freeSlots_.empty()) {
    free = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    if (entries_.size() >= kSlotLimit) return E_OUTOFMEMORY;
    try {
      entries_.emplace_back();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    try {
      // Pushing onto these never allocates afterwards: an entry is in each at most once.
      heap_.reserve(entries_.size());
      freeSlots_.reserve(entries_.size());
    } catch (const std::bad_alloc&) {
      entries_.pop_back();
      return E_OUTOFMEMORY;
    }
    free = static_cast<uint32_t>(entries_.size() - 1);
  }
  entries_[free].item = &item;
  item.slot_ = free;
  *slot = free;
  return S_OK;
}

void WorkQueue::forget(WorkItem& item) {
  MutexLock lock(mutex_);
  if (item.slot_ == WorkItem::kNoSlot) return;
  Entry& entry = entries_[item.slot_];
  removeFdsLocked(entry);
  entry.item = nullptr;
  ++entry.generation;
  entry.state = State::kIdle;
  entry.ownsItem = false;
  entry.keep.reset();  // empty: an item with a reference held is kept alive by it
  freeSlots_.push_back(item.slot_);
  item.slot_ = WorkItem::kNoSlot;
}

void WorkQueue::pushLocked(uint32_t slot) {
  Entry& entry = entries_[slot];
  entry.state = State::kQueued;
  entry.next = WorkItem::kNoSlot;
  if (tail_ == WorkItem::kNoSlot) {
    head_ = slot;
  } else {
    entries_[tail_].next = slot;
  }
  tail_ = slot;
  waiting_.store(++queued_, std::memory_order_relaxed);
}

uint32_t WorkQueue::popLocked() {
  const uint32_t slot = head_;
  Entry& entry = entries_[slot];
  head_ = entry.next;
  if (head_ == WorkItem::kNoSlot) tail_ = WorkItem::kNoSlot;
  entry.next = WorkItem::kNoSlot;
  entry.state = State::kIdle;
  waiting_.store(--queued_, std::memory_order_relaxed);
  return slot;
}

bool WorkQueue::startThreadLocked() {
  if (threads_.size() >= kMaxThreads) return false;
  try {
    threads_.reserve(threads_.size() + 1);
    threads_.emplace_back([this] { run(); });
  } catch (const std::exception&) {  // bad_alloc or system_error: no thread to spare
    return false;
  }
  ++starting_;
  return true;
}

bool WorkQueue::noThreadWaitingLocked() const { return idle_ == 0 && starting_ == 0 && !stopping_; }

// More threads start as work is taken (run): here only the first, without which nothing would
// ever run the item.
HRESULT WorkQueue::enqueueLocked(uint32_t slot, std::shared_ptr<void> keep) {
  if (threads_.empty() && !stopping_ && !startThreadLocked()) return E_OUTOFMEMORY;
  entries_[slot].keep = std::move(keep);
  pushLocked(slot);
  return S_OK;
}

HRESULT WorkQueue::post(std::function<void()> task) {
  if (const HRESULT hr = injectedFault("WorkQueue::post"); FAILED(hr)) return hr;
  auto* item = new (std::nothrow) FunctionItem(std::move(task));
  if (item == nullptr) return E_OUTOFMEMORY;
  bool wake = false;
  HRESULT hr = S_OK;
  {
    MutexLock lock(mutex_);
    uint32_t slot = WorkItem::kNoSlot;
    hr = openLocked();
    if (SUCCEEDED(hr)) hr = slotOf(*item, &slot);
    if (SUCCEEDED(hr)) {
      entries_[slot].ownsItem = true;
      hr = enqueueLocked(slot, nullptr);
      if (FAILED(hr)) entries_[slot].ownsItem = false;
    }
    wake = idle_ > 0;
  }
  if (FAILED(hr)) {
    delete item;
    return hr;
  }
  if (wake) signal();
  return S_OK;
}

HRESULT WorkQueue::post(WorkItem& item, std::shared_ptr<void> keep) {
  if (const HRESULT hr = injectedFault("WorkQueue::post"); FAILED(hr)) return hr;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    uint32_t slot = WorkItem::kNoSlot;
    if (HRESULT hr = openLocked(); FAILED(hr)) return hr;
    if (HRESULT hr = slotOf(item, &slot); FAILED(hr)) return hr;
    if (entries_[slot].state != State::kIdle) return E_UNEXPECTED;
    if (HRESULT hr = enqueueLocked(slot, std::move(keep)); FAILED(hr)) return hr;
    wake = idle_ > 0;
  }
  if (wake) signal();
  return S_OK;
}

HRESULT WorkQueue::addFdLocked(uint32_t slot, size_t index, int fd) {
  Entry::Fd& entry = entries_[slot].fds[index];
  epoll_event event{};
  // Edge-triggered and kept: each change the file signals (a buffer filled, a write, an error or
  // hang-up) is reported once, to one thread, with no system call to re-enable it per wait. An
  // fd already readable is reported at once.
  event.events = EPOLLIN | EPOLLET;
  event.data.u64 = encode(entries_[slot].generation, slot, index);
  const int epoll = epoll_.load(std::memory_order_relaxed);
  int result = epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  if (result != 0 && errno == EEXIST) result = epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
  if (result != 0) {
    const int error = errno;
    entry = {};
    return error == ENOMEM || error == ENOSPC ? E_OUTOFMEMORY : HRESULT_FROM_WIN32(error);
  }
  entry.fd = fd;
  return S_OK;
}

void WorkQueue::removeFdsLocked(Entry& entry) {
  const int epoll = epoll_.load(std::memory_order_relaxed);
  for (Entry::Fd& fd : entry.fds) {
    if (fd.fd >= 0) epoll_ctl(epoll, EPOLL_CTL_DEL, fd.fd, nullptr);  // a closed fd is gone already
    fd = {};
  }
  entry.reported = false;
}

HRESULT WorkQueue::arm(WorkItem& item, std::span<const int> fds, Clock::time_point deadline,
                       std::shared_ptr<void> keep) {
  bool wake = false;
  {
    MutexLock lock(mutex_);
    uint32_t slot = WorkItem::kNoSlot;
    if (HRESULT hr = openLocked(); FAILED(hr)) return hr;
    if (HRESULT hr = slotOf(item, &slot); FAILED(hr)) return hr;
    if (entries_[slot].state != State::kIdle) return E_UNEXPECTED;
    for (size_t i = 0; i < kFdsPerWait; ++i) {
      const int fd = i < fds.size() ? fds[i] : -1;
      Entry::Fd& registered = entries_[slot].fds[i];
      if (registered.fd == fd) continue;  // registered already: no system call
      if (registered.fd >= 0) {
        epoll_ctl(epoll_.load(std::memory_order_relaxed), EPOLL_CTL_DEL, registered.fd, nullptr);
        registered = {};
      }
      if (fd >= 0)
        if (HRESULT hr = addFdLocked(slot, i, fd); FAILED(hr)) return hr;
    }
    // An fd that reported since the last arm may have news the caller did not see: run now (at
    // worst the item finds nothing and arms again, with the report consumed).
    const bool reported = std::exchange(entries_[slot].reported, false);
    if (reported || deadlinePassed(deadline)) {
      if (HRESULT hr = enqueueLocked(slot, std::move(keep)); FAILED(hr)) return hr;
      wake = idle_ > 0;
    } else {
      if (threads_.empty() && !stopping_ && !startThreadLocked()) return E_OUTOFMEMORY;
      // No thread waits in the port (the caller is busy, maybe in a long callback): start one to
      // see this wait.
      if (noThreadWaitingLocked()) startThreadLocked();
      Entry& entry = entries_[slot];
      entry.state = State::kArmed;
      entry.keep = std::move(keep);
      entry.deadline = deadline;
      ++armed_;
      if (deadline != Clock::time_point::max()) {
        heapPushLocked(slot);
        if (deadline < timerAt_) setTimerLocked(deadline);
      }
    }
  }
  if (wake) signal();
  return S_OK;
}

bool WorkQueue::kick(WorkItem& item) {
  bool wake = false;
  {
    MutexLock lock(mutex_);
    const uint32_t slot = item.slot_;
    if (slot == WorkItem::kNoSlot || entries_[slot].state != State::kArmed) return false;
    heapRemoveLocked(slot);
    --armed_;
    pushLocked(slot);
    wake = idle_ > 0;
  }
  if (wake) signal();
  return true;
}

bool WorkQueue::disarm(WorkItem& item, std::shared_ptr<void>* keep) {
  MutexLock lock(mutex_);
  const uint32_t slot = item.slot_;
  if (slot == WorkItem::kNoSlot) return false;
  Entry& entry = entries_[slot];
  removeFdsLocked(entry);
  if (entry.state != State::kArmed) return false;
  heapRemoveLocked(slot);
  --armed_;
  entry.state = State::kIdle;
  *keep = std::move(entry.keep);
  return true;
}

// ---- The deadlines: a min-heap of armed entries, and the timerfd set to its first.

void WorkQueue::heapSwapLocked(size_t a, size_t b) {
  std::swap(heap_[a], heap_[b]);
  entries_[heap_[a]].heapIndex = a;
  entries_[heap_[b]].heapIndex = b;
}

void WorkQueue::heapUpLocked(size_t index) {
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    if (entries_[heap_[parent]].deadline <= entries_[heap_[index]].deadline) return;
    heapSwapLocked(parent, index);
    index = parent;
  }
}

void WorkQueue::heapDownLocked(size_t index) {
  for (;;) {
    size_t least = index;
    for (const size_t child : {2 * index + 1, 2 * index + 2})
      if (child < heap_.size() && entries_[heap_[child]].deadline < entries_[heap_[least]].deadline)
        least = child;
    if (least == index) return;
    heapSwapLocked(index, least);
    index = least;
  }
}

void WorkQueue::heapPushLocked(uint32_t slot) {
  entries_[slot].heapIndex = heap_.size();
  heap_.push_back(slot);  // within the capacity reserved for every entry
  heapUpLocked(heap_.size() - 1);
}

void WorkQueue::heapRemoveLocked(uint32_t slot) {
  const size_t index = entries_[slot].heapIndex;
  if (index == SIZE_MAX) return;
  const size_t last = heap_.size() - 1;
  if (index != last) heapSwapLocked(index, last);
  heap_.pop_back();
  entries_[slot].heapIndex = SIZE_MAX;
  if (index != last) {
    heapUpLocked(index);
    heapDownLocked(index);
  }
  // The timer stays set: firing early finds nothing due and sets it to the next deadline.
}

void WorkQueue::setTimerLocked(Clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  const long long count = ns.count() > 0 ? ns.count() : 1;  // zero would disarm it
  itimerspec expiry{};
  expiry.it_value.tv_sec = static_cast<time_t>(count / 1'000'000'000);
  expiry.it_value.tv_nsec = static_cast<long>(count % 1'000'000'000);
  // timerfd expiries carry no timer slack: a frame's due time is a deadline.
  timerfd_settime(timer_, TFD_TIMER_ABSTIME, &expiry, nullptr);
  timerAt_ = at;
}

// The timer fired: the first entry due is returned to run on this thread, the others are queued
// for other threads; the timer is set to the next deadline.
uint32_t WorkQueue::takeDueLocked() {
  const auto now = Clock::now();
  if (timerAt_ <= now) timerAt_ = Clock::time_point::max();  // it has expired
  uint32_t first = WorkItem::kNoSlot;
  while (!heap_.empty() && entries_[heap_.front()].deadline <= now) {
    const uint32_t slot = heap_.front();
    heapRemoveLocked(slot);
    --armed_;
    if (first == WorkItem::kNoSlot) {
      first = slot;
      entries_[slot].state = State::kIdle;
    } else {
      pushLocked(slot);
    }
  }
  if (!heap_.empty() && entries_[heap_.front()].deadline < timerAt_)
    setTimerLocked(entries_[heap_.front()].deadline);
  return first;
}

bool WorkQueue::drain(std::chrono::milliseconds bound) {
  if (tPoolThread) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  MutexLock lock(mutex_);
  while (head_ != WorkItem::kNoSlot || running_ != 0) {
    if (!drained_.waitUntil(lock, deadline)) return head_ == WorkItem::kNoSlot && running_ == 0;
  }
  return true;
}

bool WorkQueue::shutdown(std::chrono::milliseconds bound) {
  if (!drain(bound)) return false;
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    if (head_ != WorkItem::kNoSlot || running_ != 0) return false;  // posted since the drain
    stopping_ = true;
    threads.swap(threads_);
  }
  if (!threads.empty()) signal();  // each thread that ends signals the next
  for (std::thread& thread : threads) thread.join();
  MutexLock lock(mutex_);
  stopping_ = false;
  // Work queued or armed while the threads were ending has none to run it: start one.
  if ((head_ != WorkItem::kNoSlot || armed_ != 0) && threads_.empty()) startThreadLocked();
  return true;
}

size_t WorkQueue::threadsForTesting() {
  MutexLock lock(mutex_);
  return threads_.size();
}

void WorkQueue::run() {
  tPoolThread = true;
  // Deadlines come from the timerfd, which has no slack; this is for the host's own timed waits
  // in its callbacks, run on this thread.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const int epoll = epoll_.load(std::memory_order_relaxed);
  MutexLock lock(mutex_);
  --starting_;
  for (;;) {
    uint32_t slot = WorkItem::kNoSlot;
    if (head_ != WorkItem::kNoSlot) {
      slot = popLocked();
    } else if (stopping_) {
      lock.unlock();
      signal();
      return;
    } else {
      ++idle_;
      lock.unlock();
      epoll_event event{};
      // One event per wake: another event wakes another idle thread.
      const int count = epoll_wait(epoll, &event, 1, -1);
      lock.lock();
      --idle_;
      if (count != 1 || event.data.u64 == kTaskEvent) continue;  // the work is in the queue
      if (event.data.u64 == kTimerEvent) {
        slot = takeDueLocked();
      } else {
        const auto found = static_cast<uint32_t>((event.data.u64 >> 1) & 0x7FFFFFFF);
        const size_t index = event.data.u64 & 1;
        const auto generation = static_cast<uint32_t>(event.data.u64 >> 32);
        if (found < entries_.size() && entries_[found].item != nullptr &&
            entries_[found].generation == generation) {
          Entry& entry = entries_[found];
          if (entry.state == State::kArmed && entry.fds[index].fd >= 0) {
            heapRemoveLocked(found);
            --armed_;
            entry.state = State::kIdle;
            slot = found;
          } else {
            entry.reported = true;  // edge-triggered: the next arm must not miss it
          }
        }
      }
      if (slot == WorkItem::kNoSlot) continue;
    }
    Entry& entry = entries_[slot];
    WorkItem* item = entry.item;
    std::shared_ptr<void> keep = std::move(entry.keep);
    const bool owned = entry.ownsItem;
    entry.ownsItem = false;
    ++running_;
    // This thread leaves the port for a while: if no other waits there while waits are armed or
    // work is queued, start one, so that they keep a thread to see them however long this work
    // runs. (An unpaced camera's delivery, which arms nothing, keeps to its one thread.)
    if (noThreadWaitingLocked() && (armed_ != 0 || head_ != WorkItem::kNoSlot)) startThreadLocked();
    const bool wake = head_ != WorkItem::kNoSlot && idle_ > 0;
    lock.unlock();
    if (wake) signal();
    item->run();
    keep.reset();
    if (owned) delete item;
    lock.lock();
    if (--running_ == 0 && head_ == WorkItem::kNoSlot) drained_.notifyAll();
  }
}

}  // namespace zul::platform
