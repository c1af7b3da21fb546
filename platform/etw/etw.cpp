// Event tracing over one in-process registry of provider registrations and trace sessions.
//
// Locks: controlMutex_ serialises everything that changes which sessions enable which provider
// (registration, unregistration, starting and stopping sessions) and is held while enable
// callbacks run, so that a provider sees its enables and disables in order and never after
// EventUnregister returned. It is recursive so that a callback may start or stop a session.
// dataMutex_ guards the tables the control operations work on. Neither is taken by EventWrite.
//
// The write path reads without a lock: a registration slot (handle -> provider), the provider's
// current session list (an immutable array swapped whole), the sessions in it. Each thread has
// a reader record of its own that it writes with plain stores: a sequence number that is odd while
// the thread is inside EventWrite, and per nesting level the session whose sink it is about to
// call. A control operation that unpublishes something then issues a process-wide barrier
// (membarrier; a fence on both sides where the kernel lacks it) and
//  - frees the unpublished objects only once every record that was odd has moved on, checked
//    without blocking on later control operations (epoch-style deferred reclamation), and
//  - when stopping a session, waits until no other thread's record names that session: either a
//    writer saw the session's stopped flag before calling its sink, or the stopper sees the
//    record and waits for the sink to return.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <zulplatform/etw.h>

#include "etw/etw_testing.h"
#include "faults/faults.h"
#include "objects/live_objects.h"
#include "sync/mutex.h"

#if defined(__SANITIZE_THREAD__)
#define ZUL_ETW_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZUL_ETW_TSAN 1
#endif
#endif

namespace zul::platform {
namespace {

// ERROR_ARITHMETIC_OVERFLOW: the event is larger than a session accepts.
constexpr ULONG kErrorArithmeticOverflow = 534;
// An event and its header must fit in 64 KiB; the header is counted as 80 bytes here.
constexpr ULONGLONG kMaxEventPayload = 65536 - 80;
constexpr ULONG kMaxEventDataDescriptors = 128;
constexpr size_t kMaxRegistrationsPerProcess = 2048;
// A handle is (a process-wide registration count << kSlotBits) | its slot, so it is never 0 and
// never repeats, and the write path finds its slot with a mask.
constexpr unsigned kSlotBits = 11;
static_assert((size_t{1} << kSlotBits) == kMaxRegistrationsPerProcess);
// Sinks that write events nest; this many levels are tracked one by one, deeper ones as a count.
constexpr unsigned kTrackedDepth = 8;

// The thread sanitizer does not see the kernel's barrier: there the paired accesses are
// sequentially consistent instead, which the C++ model orders without fences.
#ifdef ZUL_ETW_TSAN
constexpr bool kPortableOrder = true;
#else
constexpr bool kPortableOrder = false;
#endif
constexpr std::memory_order kPairedStore =
    kPortableOrder ? std::memory_order_seq_cst : std::memory_order_relaxed;
constexpr std::memory_order kPairedLoad =
    kPortableOrder ? std::memory_order_seq_cst : std::memory_order_acquire;

// Whether membarrier runs a full barrier on every thread of the process for the control side, so
// that the write side needs only a compiler barrier. Set once, before the registry exists.
std::atomic<bool> gKernelBarrier{false};

bool registerKernelBarrier() {
  if (kPortableOrder) return false;
  const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Between a writer's store that announces what it is about to read and that read.
inline void writerBarrier() {
  if (kPortableOrder) return;
  if (gKernelBarrier.load(std::memory_order_relaxed)) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

// Between a control operation's unpublishing stores and its reads of the reader records.
void controlBarrier() {
  if (kPortableOrder) return;
  if (gKernelBarrier.load(std::memory_order_relaxed) &&
      syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
    return;
  // Registered but refused (not expected): still order this side; the writers' compiler barrier
  // is then not enough, so stop relying on it from here on.
  gKernelBarrier.store(false, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Something unpublished from the write path, freed once no writer can still see it.
struct Retired {
  virtual ~Retired() = default;
};

struct Session final : Retired {
  GUID provider{};
  UCHAR level = 0;
  ULONGLONG matchAny = 0;
  ULONGLONG matchAll = 0;
  TRACE_EVENT_SINK sink = nullptr;
  void* context = nullptr;
  std::atomic<bool> stopped{false};

  bool accepts(const EVENT_DESCRIPTOR& event) const {
    if (level != 0 && event.Level > level) return false;
    if (event.Keyword == 0) return true;
    return (event.Keyword & matchAny) != 0 && (event.Keyword & matchAll) == matchAll;
  }
};

// A provider's sessions as one writer sees them; never changed once published.
struct SessionList final : Retired {
  std::vector<Session*> items;
};

// One provider GUID: what its registrations' slots point at. Lives while it has registrations or
// sessions. `registrations` is changed under the registry's dataMutex_; `sessions` is swapped
// under it and read by writers without a lock.
struct Provider final : Retired {
  GUID guid{};
  size_t registrations = 0;
  std::atomic<const SessionList*> sessions{nullptr};
};

struct RegistrationSlot {
  std::atomic<REGHANDLE> handle{0};  // 0: free
  std::atomic<Provider*> provider{nullptr};
};

struct Registration {
  GUID provider{};
  PENABLECALLBACK callback = nullptr;
  PVOID context = nullptr;
};

// A thread's announcements to the control side; written by its thread only, read by control
// operations. Never freed: a record of an ended thread is reused by a later one.
struct alignas(64) Reader {
  std::atomic<ULONGLONG> sequence{0};                          // odd inside EventWrite
  std::atomic<const Session*> delivering[kTrackedDepth] = {};  // per nesting level
  std::atomic<ULONG> untracked{0};   // levels past kTrackedDepth running now
  std::atomic<ULONGLONG> writes{0};  // EventWrite calls of the threads that had this record
  ULONG depth = 0;                   // this thread's EventWrite nesting
  bool inUse = false;                // changed under the registry's readersMutex_
  Reader* next = nullptr;            // fixed once the record is linked
};

// Owner-only increment: a plain load and store, no read-modify-write.
inline void bump(std::atomic<ULONGLONG>& value, std::memory_order order) {
  value.store(value.load(std::memory_order_relaxed) + 1, order);
}

bool lessGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return lessGuid(a, b); }
};

// EventWrite calls made while no reader record could be had (out of memory).
std::atomic<ULONG> gUnrecordedWrites{0};

thread_local Reader* tReader = nullptr;
void releaseReader(Reader* reader);
// Returns this thread's record when the thread ends; touched only when the record is taken.
struct ReaderRelease {
  Reader* reader = nullptr;
  ~ReaderRelease() {
    if (reader != nullptr) releaseReader(reader);
    tReader = nullptr;
  }
};
thread_local ReaderRelease tReaderRelease;

class Registry {
 public:
  static Registry& instance() {
    // Never destroyed: providers may unregister from static destructors after this file's ran.
    static Registry* registry = [] {
      gKernelBarrier.store(registerKernelBarrier(), std::memory_order_relaxed);
      return new Registry;
    }();
    return *registry;
  }

  ULONG registerProvider(const GUID& provider, PENABLECALLBACK callback, PVOID context,
                         REGHANDLE* handle) {
    RecursiveMutexLock control(controlMutex_);
    Settings settings;
    {
      MutexLock data(dataMutex_);
      if (registrations_.size() >= kMaxRegistrationsPerProcess || freeSlots_.empty())
        return ERROR_OUTOFMEMORY;
      Provider* entry = providerLocked(provider);
      if (entry == nullptr) return ERROR_OUTOFMEMORY;
      const ULONG slot = freeSlots_.back();
      freeSlots_.pop_back();
      *handle = (nextRegistration_++ << kSlotBits) | slot;
      registrations_[*handle] = Registration{provider, callback, context};
      ++entry->registrations;
      slots_[slot].provider.store(entry, std::memory_order_relaxed);
      slots_[slot].handle.store(*handle, std::memory_order_release);
      settings = combinedSettingsLocked(*entry);
    }
    if (settings.enabled && callback != nullptr)
      callback(&GUID_NULL, EVENT_CONTROL_CODE_ENABLE_PROVIDER, settings.level, settings.matchAny,
               settings.matchAll, nullptr, context);
    return ERROR_SUCCESS;
  }

  ULONG unregisterProvider(REGHANDLE handle) {
    unregisterCalls_.fetch_add(1, std::memory_order_relaxed);
    RecursiveMutexLock control(controlMutex_);
    MutexLock data(dataMutex_);
    auto found = registrations_.find(handle);
    if (found == registrations_.end()) return ERROR_INVALID_HANDLE;
    const ULONG slot = static_cast<ULONG>(handle & (kMaxRegistrationsPerProcess - 1));
    Provider* entry = slots_[slot].provider.load(std::memory_order_relaxed);
    slots_[slot].handle.store(0, kPairedStore);
    freeSlots_.push_back(slot);  // capacity reserved up front: cannot throw
    registrations_.erase(found);
    --entry->registrations;
    releaseProviderIfUnusedLocked(entry);
    return ERROR_SUCCESS;
  }

  ULONG write(REGHANDLE handle, const EVENT_DESCRIPTOR* event, ULONG count,
              const EVENT_DATA_DESCRIPTOR* items) {
    Reader* reader = tReader != nullptr ? tReader : takeReader();
    if (reader == nullptr) {
      gUnrecordedWrites.fetch_add(1, std::memory_order_relaxed);
      return ERROR_OUTOFMEMORY;
    }
    bump(reader->writes, std::memory_order_relaxed);
    if (const ULONG invalid = checkEvent(event, count, items); invalid != ERROR_SUCCESS)
      return invalid;

    const ULONG level = reader->depth++;
    if (level == 0) {
      bump(reader->sequence, kPairedStore);
    } else if (level >= kTrackedDepth) {
      reader->untracked.fetch_add(1, kPairedStore);
    }
    writerBarrier();
    const ULONG status = deliver(*reader, level, handle, *event, count, items);
    if (level < kTrackedDepth) {
      reader->delivering[level].store(nullptr, std::memory_order_release);
    } else {
      reader->untracked.fetch_sub(1, std::memory_order_release);
    }
    --reader->depth;
    if (level == 0) bump(reader->sequence, std::memory_order_release);
    return status;
  }

  ULONG startSession(const GUID& provider, UCHAR level, ULONGLONG matchAny, ULONGLONG matchAll,
                     TRACE_EVENT_SINK sink, void* context, TRACEHANDLE* handle) {
    auto* session = new (std::nothrow) Session;
    if (session == nullptr) return ERROR_OUTOFMEMORY;
    session->provider = provider;
    session->level = level;
    session->matchAny = matchAny;
    session->matchAll = matchAll;
    session->sink = sink;
    session->context = context;

    RecursiveMutexLock control(controlMutex_);
    std::vector<Registration> toNotify;
    Settings settings;
    {
      MutexLock data(dataMutex_);
      Provider* entry = providerLocked(provider);
      if (entry == nullptr || !replaceSessionsLocked(*entry, session, nullptr)) {
        delete session;
        if (entry != nullptr) releaseProviderIfUnusedLocked(entry);
        return ERROR_OUTOFMEMORY;
      }
      *handle = nextSessionHandle_++;
      sessions_[*handle] = session;
      liveObjectCreated();
      settings = combinedSettingsLocked(*entry);
      toNotify = registrationsOfLocked(provider);
    }
    notify(toNotify, settings);
    return ERROR_SUCCESS;
  }

  ULONG stopSession(TRACEHANDLE handle) {
    Session* session = nullptr;
    {
      RecursiveMutexLock control(controlMutex_);
      std::vector<Registration> toNotify;
      Settings settings;
      {
        MutexLock data(dataMutex_);
        auto found = sessions_.find(handle);
        if (found == sessions_.end()) return ERROR_INVALID_HANDLE;
        session = found->second;
        Provider* entry = providers_.at(session->provider);
        if (!replaceSessionsLocked(*entry, nullptr, session)) return ERROR_OUTOFMEMORY;
        sessions_.erase(found);
        session->stopped.store(true, kPairedStore);
        settings = combinedSettingsLocked(*entry);
        toNotify = registrationsOfLocked(session->provider);
        releaseProviderIfUnusedLocked(entry);
      }
      notify(toNotify, settings);
    }
    // Once this returns, no sink of the session runs any more (other than on the caller's own
    // thread when a sink stops a session), so the sink's context may be freed.
    controlBarrier();
    waitForSinks(session);
    liveObjectDestroyed();
    MutexLock data(dataMutex_);
    retireLocked(session);
    sealAndReclaimLocked();
    return ERROR_SUCCESS;
  }

  std::vector<ProviderRegistrationInfo> registrationsOf(const GUID& provider) {
    MutexLock data(dataMutex_);
    std::vector<ProviderRegistrationInfo> result;
    for (const auto& [handle, reg] : registrations_)
      if (IsEqualGUID(reg.provider, provider))
        result.push_back({handle, reg.callback, reg.context});
    return result;
  }

  ULONG writeCalls() {
    ULONGLONG total = gUnrecordedWrites.load(std::memory_order_relaxed);
    for (Reader* r = readers_.load(std::memory_order_acquire); r != nullptr; r = r->next)
      total += r->writes.load(std::memory_order_relaxed);
    return static_cast<ULONG>(total);
  }

  ULONG unregisterCalls() const { return unregisterCalls_.load(std::memory_order_relaxed); }

  void releaseReader(Reader* reader) {
    MutexLock lock(readersMutex_);
    reader->inUse = false;
  }

 private:
  Registry() {
    freeSlots_.reserve(kMaxRegistrationsPerProcess);
    for (size_t slot = kMaxRegistrationsPerProcess; slot-- > 0;)
      freeSlots_.push_back(static_cast<ULONG>(slot));
  }

  static ULONG checkEvent(const EVENT_DESCRIPTOR* event, ULONG count,
                          const EVENT_DATA_DESCRIPTOR* items) {
    if (event == nullptr) return ERROR_INVALID_PARAMETER;
    if (count != 0 && items == nullptr) return ERROR_INVALID_PARAMETER;
    if (count > kMaxEventDataDescriptors) return ERROR_INVALID_PARAMETER;
    ULONGLONG total = 0;
    for (ULONG i = 0; i < count; ++i) {
      if (items[i].Ptr == 0 && items[i].Size != 0) return ERROR_INVALID_PARAMETER;
      total += items[i].Size;
    }
    return total > kMaxEventPayload ? kErrorArithmeticOverflow : ERROR_SUCCESS;
  }

  // Runs with this thread's record announced (sequence odd, barrier passed).
  ULONG deliver(Reader& reader, ULONG level, REGHANDLE handle, const EVENT_DESCRIPTOR& event,
                ULONG count, const EVENT_DATA_DESCRIPTOR* items) {
    if (handle == 0) return ERROR_INVALID_HANDLE;
    const RegistrationSlot& slot = slots_[handle & (kMaxRegistrationsPerProcess - 1)];
    if (slot.handle.load(kPairedLoad) != handle) return ERROR_INVALID_HANDLE;
    const Provider* provider = slot.provider.load(std::memory_order_acquire);
    const SessionList* sessions = provider->sessions.load(kPairedLoad);
    if (sessions == nullptr) return ERROR_SUCCESS;
    for (const Session* session : sessions->items) {
      if (!session->accepts(event)) continue;
      if (level < kTrackedDepth) reader.delivering[level].store(session, kPairedStore);
      writerBarrier();
      if (session->stopped.load(kPairedLoad)) continue;
      session->sink(session->context, &event, count, items);
    }
    return ERROR_SUCCESS;
  }

  Reader* takeReader() {
    MutexLock lock(readersMutex_);
    Reader* reader = readers_.load(std::memory_order_relaxed);
    while (reader != nullptr && reader->inUse) reader = reader->next;
    if (reader == nullptr) {
      reader = new (std::nothrow) Reader;
      if (reader == nullptr) return nullptr;
      reader->next = readers_.load(std::memory_order_relaxed);
      readers_.store(reader, std::memory_order_release);
    }
    reader->inUse = true;
    tReader = reader;
    tReaderRelease.reader = reader;  // first use registers the release at thread exit
    return reader;
  }

  // A sink usually returns within microseconds; one that blocks is polled without burning a core.
  static void pause(int spins) {
    if (spins < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  // Waits until no other thread's record names `session` at a tracked level, nor runs deeper
  // levels that it entered before the session was stopped.
  void waitForSinks(const Session* session) {
    const Reader* self = tReader;
    for (Reader* r = readers_.load(std::memory_order_acquire); r != nullptr; r = r->next) {
      if (r == self) continue;
      for (const auto& level : r->delivering)
        for (int spins = 0; level.load(kPairedLoad) == session; ++spins) pause(spins);
      if (r->untracked.load(kPairedLoad) == 0) continue;
      const ULONGLONG entered = r->sequence.load(std::memory_order_acquire);
      for (int spins = 0;
           (entered & 1) != 0 && r->sequence.load(std::memory_order_acquire) == entered &&
           r->untracked.load(std::memory_order_acquire) != 0;
           ++spins)
        pause(spins);
    }
  }

  Provider* providerLocked(const GUID& guid) ZUL_REQUIRES(dataMutex_) {
    if (auto found = providers_.find(guid); found != providers_.end()) return found->second;
    auto* entry = new (std::nothrow) Provider;
    if (entry == nullptr) return nullptr;
    entry->guid = guid;
    try {
      providers_[guid] = entry;
    } catch (const std::bad_alloc&) {
      delete entry;
      return nullptr;
    }
    return entry;
  }

  void releaseProviderIfUnusedLocked(Provider* entry) ZUL_REQUIRES(dataMutex_) {
    if (entry->registrations != 0 || entry->sessions.load(std::memory_order_relaxed) != nullptr)
      return;
    providers_.erase(entry->guid);
    retireLocked(entry);
    sealAndReclaimLocked();
  }

  // Publishes the provider's session list with `added` appended and `removed` taken out, and
  // retires the list it replaces. False when out of memory (nothing changed then).
  bool replaceSessionsLocked(Provider& entry, Session* added, const Session* removed)
      ZUL_REQUIRES(dataMutex_) {
    const SessionList* old = entry.sessions.load(std::memory_order_relaxed);
    SessionList* list = nullptr;
    try {
      std::vector<Session*> items;
      if (old != nullptr) items = old->items;
      if (removed != nullptr) std::erase(items, removed);
      if (added != nullptr) items.push_back(added);
      if (!items.empty()) {
        list = new (std::nothrow) SessionList;
        if (list == nullptr) return false;
        list->items = std::move(items);
      }
      retired_.reserve(retired_.size() + 1);
    } catch (const std::bad_alloc&) {
      delete list;
      return false;
    }
    entry.sessions.store(list,
                         kPortableOrder ? std::memory_order_seq_cst : std::memory_order_release);
    if (old != nullptr) retireLocked(const_cast<SessionList*>(old));
    sealAndReclaimLocked();
    return true;
  }

  void retireLocked(Retired* item) ZUL_REQUIRES(dataMutex_) {
    try {
      retired_.push_back(item);
    } catch (const std::bad_alloc&) {
      // Kept for good rather than freed while a writer may hold it.
    }
  }

  // Puts what was retired since the last call into a batch with the records that were inside
  // EventWrite then, and frees every batch whose records have all left since. Never waits.
  void sealAndReclaimLocked() ZUL_REQUIRES(dataMutex_) {
    if (!retired_.empty()) {
      controlBarrier();
      Batch batch;
      try {
        for (Reader* r = readers_.load(std::memory_order_acquire); r != nullptr; r = r->next) {
          const ULONGLONG s = r->sequence.load(kPairedLoad);
          if ((s & 1) != 0) batch.waitFor.emplace_back(r, s);
        }
        batch.items = std::move(retired_);
        retired_.clear();
        batches_.push_back(std::move(batch));
      } catch (const std::bad_alloc&) {
        return;  // retried with the next change
      }
    }
    std::erase_if(batches_, [](Batch& batch) {
      for (const auto& [reader, sequence] : batch.waitFor)
        if (reader->sequence.load(std::memory_order_acquire) == sequence) return false;
      for (Retired* item : batch.items) delete item;
      return true;
    });
  }

  // What a provider's callback is told when several sessions enable it: the highest level (0,
  // all levels, when any session asks for all), the OR of the match-any keywords and the AND of
  // the match-all keywords. Every event that some session accepts then passes the provider's own
  // test; each session still filters what it receives by its own settings.
  struct Settings {
    bool enabled = false;
    UCHAR level = 0;
    ULONGLONG matchAny = 0;
    ULONGLONG matchAll = 0;
  };

  Settings combinedSettingsLocked(const Provider& entry) const ZUL_REQUIRES(dataMutex_) {
    Settings s;
    const SessionList* sessions = entry.sessions.load(std::memory_order_relaxed);
    if (sessions == nullptr) return s;
    bool allLevels = false;
    s.matchAll = ~0ull;
    for (const Session* session : sessions->items) {
      s.enabled = true;
      allLevels = allLevels || session->level == 0;
      s.level = std::max(s.level, session->level);
      s.matchAny |= session->matchAny;
      s.matchAll &= session->matchAll;
    }
    if (allLevels) s.level = 0;
    return s;
  }

  std::vector<Registration> registrationsOfLocked(const GUID& provider) const
      ZUL_REQUIRES(dataMutex_) {
    std::vector<Registration> result;
    for (const auto& [handle, reg] : registrations_)
      if (IsEqualGUID(reg.provider, provider)) result.push_back(reg);
    return result;
  }

  // Runs under controlMutex_ only.
  static void notify(const std::vector<Registration>& registrations, const Settings& settings) {
    for (const auto& reg : registrations) {
      if (reg.callback == nullptr) continue;
      if (settings.enabled) {
        reg.callback(&GUID_NULL, EVENT_CONTROL_CODE_ENABLE_PROVIDER, settings.level,
                     settings.matchAny, settings.matchAll, nullptr, reg.context);
      } else {
        reg.callback(&GUID_NULL, EVENT_CONTROL_CODE_DISABLE_PROVIDER, 0, 0, 0, nullptr,
                     reg.context);
      }
    }
  }

  struct Batch {
    std::vector<Retired*> items;
    std::vector<std::pair<const Reader*, ULONGLONG>> waitFor;
  };

  // Serialises registration and session changes with the enable callbacks they run, so a
  // provider sees its settings change in order. Held while an enable callback runs (no data lock
  // is held then); recursive, so the callback may call into the registry again.
  RecursiveMutex controlMutex_;
  // Guards the tables and the retired objects; never held while calling out, nor by EventWrite.
  Mutex dataMutex_ ZUL_ACQUIRED_AFTER(controlMutex_);
  std::map<REGHANDLE, Registration> registrations_ ZUL_GUARDED_BY(dataMutex_);
  std::map<TRACEHANDLE, Session*> sessions_ ZUL_GUARDED_BY(dataMutex_);
  std::map<GUID, Provider*, GuidLess> providers_ ZUL_GUARDED_BY(dataMutex_);
  std::vector<ULONG> freeSlots_ ZUL_GUARDED_BY(dataMutex_);
  std::vector<Retired*> retired_ ZUL_GUARDED_BY(dataMutex_);
  std::vector<Batch> batches_ ZUL_GUARDED_BY(dataMutex_);
  REGHANDLE nextRegistration_ ZUL_GUARDED_BY(dataMutex_) = 1;
  TRACEHANDLE nextSessionHandle_ ZUL_GUARDED_BY(dataMutex_) = 1;
  // Written under dataMutex_ (publishing) and read by EventWrite without a lock.
  RegistrationSlot slots_[kMaxRegistrationsPerProcess];
  // Taking and returning reader records; the list itself is only ever prepended to, so control
  // operations walk it without the lock.
  Mutex readersMutex_;
  std::atomic<Reader*> readers_{nullptr};
  std::atomic<ULONG> unregisterCalls_{0};
};

void releaseReader(Reader* reader) { Registry::instance().releaseReader(reader); }

}  // namespace

std::vector<ProviderRegistrationInfo> providerRegistrationsForTesting(const GUID& provider) {
  return Registry::instance().registrationsOf(provider);
}

ULONG eventUnregisterCallsForTesting() { return Registry::instance().unregisterCalls(); }

ULONG eventWriteCallsForTesting() { return Registry::instance().writeCalls(); }

}  // namespace zul::platform

using zul::platform::Registry;

// Registers a provider and stores its handle. When sessions already enable the provider, the
// callback runs (control code 1 with the sessions' combined settings) before this returns.
// ERROR_INVALID_PARAMETER for a null provider or handle pointer; ERROR_OUTOFMEMORY when the
// process holds 2048 registrations; the Win32 code of an injected "EventRegister" fault. On
// failure *RegHandle is 0. Thread-safe.
ULONG EventRegister(LPCGUID ProviderId, PENABLECALLBACK EnableCallback, PVOID CallbackContext,
                    PREGHANDLE RegHandle) {
  if (ProviderId == nullptr || RegHandle == nullptr) return ERROR_INVALID_PARAMETER;
  *RegHandle = 0;
  if (const HRESULT fault = zul::platform::injectedFault("EventRegister"); FAILED(fault))
    return static_cast<ULONG>(HRESULT_CODE(fault));
  return Registry::instance().registerProvider(*ProviderId, EnableCallback, CallbackContext,
                                               RegHandle);
}

// Removes a registration; its callback is not called again once this returns. The provider's
// sessions go on. ERROR_INVALID_HANDLE for a handle that is not registered (0 among them).
// Thread-safe.
ULONG EventUnregister(REGHANDLE RegHandle) {
  return Registry::instance().unregisterProvider(RegHandle);
}

// Hands the event to the sink of every session of the provider whose level (event level <= session
// level, or session level 0) and keywords (event keyword 0, or it shares a bit with match-any and
// holds every bit of match-all) it passes; synchronously, on this thread, with no lock held, so
// sinks of several threads run at once. ERROR_INVALID_PARAMETER for a null descriptor, null data
// with a non-zero count, more than 128 data items, or an item with a null address and a non-zero
// size; ERROR_ARITHMETIC_OVERFLOW (534) for a payload over 64 KiB less the header;
// ERROR_INVALID_HANDLE for an unknown handle; ERROR_OUTOFMEMORY when the thread's first call finds
// no memory for its bookkeeping. ERROR_SUCCESS also when no session listens. Takes no lock and
// allocates nothing after a thread's first call.
ULONG EventWrite(REGHANDLE RegHandle, PCEVENT_DESCRIPTOR EventDescriptor, ULONG UserDataCount,
                 PEVENT_DATA_DESCRIPTOR UserData) {
  return Registry::instance().write(RegHandle, EventDescriptor, UserDataCount, UserData);
}

// Starts an in-process session for `provider`: every registration of the provider is enabled now
// (control code 1 with the combined settings of its sessions), and one that registers later is
// enabled during its EventRegister. The session counts as a live platform object until stopped.
// ERROR_INVALID_PARAMETER for a null provider, sink or handle pointer. Thread-safe.
ULONG StartTraceSession(const GUID* provider, UCHAR level, ULONGLONG matchAnyKeyword,
                        ULONGLONG matchAllKeyword, TRACE_EVENT_SINK sink, void* context,
                        TRACEHANDLE* session) {
  if (provider == nullptr || sink == nullptr || session == nullptr) return ERROR_INVALID_PARAMETER;
  *session = 0;
  return Registry::instance().startSession(*provider, level, matchAnyKeyword, matchAllKeyword, sink,
                                           context, session);
}

// Stops a session. Its provider's registrations are enabled again with the remaining sessions'
// combined settings, or disabled (control code 0) when it was the last. Waits for the session's
// sinks running on other threads, so the sink's context may be freed when this returns (a sink
// may stop its own session). ERROR_INVALID_HANDLE for an unknown or already stopped session.
// Thread-safe.
ULONG StopTraceSession(TRACEHANDLE session) { return Registry::instance().stopSession(session); }
