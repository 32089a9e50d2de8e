// Benchmarks of the scope macros: one call of a routine instrumented with KOV_FUNCTION,
// nested inside a running outer timer, against the same routine instrumented by hand
// (compare both with BM_TimerPair and BM_CounterPair of the same run).
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_group.h"
#include "kov/profiler.h"
#include "kov/scope.h"

namespace {

KOV_BENCH_NOINLINE void MacroScoped() {
  KOV_FUNCTION();
  benchmark::ClobberMemory();
}

// What the macro stands for, written out.
KOV_BENCH_NOINLINE void HandScoped() {
  static kov::FunctionInfo timer("void HandScoped()", " ", kov::KOV_DEFAULT, "KOV_DEFAULT", false,
                                 kov::PlatformLayer::ThreadId());
  kov::Profiler activation(&timer, kov::KOV_DEFAULT, false, kov::PlatformLayer::ThreadId());
  benchmark::ClobberMemory();
}

// Starts, once per thread slot, an outer activation that is never stopped: each timed call
// is then a nested start/stop, as an instrumented call is, and no profile file is written.
void KeepOuterRunning() {
  static kov::FunctionInfo outer("scope bench outer", " ", kov::KOV_DEFAULT, "KOV_DEFAULT", false,
                                 kov::PlatformLayer::ThreadId());
  static kov::Profiler* running =
      new kov::Profiler(&outer, kov::KOV_DEFAULT, false, kov::PlatformLayer::ThreadId());
  benchmark::DoNotOptimize(running);
}

void BM_MacroScope(benchmark::State& state) {
  KeepOuterRunning();
  MacroScoped();  // builds the static timer outside the timed loop
  for (auto _ : state) MacroScoped();
}
BENCHMARK(BM_MacroScope);

void BM_HandScope(benchmark::State& state) {
  KeepOuterRunning();
  HandScoped();
  for (auto _ : state) HandScoped();
}
BENCHMARK(BM_HandScope);

}  // namespace
