// Benchmarks of the timing path, compared with raw counter reads in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profiler.h"
#include "kov/user_event.h"
#include "platform/kernel.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;

// The first reading chooses the counter source; take it before anything is measured.
const double firstReading = PlatformLayer::CurrentTime(PlatformLayer::ThreadId());

void BM_CounterRead(benchmark::State& state) {
  std::int64_t ticks = 0;
  for (auto _ : state) {
    kov::kernel::CounterRead(&ticks);
    benchmark::DoNotOptimize(ticks);
  }
}
BENCHMARK(BM_CounterRead);

void BM_CounterPair(benchmark::State& state) {
  std::int64_t start = 0;
  std::int64_t stop = 0;
  for (auto _ : state) {
    kov::kernel::CounterRead(&start);
    benchmark::DoNotOptimize(start);
    kov::kernel::CounterRead(&stop);
    benchmark::DoNotOptimize(stop);
  }
}
BENCHMARK(BM_CounterPair);

void BM_CurrentTime(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PlatformLayer::CurrentTime(0));
}
BENCHMARK(BM_CurrentTime);

void BM_ThreadId(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PlatformLayer::ThreadId());
}
BENCHMARK(BM_ThreadId);

}  // namespace
