// Benchmark of one call of a function instrumented by the compiler, through kov::auto's
// hooks, in the steady state (its timer made and cached): compare with BM_TimerPair, a
// hand-placed timer, of the same run.
#include <benchmark/benchmark.h>

#include "auto_bench_function.h"
#include "kov/prof.h"

namespace {

// As in the timer benchmarks: one run per benchmark, since each thread needs an id.
constexpr benchmark::IterationCount kIterations = 20000000;

// The calling thread gets an id of its own (but the main thread, which keeps 0) and an
// outer activation that is never stopped, so every timed call is nested and writes no file.
void PrepareThread(bool mainThread) {
  thread_local bool prepared = false;
  if (prepared) return;
  prepared = true;
  if (!mainThread) prof_register_thread();
  static KovTimer* outer = prof_create_timer("auto bench outer", " ", 0xffffffffu, "KOV_DEFAULT");
  prof_start_timer(outer);
  AutoInstrumentedEmpty();  // the first entry makes the timer
}

void BM_AutoPair(benchmark::State& state) {
  PrepareThread(state.threads() == 1);
  for (auto _ : state) AutoInstrumentedEmpty();
}
BENCHMARK(BM_AutoPair)->Iterations(kIterations);
BENCHMARK(BM_AutoPair)->Iterations(kIterations)->Threads(4)->UseRealTime();

// What the hooks call: a start/stop pair through the C interface, so that the hooks' own
// share of BM_AutoPair (the cache lookups) shows as the difference.
void BM_CTimerPair(benchmark::State& state) {
  PrepareThread(state.threads() == 1);
  static KovTimer* timer = prof_create_timer("auto bench C pair", " ", 0xffffffffu, "KOV_DEFAULT");
  for (auto _ : state) {
    prof_start_timer(timer);
    prof_stop_timer(timer);
  }
}
BENCHMARK(BM_CTimerPair)->Iterations(kIterations);

}  // namespace
