// Event tracing over one in-process registry of provider registrations and trace sessions.
//
// Locks: controlMutex_ serialises everything that changes which sessions enable which provider
// (registration, unregistration, starting and stopping sessions) and is held while enable
// callbacks run, so that a provider sees its enables and disables in order and never after
// EventUnregister returned. It is recursive so that a callback may start or stop a session.
// dataMutex_ guards the maps and is held only to look something up or to swap a snapshot; no
// callback or sink ever runs under it, so a sink may write events, and EventWrite never waits for
// a control operation.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include <zulplatform/etw.h>

#include "etw/etw_testing.h"
#include "faults/faults.h"
#include "objects/live_objects.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

// ERROR_ARITHMETIC_OVERFLOW: the event is larger than a session accepts.
constexpr ULONG kErrorArithmeticOverflow = 534;
// An event and its header must fit in 64 KiB; the header is counted as 80 bytes here.
constexpr ULONGLONG kMaxEventPayload = 65536 - 80;
constexpr ULONG kMaxEventDataDescriptors = 128;
constexpr size_t kMaxRegistrationsPerProcess = 2048;

struct Session {
  GUID provider{};
  UCHAR level = 0;
  ULONGLONG matchAny = 0;
  ULONGLONG matchAll = 0;
  TRACE_EVENT_SINK sink = nullptr;
  void* context = nullptr;
  std::atomic<bool> stopped{false};
  std::atomic<int> inFlight{0};  // sinks running now
  LiveObjectToken liveToken;

  bool accepts(const EVENT_DESCRIPTOR& event) const {
    if (level != 0 && event.Level > level) return false;
    if (event.Keyword == 0) return true;
    return (event.Keyword & matchAny) != 0 && (event.Keyword & matchAll) == matchAll;
  }
};

using SessionList = std::vector<std::shared_ptr<Session>>;

struct Registration {
  GUID provider{};
  PENABLECALLBACK callback = nullptr;
  PVOID context = nullptr;
};

bool lessGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return lessGuid(a, b); }
};

std::atomic<ULONG> gEventWriteCalls{0};

// The session a sink is running for on this thread, so that a sink can stop its own session.
thread_local const Session* tDeliveringSession = nullptr;

class Registry {
 public:
  static Registry& instance() {
    // Never destroyed: providers may unregister from static destructors after this file's ran.
    static Registry* registry = new Registry;
    return *registry;
  }

  ULONG registerProvider(const GUID& provider, PENABLECALLBACK callback, PVOID context,
                         REGHANDLE* handle) {
    RecursiveMutexLock control(controlMutex_);
    Settings settings;
    {
      MutexLock data(dataMutex_);
      if (registrations_.size() >= kMaxRegistrationsPerProcess) return ERROR_OUTOFMEMORY;
      *handle = nextRegHandle_++;
      registrations_[*handle] = Registration{provider, callback, context};
      settings = combinedSettingsLocked(provider);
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
    return registrations_.erase(handle) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }

  ULONG write(REGHANDLE handle, const EVENT_DESCRIPTOR& event, ULONG count,
              const EVENT_DATA_DESCRIPTOR* items) {
    std::shared_ptr<const SessionList> sessions;
    {
      MutexLock data(dataMutex_);
      auto reg = registrations_.find(handle);
      if (reg == registrations_.end()) return ERROR_INVALID_HANDLE;
      auto found = sessionsByProvider_.find(reg->second.provider);
      if (found != sessionsByProvider_.end()) sessions = found->second;
    }
    if (!sessions) return ERROR_SUCCESS;
    for (const auto& session : *sessions) {
      if (!session->accepts(event)) continue;
      session->inFlight.fetch_add(1);
      if (!session->stopped.load()) {
        const Session* outer = tDeliveringSession;
        tDeliveringSession = session.get();
        session->sink(session->context, &event, count, items);
        tDeliveringSession = outer;
      }
      if (session->inFlight.fetch_sub(1) == 1) session->inFlight.notify_all();
    }
    return ERROR_SUCCESS;
  }

  ULONG startSession(const GUID& provider, UCHAR level, ULONGLONG matchAny, ULONGLONG matchAll,
                     TRACE_EVENT_SINK sink, void* context, TRACEHANDLE* handle) {
    auto session = std::make_shared<Session>();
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
      *handle = nextSessionHandle_++;
      sessions_[*handle] = session;
      auto list = std::make_shared<SessionList>();
      if (auto found = sessionsByProvider_.find(provider); found != sessionsByProvider_.end())
        *list = *found->second;
      list->push_back(session);
      sessionsByProvider_[provider] = std::move(list);
      settings = combinedSettingsLocked(provider);
      toNotify = registrationsOfLocked(provider);
    }
    notify(toNotify, settings);
    return ERROR_SUCCESS;
  }

  ULONG stopSession(TRACEHANDLE handle) {
    std::shared_ptr<Session> session;
    {
      RecursiveMutexLock control(controlMutex_);
      std::vector<Registration> toNotify;
      Settings settings;
      {
        MutexLock data(dataMutex_);
        auto found = sessions_.find(handle);
        if (found == sessions_.end()) return ERROR_INVALID_HANDLE;
        session = found->second;
        sessions_.erase(found);
        const GUID provider = session->provider;
        auto list = std::make_shared<SessionList>(*sessionsByProvider_.at(provider));
        list->erase(std::find(list->begin(), list->end(), session));
        if (list->empty()) {
          sessionsByProvider_.erase(provider);
        } else {
          sessionsByProvider_[provider] = std::move(list);
        }
        settings = combinedSettingsLocked(provider);
        toNotify = registrationsOfLocked(provider);
      }
      session->stopped.store(true);
      notify(toNotify, settings);
    }
    // Once this returns, no sink of the session runs any more (other than the caller itself when
    // a sink stops its own session), so the sink's context may be freed.
    const int self = tDeliveringSession == session.get() ? 1 : 0;
    for (int n = session->inFlight.load(); n > self; n = session->inFlight.load())
      session->inFlight.wait(n);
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

  ULONG unregisterCalls() const { return unregisterCalls_.load(std::memory_order_relaxed); }

 private:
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

  Settings combinedSettingsLocked(const GUID& provider) const ZUL_REQUIRES(dataMutex_) {
    Settings s;
    auto found = sessionsByProvider_.find(provider);
    if (found == sessionsByProvider_.end()) return s;
    bool allLevels = false;
    s.matchAll = ~0ull;
    for (const auto& session : *found->second) {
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

  // Serialises registration and session changes with the enable callbacks they run, so a
  // provider sees its settings change in order. Held while an enable callback runs (no data lock
  // is held then); recursive, so the callback may call into the registry again.
  RecursiveMutex controlMutex_;
  // Guards the tables; never held while calling out. EventWrite takes only this one, briefly.
  Mutex dataMutex_ ZUL_ACQUIRED_AFTER(controlMutex_);
  std::map<REGHANDLE, Registration> registrations_ ZUL_GUARDED_BY(dataMutex_);
  std::map<TRACEHANDLE, std::shared_ptr<Session>> sessions_ ZUL_GUARDED_BY(dataMutex_);
  std::map<GUID, std::shared_ptr<const SessionList>, GuidLess> sessionsByProvider_
      ZUL_GUARDED_BY(dataMutex_);
  REGHANDLE nextRegHandle_ ZUL_GUARDED_BY(dataMutex_) = 1;
  TRACEHANDLE nextSessionHandle_ ZUL_GUARDED_BY(dataMutex_) = 1;
  std::atomic<ULONG> unregisterCalls_{0};
};

}  // namespace

std::vector<ProviderRegistrationInfo> providerRegistrationsForTesting(const GUID& provider) {
  return Registry::instance().registrationsOf(provider);
}

ULONG eventUnregisterCallsForTesting() { return Registry::instance().unregisterCalls(); }

ULONG eventWriteCallsForTesting() { return gEventWriteCalls.load(std::memory_order_relaxed); }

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
// ERROR_INVALID_HANDLE for an unknown handle. ERROR_SUCCESS also when no session listens.
ULONG EventWrite(REGHANDLE RegHandle, PCEVENT_DESCRIPTOR EventDescriptor, ULONG UserDataCount,
                 PEVENT_DATA_DESCRIPTOR UserData) {
  zul::platform::gEventWriteCalls.fetch_add(1, std::memory_order_relaxed);
  if (EventDescriptor == nullptr) return ERROR_INVALID_PARAMETER;
  if (UserDataCount != 0 && UserData == nullptr) return ERROR_INVALID_PARAMETER;
  if (UserDataCount > zul::platform::kMaxEventDataDescriptors) return ERROR_INVALID_PARAMETER;
  ULONGLONG total = 0;
  for (ULONG i = 0; i < UserDataCount; ++i) {
    if (UserData[i].Ptr == 0 && UserData[i].Size != 0) return ERROR_INVALID_PARAMETER;
    total += UserData[i].Size;
  }
  if (total > zul::platform::kMaxEventPayload) return zul::platform::kErrorArithmeticOverflow;
  return Registry::instance().write(RegHandle, *EventDescriptor, UserDataCount, UserData);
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
