// Benchmarks of the output: a dump of every timer, one profile file, and value snapshots of
// a few or of many named timers among many.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;

// The benchmark's own timers, each run once on the calling thread. They live until the
// process ends, like the static timers of instrumented routines.
std::vector<FunctionInfo*>& BenchTimers() {
  static std::vector<FunctionInfo*> timers;
  return timers;
}

// Call it inside a DumpDirectory: the set-up's own outermost stop writes a profile file.
void EnsureTimers(int count) {
  const int t = PlatformLayer::ThreadId();
  static FunctionInfo setUp("bench set-up", " ", kov::KOV_USER, "KOV_USER", false, t);
  // Inside a running activation, so that each timer's first run writes no profile file.
  Profiler enclosing(&setUp, kov::KOV_USER, false, t);
  std::vector<FunctionInfo*>& timers = BenchTimers();
  while (static_cast<int>(timers.size()) < count) {
    const std::string name = "void bench_routine_" + std::to_string(timers.size()) + "(int)";
    auto* info = new FunctionInfo(name.c_str(), " ", kov::KOV_USER, "KOV_USER", false, t);
    timers.push_back(info);
    Profiler activation(info, kov::KOV_USER, false, t);
  }
}

int RegisteredTimers() {
  PlatformLayer::LockDatabase();
  const int count = static_cast<int>(FunctionInfo::FunctionDatabase().size());
  PlatformLayer::UnlockDatabase();
  return count;
}

// A fresh directory for the dumps, made the current one for the benchmark's run only.
class DumpDirectory {
 public:
  DumpDirectory() : old_(std::filesystem::current_path()) {
    path_ = std::filesystem::temp_directory_path() /
            ("kov-output-bench-" + std::to_string(std::rand()));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~DumpDirectory() {
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path old_;
  std::filesystem::path path_;
};

// Whether the files land in the current directory, as they do while PROFILEDIR is unset.
bool WritesHere(benchmark::State& state) {
  if (std::getenv("PROFILEDIR") == nullptr) return true;
  state.SkipWithError("PROFILEDIR is set; the files would leave the temporary directory");
  return false;
}

// One dump of the calling thread inside a running routine, as an instrumented program
// takes it; PROFILEDIR unset, so into the current directory.
void BM_DumpDatabase(benchmark::State& state) {
  DumpDirectory directory;
  EnsureTimers(static_cast<int>(state.range(0)));
  if (!WritesHere(state)) return;
  const int t = PlatformLayer::ThreadId();
  Profiler running(BenchTimers().front(), kov::KOV_USER, false, t);
  for (auto _ : state) benchmark::DoNotOptimize(kov::DumpDatabase(false, t, "dump"));
  state.counters["timers"] = RegisteredTimers();
  state.counters["per_timer"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * RegisteredTimers(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One profile file of the calling thread, written under its temporary name, checked and
// renamed into place: the cost of a write itself, whatever decides when one is made.
void BM_WriteProfileFile(benchmark::State& state) {
  DumpDirectory directory;
  EnsureTimers(static_cast<int>(state.range(0)));
  if (!WritesHere(state)) return;
  const int t = PlatformLayer::ThreadId();
  for (auto _ : state) {
    if (kov::WriteProfileFile(t) != 1) {
      state.SkipWithError("the profile file could not be written");
      break;
    }
  }
  state.counters["timers"] = RegisteredTimers();
}

// Snapshots of the first `names` bench timers among `timers`: the cost is one walk over the
// timers plus one pass over the names, not their product.
void BM_GetFunctionValues(benchmark::State& state) {
  const int timerCount = static_cast<int>(state.range(0));
  const int nameCount = static_cast<int>(state.range(1));
  DumpDirectory directory;
  EnsureTimers(timerCount);
  std::vector<const char*> names;
  for (int i = 0; i < nameCount; ++i) names.push_back(BenchTimers()[i]->timerName());
  const int t = PlatformLayer::ThreadId();
  Profiler running(BenchTimers().front(), kov::KOV_USER, false, t);
  for (auto _ : state) {
    double** exclusive = nullptr;
    double** inclusive = nullptr;
    int* calls = nullptr;
    int* childCalls = nullptr;
    const char** counterNames = nullptr;
    int counterCount = 0;
    kov::GetFunctionValues(names.data(), nameCount, &exclusive, &inclusive, &calls, &childCalls,
                           &counterNames, &counterCount, t);
    benchmark::DoNotOptimize(calls[0]);
    for (int i = 0; i < nameCount; ++i) {
      std::free(exclusive[i]);
      std::free(inclusive[i]);
    }
    std::free(exclusive);
    std::free(inclusive);
    std::free(calls);
    std::free(childCalls);
    std::free(counterNames);
  }
  state.counters["timers"] = RegisteredTimers();
}
// First everything over 100 timers, then over 1000, then a write over 20,000: timers are
// never taken away. Timers grow for a fixed 10 names; then names grow among 1000 timers.
BENCHMARK(BM_DumpDatabase)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteProfileFile)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetFunctionValues)->Args({100, 10})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DumpDatabase)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetFunctionValues)
    ->Args({1000, 10})
    ->Args({1000, 100})
    ->Args({1000, 1000})
    ->Unit(benchmark::kMicrosecond);
// Last, the file of a large instrumented program: 20,000 timers, nearly all idle on the
// writing thread.
BENCHMARK(BM_WriteProfileFile)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
