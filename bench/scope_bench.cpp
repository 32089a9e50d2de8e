// Benchmarks of the scope macros: one call of a routine instrumented with KOV_FUNCTION,
// nested inside a running outer timer (compare with BM_TimerPair and BM_CounterPair).
#include <benchmark/benchmark.h>

#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_group.h"
#include "kov/profiler.h"
#include "kov/scope.h"

namespace {

#if defined(__GNUC__)
#define KOV_BENCH_NOINLINE __attribute__((noinline))
#else
#define KOV_BENCH_NOINLINE
#endif

KOV_BENCH_NOINLINE void MacroScoped() {
  KOV_FUNCTION();
  benchmark::ClobberMemory();
}

void BM_MacroScope(benchmark::State& state) {
  static kov::FunctionInfo outer("BM_MacroScope outer", " ", kov::KOV_DEFAULT, "KOV_DEFAULT",
                                 false, kov::PlatformLayer::ThreadId());
  // The outer activation stays open for the whole loop, so each call is a nested start/stop;
  // its stop after the loop writes the thread's profile file.
  kov::Profiler running(&outer, kov::KOV_DEFAULT, false, kov::PlatformLayer::ThreadId());
  MacroScoped();  // builds the static timer outside the timed loop
  for (auto _ : state) MacroScoped();
}
BENCHMARK(BM_MacroScope);

}  // namespace
