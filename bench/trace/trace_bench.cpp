// Trace call sites: a disabled site against an empty loop, and an enabled event delivered to an
// in-process session beside the same event written to an LTTng-UST session.
#include <atomic>
#include <string_view>

#include <benchmark/benchmark.h>

#include "base/trace.h"

#ifdef ZUL_BENCH_LTTNG_ANCHOR
#include "lttng_anchor.h"
#endif

namespace {

constexpr char kSource[] = "libzulcamerads";
constexpr char kFunction[] = "CameraDs::SetPrivacy";

// The sink counts per thread, on a line of each thread's own, as LTTng-UST's per-CPU buffers do:
// the cases measure the facility, not a counter every writer shares.
constexpr int kMaxThreads = 8;
struct alignas(64) ThreadCount {
  std::atomic<ULONG> delivered{0};
};
ThreadCount gCounts[kMaxThreads];
thread_local ThreadCount* tCount = &gCounts[0];

void countingSink(void*, const EVENT_DESCRIPTOR*, ULONG, const EVENT_DATA_DESCRIPTOR*) {
  tCount->delivered.store(tCount->delivered.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
}

ULONG deliveredTotal() {
  ULONG total = 0;
  for (auto& c : gCounts) total += c.delivered.load();
  return total;
}

// The loop the other cases are measured against: the value goes through the same escape.
void BM_EmptyLoop(benchmark::State& state) {
  LONG value = 0;
  for (auto _ : state) {
    ++value;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_EmptyLoop);

// The provider registered, no session: the call site tests its bit and skips the writer.
void BM_DisabledCallSite(benchmark::State& state) {
  RegisterTraceProvider();
  LONG value = 0;
  for (auto _ : state) {
    ++value;
    if (zul::trace::VerboseEnabled()) TraceValue(kSource, kFunction, u"NewValue", value);
    benchmark::DoNotOptimize(value);
  }
  UnregisterTraceProvider();
}
BENCHMARK(BM_DisabledCallSite);

// A session listening: the writer builds its items and the facility calls the session's sink.
// With several threads, thread 0 sets up and tears down; the threads meet before and after the
// loop.
TRACEHANDLE gSession = 0;

void BM_EnabledEventToSession(benchmark::State& state) {
  tCount = &gCounts[state.thread_index() % kMaxThreads];
  if (state.thread_index() == 0) {
    RegisterTraceProvider();
    for (auto& c : gCounts) c.delivered = 0;
    StartTraceSession(&kZulcameraTraceProvider, TRACE_LEVEL_VERBOSE, 0x2, 0, countingSink, nullptr,
                      &gSession);
  }
  LONG value = 0;
  for (auto _ : state) {
    ++value;
    if (zul::trace::VerboseEnabled()) TraceValue(kSource, kFunction, u"NewValue", value);
    benchmark::DoNotOptimize(value);
  }
  if (state.thread_index() == 0) {
    StopTraceSession(gSession);
    UnregisterTraceProvider();
    if (deliveredTotal() != static_cast<ULONG>(state.iterations()) * state.threads())
      state.SkipWithError("not every event reached the session");
  }
}
BENCHMARK(BM_EnabledEventToSession);
BENCHMARK(BM_EnabledEventToSession)->Threads(4);

#ifdef ZUL_BENCH_LTTNG_ANCHOR
// The anchor: the same fields written to LTTng-UST's per-CPU ring buffer of a running session
// (scripts/bench-trace starts a snapshot session that enables zul_bench:*).
void BM_LttngEvent(benchmark::State& state) {
  if (!zulLttngAnchorEnabled()) {
    state.SkipWithError("no LTTng session enables zul_bench:value (run scripts/bench-trace)");
    return;
  }
  constexpr std::u16string_view kMessage = u"NewValue";
  int value = 0;
  for (auto _ : state) {
    ++value;
    if (zulLttngAnchorEnabled())
      zulLttngAnchorWrite(kSource, kFunction, reinterpret_cast<const uint16_t*>(kMessage.data()),
                          kMessage.size() + 1, value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_LttngEvent);
BENCHMARK(BM_LttngEvent)->Threads(4);
#endif

}  // namespace

BENCHMARK_MAIN();
