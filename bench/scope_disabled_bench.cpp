// Benchmarks of the scope macros compiled out: a routine carrying KOV_FUNCTION under
// KOV_DISABLE costs the same as the same routine without it.
#define KOV_DISABLE
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "kov/scope.h"

namespace {

KOV_BENCH_NOINLINE void MacroScopedDisabled() {
  KOV_FUNCTION();
  benchmark::ClobberMemory();
}

KOV_BENCH_NOINLINE void EmptyFunction() { benchmark::ClobberMemory(); }

void BM_MacroScopeDisabled(benchmark::State& state) {
  for (auto _ : state) MacroScopedDisabled();
}
BENCHMARK(BM_MacroScopeDisabled);

void BM_EmptyFunction(benchmark::State& state) {
  for (auto _ : state) EmptyFunction();
}
BENCHMARK(BM_EmptyFunction);

}  // namespace
