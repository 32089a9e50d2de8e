// Benchmarks of one instrumented call and of recording a user-event value, on one thread
// and on four threads at once. Compare BM_TimerPair with BM_CounterPair of the same run.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profiler.h"
#include "kov/user_event.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;
using kov::UserEvent;

constexpr kov::ProfileGroup kGroup = 0xffffffffu;

// Fixed iteration counts: Google Benchmark starts new threads for every run of a threaded
// benchmark, and each takes a thread id of its own, which is never reused. With the count
// fixed there is one run per benchmark (and per repetition).
constexpr benchmark::IterationCount kPairIterations = 20000000;
constexpr benchmark::IterationCount kRecordIterations = 50000000;

// The calling OS thread's slot. The first call registers the thread and starts an outer
// activation that is never stopped, so every timed pair is nested inside a running timer
// (as an instrumented call is) and no profile file is ever written. NoSlot means the table
// was full.
int BenchThreadId() {
  thread_local const int id = [] {
    PlatformLayer::RegisterThread();
    const int t = PlatformLayer::ThreadId();
    if (t >= 0) {
      static FunctionInfo outer("bench outer", " ", kGroup, "KOV_DEFAULT", false, t);
      auto* session = new Profiler(&outer, kGroup, true, t);
      session->StartTimer(t);
    }
    return t;
  }();
  return id;
}

FunctionInfo& PairTimer() {
  static FunctionInfo timer("void BM_TimerPair()", " ", kGroup, "KOV_DEFAULT", false,
                            PlatformLayer::ThreadId());
  return timer;
}

UserEvent& BenchEvent() {
  static UserEvent event("bench event");
  return event;
}

// One start/stop pair as an instrumented routine makes it: a local activation of a static
// timer, its thread id asked from the platform layer.
void BM_TimerPair(benchmark::State& state) {
  if (BenchThreadId() < 0) {
    state.SkipWithError("no thread id left");
    return;
  }
  FunctionInfo* timer = &PairTimer();
  for (auto _ : state) {
    Profiler activation(timer, kGroup, false, PlatformLayer::ThreadId());
    benchmark::DoNotOptimize(&activation);
  }
}
BENCHMARK(BM_TimerPair)->Iterations(kPairIterations);
BENCHMARK(BM_TimerPair)->Iterations(kPairIterations)->Threads(4)->UseRealTime();

void BM_RecordValue(benchmark::State& state) {
  const int t = BenchThreadId();
  if (t < 0) {
    state.SkipWithError("no thread id left");
    return;
  }
  UserEvent& event = BenchEvent();
  double value = 1.0;
  for (auto _ : state) {
    event.RecordValue(value, t);
    value += 1.0;
  }
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_RecordValue)->Iterations(kRecordIterations);
BENCHMARK(BM_RecordValue)->Iterations(kRecordIterations)->Threads(4)->UseRealTime();

}  // namespace
