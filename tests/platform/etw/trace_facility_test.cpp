// The platform's event tracing: registrations, sessions, per-session filtering, enable callbacks.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zulplatform/etw.h>
#include <zulplatform/platform.h>

#include "etw/etw_testing.h"
#include "faults/faults.h"
#include "support/live_object_check.h"

namespace {

// A provider of the test's own, so that nothing else in the process enables it.
constexpr GUID kProvider = {
    0x1B0C4F6E, 0x5D2A, 0x4C39, {0x8E, 0x11, 0x7A, 0x60, 0x3D, 0x92, 0xAB, 0x05}};

struct Enable {
  ULONG code;
  UCHAR level;
  ULONGLONG matchAny;
  ULONGLONG matchAll;
  bool operator==(const Enable&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Enable& e) {
  return out << "{code " << e.code << ", level " << int{e.level} << ", any " << e.matchAny
             << ", all " << e.matchAll << "}";
}

struct CallbackLog {
  std::mutex mutex;
  std::vector<Enable> enables;
};

void recordEnable(LPCGUID, ULONG code, UCHAR level, ULONGLONG any, ULONGLONG all,
                  PEVENT_FILTER_DESCRIPTOR, PVOID context) {
  auto* log = static_cast<CallbackLog*>(context);
  std::lock_guard lock(log->mutex);
  log->enables.push_back({code, level, any, all});
}

struct SinkLog {
  std::atomic<int> events{0};
  std::vector<USHORT> ids;  // only for single-threaded tests
};

void countingSink(void* context, const EVENT_DESCRIPTOR* d, ULONG, const EVENT_DATA_DESCRIPTOR*) {
  auto* log = static_cast<SinkLog*>(context);
  log->events.fetch_add(1);
  log->ids.push_back(d->Id);
}

void atomicSink(void* context, const EVENT_DESCRIPTOR*, ULONG, const EVENT_DATA_DESCRIPTOR*) {
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

EVENT_DESCRIPTOR event(USHORT id, UCHAR level, ULONGLONG keyword) {
  return {id, 0, 0, level, 0, 0, keyword};
}

class TraceFacilityTest : public zul::test::LiveObjectTest {
 protected:
  void SetUp() override {
    LiveObjectTest::SetUp();
    ASSERT_EQ(EventRegister(&kProvider, recordEnable, &log_, &reg_), ERROR_SUCCESS);
    ASSERT_NE(reg_, 0u);
  }
  void TearDown() override {
    if (reg_ != 0) {
      EXPECT_EQ(EventUnregister(reg_), ERROR_SUCCESS);
    }
    LiveObjectTest::TearDown();
  }
  std::vector<Enable> enables() {
    std::lock_guard lock(log_.mutex);
    return log_.enables;
  }

  CallbackLog log_;
  REGHANDLE reg_ = 0;
};

TEST_F(TraceFacilityTest, BadArgumentsAndUnknownHandles) {
  REGHANDLE reg = 123;
  TRACEHANDLE session = 0;
  EVENT_DESCRIPTOR d = event(1, 5, 0);
  EVENT_DATA_DESCRIPTOR item{};
  EventDataDescCreate(&item, nullptr, 4);
  EXPECT_EQ(EventRegister(nullptr, recordEnable, nullptr, &reg), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EventRegister(&kProvider, recordEnable, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EventUnregister(0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(EventUnregister(reg_ + 1000), ERROR_INVALID_HANDLE);
  EXPECT_EQ(EventWrite(reg_ + 1000, &d, 0, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(EventWrite(reg_, nullptr, 0, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EventWrite(reg_, &d, 1, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EventWrite(reg_, &d, 1, &item), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EventWrite(reg_, &d, 129, &item), ERROR_INVALID_PARAMETER);
  std::vector<char> big(65536);
  EventDataDescCreate(&item, big.data(), static_cast<ULONG>(big.size()));
  EXPECT_EQ(EventWrite(reg_, &d, 1, &item), 534u);             // ERROR_ARITHMETIC_OVERFLOW
  EXPECT_EQ(EventWrite(reg_, &d, 0, nullptr), ERROR_SUCCESS);  // nobody listens
  EXPECT_EQ(StartTraceSession(nullptr, 5, 1, 0, atomicSink, nullptr, &session),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(StartTraceSession(&kProvider, 5, 1, 0, nullptr, nullptr, &session),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(StartTraceSession(&kProvider, 5, 1, 0, atomicSink, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(StopTraceSession(0), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(enables().empty());
}

TEST_F(TraceFacilityTest, EachSessionFiltersByItsOwnLevelAndKeywords) {
  SinkLog errors, tagged;
  TRACEHANDLE a = 0, b = 0;
  ASSERT_EQ(StartTraceSession(&kProvider, 2, 0x2, 0, countingSink, &errors, &a), ERROR_SUCCESS);
  ASSERT_EQ(StartTraceSession(&kProvider, 0, 0x6, 0x4, countingSink, &tagged, &b), ERROR_SUCCESS);

  struct {
    USHORT id;
    UCHAR level;
    ULONGLONG keyword;
  } const writes[] = {
      {1, 2, 0x2},  // a only: b needs keyword 0x4
      {2, 5, 0x2},  // nobody: too verbose for a
      {3, 1, 0x0},  // keyword 0 passes both
      {4, 9, 0x4},  // b only: level 0 takes every level; a's match-any misses
      {5, 2, 0x6},  // both
      {6, 2, 0x8},  // nobody
  };
  for (const auto& w : writes) {
    EVENT_DESCRIPTOR d = event(w.id, w.level, w.keyword);
    EXPECT_EQ(EventWrite(reg_, &d, 0, nullptr), ERROR_SUCCESS);
  }
  EXPECT_EQ(errors.ids, (std::vector<USHORT>{1, 3, 5}));
  EXPECT_EQ(tagged.ids, (std::vector<USHORT>{3, 4, 5}));
  EXPECT_EQ(StopTraceSession(a), ERROR_SUCCESS);
  EXPECT_EQ(StopTraceSession(a), ERROR_INVALID_HANDLE);
  EXPECT_EQ(StopTraceSession(b), ERROR_SUCCESS);
}

TEST_F(TraceFacilityTest, CallbackFollowsTheCombinedSettingsOfTheSessions) {
  const ULONG live = PlatformLiveObjects();
  std::atomic<int> sink{0};
  TRACEHANDLE a = 0, b = 0, c = 0;
  ASSERT_EQ(StartTraceSession(&kProvider, 2, 0x3, 0x1, atomicSink, &sink, &a), ERROR_SUCCESS);
  ASSERT_EQ(StartTraceSession(&kProvider, 4, 0x4, 0x5, atomicSink, &sink, &b), ERROR_SUCCESS);
  EXPECT_EQ(PlatformLiveObjects(), live + 2);
  ASSERT_EQ(StartTraceSession(&kProvider, 0, 0x8, 0x1, atomicSink, &sink, &c), ERROR_SUCCESS);
  ASSERT_EQ(StopTraceSession(c), ERROR_SUCCESS);
  ASSERT_EQ(StopTraceSession(a), ERROR_SUCCESS);
  ASSERT_EQ(StopTraceSession(b), ERROR_SUCCESS);
  EXPECT_EQ(PlatformLiveObjects(), live);
  EXPECT_EQ(enables(), (std::vector<Enable>{{1, 2, 0x3, 0x1},
                                            {1, 4, 0x7, 0x1},
                                            {1, 0, 0xF, 0x1},  // level 0 wins: all levels
                                            {1, 4, 0x7, 0x1},
                                            {1, 4, 0x4, 0x5},
                                            {0, 0, 0, 0}}));
}

TEST_F(TraceFacilityTest, RegistrationUnderAnExistingSessionIsEnabledBeforeItReturns) {
  std::atomic<int> sink{0};
  TRACEHANDLE session = 0;
  ASSERT_EQ(StartTraceSession(&kProvider, 5, 0x2, 0, atomicSink, &sink, &session), ERROR_SUCCESS);
  CallbackLog second;
  REGHANDLE reg = 0;
  ASSERT_EQ(EventRegister(&kProvider, recordEnable, &second, &reg), ERROR_SUCCESS);
  EXPECT_EQ(second.enables, (std::vector<Enable>{{1, 5, 0x2, 0}}));
  EXPECT_NE(reg, reg_);

  EXPECT_EQ(EventUnregister(reg), ERROR_SUCCESS);
  EXPECT_EQ(EventUnregister(reg), ERROR_INVALID_HANDLE);
  EVENT_DESCRIPTOR d = event(1, 5, 0x2);
  EXPECT_EQ(EventWrite(reg, &d, 0, nullptr), ERROR_INVALID_HANDLE);
  ASSERT_EQ(StopTraceSession(session), ERROR_SUCCESS);
  EXPECT_EQ(second.enables.size(), 1u);  // no callback after EventUnregister
  EXPECT_EQ(enables().back(), (Enable{0, 0, 0, 0}));
}

TEST_F(TraceFacilityTest, InjectedFaultFailsRegistrationWithItsWin32Code) {
  zul::platform::FaultPoint fault;
  fault.call = "EventRegister";
  fault.hr = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  zul::platform::setFaultPoints({fault});
  REGHANDLE reg = 99;
  EXPECT_EQ(EventRegister(&kProvider, recordEnable, &log_, &reg), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg, 0u);
  zul::platform::setFaultPoints({});
}

// A sink blocked on one thread: StopTraceSession on another waits for it to return, so the
// sink's context may be freed once the stop returns.
TEST_F(TraceFacilityTest, StopWaitsForSinksStillRunning) {
  struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
  } gate;
  auto blockingSink = [](void* context, const EVENT_DESCRIPTOR*, ULONG,
                         const EVENT_DATA_DESCRIPTOR*) {
    auto* g = static_cast<Gate*>(context);
    g->entered = true;
    while (!g->release) std::this_thread::yield();
  };
  TRACEHANDLE session = 0;
  ASSERT_EQ(StartTraceSession(&kProvider, 5, 1, 0, blockingSink, &gate, &session), ERROR_SUCCESS);
  std::thread writer([this] {
    EVENT_DESCRIPTOR d = event(1, 5, 1);
    EventWrite(reg_, &d, 0, nullptr);
  });
  while (!gate.entered) std::this_thread::yield();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_EQ(StopTraceSession(session), ERROR_SUCCESS);
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped);
  gate.release = true;
  stopper.join();
  writer.join();
  EXPECT_TRUE(stopped);
}

TEST_F(TraceFacilityTest, SinkMayStopItsOwnSessionAndWriteEvents) {
  struct Context {
    TRACEHANDLE session = 0;
    REGHANDLE reg = 0;
    int calls = 0;
    ULONG stopStatus = 1;
  } ctx;
  ctx.reg = reg_;
  auto sink = [](void* context, const EVENT_DESCRIPTOR* d, ULONG, const EVENT_DATA_DESCRIPTOR*) {
    auto* c = static_cast<Context*>(context);
    ++c->calls;
    if (d->Id == 1) {
      EVENT_DESCRIPTOR inner = event(2, 5, 1);
      EventWrite(c->reg, &inner, 0, nullptr);  // reentrant delivery
      c->stopStatus = StopTraceSession(c->session);
    }
  };
  ASSERT_EQ(StartTraceSession(&kProvider, 5, 1, 0, sink, &ctx, &ctx.session), ERROR_SUCCESS);
  EVENT_DESCRIPTOR d = event(1, 5, 1);
  EXPECT_EQ(EventWrite(reg_, &d, 0, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(EventWrite(reg_, &d, 0, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(ctx.calls, 2);  // the outer event and the one written inside it; then stopped
  EXPECT_EQ(ctx.stopStatus, ERROR_SUCCESS);
}

// Many writers and a session starting and stopping meanwhile: every event of a session that ran
// throughout arrives exactly once.
TEST_F(TraceFacilityTest, ConcurrentWritersAndSessions) {
  constexpr int kThreads = 8;
  constexpr int kEvents = 2000;
  std::atomic<int> steady{0};
  TRACEHANDLE session = 0;
  ASSERT_EQ(StartTraceSession(&kProvider, 5, 1, 0, atomicSink, &steady, &session), ERROR_SUCCESS);
  std::atomic<bool> done{false};
  std::thread churn([&] {
    std::atomic<int> transient{0};
    while (!done) {
      TRACEHANDLE t = 0;
      ASSERT_EQ(StartTraceSession(&kProvider, 5, 1, 0, atomicSink, &transient, &t), ERROR_SUCCESS);
      ASSERT_EQ(StopTraceSession(t), ERROR_SUCCESS);
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < kThreads; ++i) {
    writers.emplace_back([this] {
      EVENT_DESCRIPTOR d = event(1, 5, 1);
      for (int n = 0; n < kEvents; ++n) EventWrite(reg_, &d, 0, nullptr);
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  churn.join();
  EXPECT_EQ(StopTraceSession(session), ERROR_SUCCESS);
  EXPECT_EQ(steady.load(), kThreads * kEvents);
}

// A sink blocked several levels deep in events written by another session's sinks (past the
// levels the facility tracks one by one, too): stopping its session on another thread still waits
// for it.
class NestedSinkStopTest : public TraceFacilityTest, public ::testing::WithParamInterface<int> {};

TEST_P(NestedSinkStopTest, StopWaitsForTheInnermostSink) {
  struct Context {
    REGHANDLE reg = 0;
    int blockAt = 0;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
  } ctx;
  ctx.reg = reg_;
  ctx.blockAt = GetParam();
  // Session A (keyword 1) writes one level deeper per event, then an event only B takes.
  auto nestingSink = [](void* context, const EVENT_DESCRIPTOR* d, ULONG,
                        const EVENT_DATA_DESCRIPTOR*) {
    auto* c = static_cast<Context*>(context);
    EVENT_DESCRIPTOR inner = event(static_cast<USHORT>(d->Id + 1), 5, d->Id < c->blockAt ? 1 : 2);
    EventWrite(c->reg, &inner, 0, nullptr);
  };
  auto blockingSink = [](void* context, const EVENT_DESCRIPTOR*, ULONG,
                         const EVENT_DATA_DESCRIPTOR*) {
    auto* c = static_cast<Context*>(context);
    c->entered = true;
    while (!c->release) std::this_thread::yield();
  };
  TRACEHANDLE a = 0, b = 0;
  ASSERT_EQ(StartTraceSession(&kProvider, 5, 1, 0, nestingSink, &ctx, &a), ERROR_SUCCESS);
  ASSERT_EQ(StartTraceSession(&kProvider, 5, 2, 0, blockingSink, &ctx, &b), ERROR_SUCCESS);
  std::thread writer([this] {
    EVENT_DESCRIPTOR d = event(1, 5, 1);
    EXPECT_EQ(EventWrite(reg_, &d, 0, nullptr), ERROR_SUCCESS);
  });
  while (!ctx.entered) std::this_thread::yield();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_EQ(StopTraceSession(b), ERROR_SUCCESS);
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped);
  ctx.release = true;
  stopper.join();
  writer.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(StopTraceSession(a), ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Depths, NestedSinkStopTest, ::testing::Values(1, 3, 12));

// Writers that never pause while sessions start and stop: once StopTraceSession returns, the
// session's sink never runs again, so the context it was given may be freed at once.
TEST_F(TraceFacilityTest, NoSinkRunsAfterItsStopReturned) {
  struct Context {
    std::atomic<bool> stopped{false};
    std::atomic<int> lateCalls{0};
  };
  auto sink = [](void* context, const EVENT_DESCRIPTOR*, ULONG, const EVENT_DATA_DESCRIPTOR*) {
    auto* c = static_cast<Context*>(context);
    if (c->stopped.load()) c->lateCalls.fetch_add(1);
  };
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([this, &done] {
      EVENT_DESCRIPTOR d = event(1, 5, 1);
      while (!done) EventWrite(reg_, &d, 0, nullptr);
    });
  }
  // Contexts stay allocated so that a late call is counted rather than a crash.
  std::vector<std::unique_ptr<Context>> contexts;
  for (int round = 0; round < 300; ++round) {
    contexts.push_back(std::make_unique<Context>());
    TRACEHANDLE session = 0;
    ASSERT_EQ(StartTraceSession(&kProvider, 5, 1, 0, sink, contexts.back().get(), &session),
              ERROR_SUCCESS);
    std::this_thread::yield();
    ASSERT_EQ(StopTraceSession(session), ERROR_SUCCESS);
    contexts.back()->stopped = true;
  }
  done = true;
  for (auto& w : writers) w.join();
  int late = 0;
  for (const auto& c : contexts) late += c->lateCalls.load();
  EXPECT_EQ(late, 0);
}

// Every EventWrite counts, on whichever thread and whatever it returned, also once its thread
// has ended; and a session hears the events of many short-lived threads.
TEST_F(TraceFacilityTest, WritesOfEndedThreadsAreCountedAndDelivered) {
  std::atomic<int> delivered{0};
  TRACEHANDLE session = 0;
  ASSERT_EQ(StartTraceSession(&kProvider, 5, 1, 0, atomicSink, &delivered, &session),
            ERROR_SUCCESS);
  const ULONG before = zul::platform::eventWriteCallsForTesting();
  constexpr int kThreads = 20;
  for (int round = 0; round < kThreads / 4; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([this] {
        EVENT_DESCRIPTOR d = event(1, 5, 1);
        EXPECT_EQ(EventWrite(reg_, &d, 0, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(EventWrite(reg_, nullptr, 0, nullptr), ERROR_INVALID_PARAMETER);
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(zul::platform::eventWriteCallsForTesting(), before + 2 * kThreads);
  EXPECT_EQ(delivered.load(), kThreads);
  EXPECT_EQ(StopTraceSession(session), ERROR_SUCCESS);
}

}  // namespace
