// Trace call sites: a disabled site against an empty loop, and an enabled event delivered to an
// in-process session.
#include <atomic>

#include <benchmark/benchmark.h>

#include "base/trace.h"

namespace {

constexpr char kSource[] = "libzulcamerads";
constexpr char kFunction[] = "CameraDs::SetPrivacy";

void countingSink(void* context, const EVENT_DESCRIPTOR*, ULONG, const EVENT_DATA_DESCRIPTOR*) {
  static_cast<std::atomic<ULONG>*>(context)->fetch_add(1, std::memory_order_relaxed);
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
std::atomic<ULONG> gDelivered{0};
TRACEHANDLE gSession = 0;

void BM_EnabledEventToSession(benchmark::State& state) {
  if (state.thread_index() == 0) {
    RegisterTraceProvider();
    gDelivered = 0;
    StartTraceSession(&kZulcameraTraceProvider, TRACE_LEVEL_VERBOSE, 0x2, 0, countingSink,
                      &gDelivered, &gSession);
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
    if (gDelivered.load() != static_cast<ULONG>(state.iterations()) * state.threads())
      state.SkipWithError("not every event reached the session");
  }
}
BENCHMARK(BM_EnabledEventToSession);
BENCHMARK(BM_EnabledEventToSession)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
