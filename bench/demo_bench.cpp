// The demo's workload: the cost of one pass of bar's loop, which bar and baz repeat
// 19,999,999 times each.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "../examples/threads/workload.h"

namespace {

// Each pass needs the x of the one before, as in bar, so this is the pass's latency.
void BM_DemoLoopPass(benchmark::State& state) {
  std::int32_t a = 2;
  std::int32_t b = 5;
  std::int32_t c = 10;
  benchmark::DoNotOptimize(a);
  benchmark::DoNotOptimize(b);
  benchmark::DoNotOptimize(c);
  std::int32_t x = a * b * c + a;
  for (auto _ : state) {
    x = kov::demo::LoopPass(a, b, c, x);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DemoLoopPass);

}  // namespace
