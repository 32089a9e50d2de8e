// Benchmarks of what threads pay beyond the nested pair: an outermost pair (whose end may
// write the profile file), a new thread's first pair (its registration included), a pair
// with call paths on (alone and under a caller of many callees), and the memory of many timers
// on several threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profiler.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;

constexpr kov::ProfileGroup kGroup = 0xffffffffu;

// The profile files of these benchmarks go to a folder of their own, removed at the end.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    path_ = (std::filesystem::temp_directory_path() / "kov-thread-bench").string();
    std::filesystem::create_directories(path_);
#ifdef _WIN32
    _putenv_s("PROFILEDIR", path_.c_str());
#else
    setenv("PROFILEDIR", path_.c_str(), 1);
#endif
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

// An outermost start and stop with 100 timers registered, in steady state: the end writes
// the thread's file at most once per write interval.
void BM_OutermostPair(benchmark::State& state) {
  ScratchDirectory scratch;
  const int t = PlatformLayer::ThreadId();
  static std::vector<FunctionInfo*> timers;
  while (timers.size() < 100) {
    timers.push_back(new FunctionInfo("void outermost_" + std::to_string(timers.size()) + "()", " ",
                                      kGroup, "KOV_DEFAULT", false, t));
  }
  FunctionInfo* timer = timers.front();
  for (auto _ : state) {
    Profiler activation(timer, kGroup, false, PlatformLayer::ThreadId());
    benchmark::DoNotOptimize(&activation);
  }
}
BENCHMARK(BM_OutermostPair);

// A new thread's first start and stop, its registration and its slot's storage included;
// the thread's creation is not.
void BM_FirstTimerOnNewThread(benchmark::State& state) {
  static FunctionInfo timer("void first_on_thread()", " ", kGroup, "KOV_DEFAULT", false, 0);
  static FunctionInfo outer("first outer", " ", kGroup, "KOV_DEFAULT", false, 0);
  for (auto _ : state) {
    double seconds = 0.0;
    std::thread([&] {
      const auto start = std::chrono::steady_clock::now();
      const int id = PlatformLayer::ThreadId();
      // Nested in an activation that never ends, so no file is written.
      auto* session = new Profiler(&outer, kGroup, true, id);
      session->StartTimer(id);
      { Profiler activation(&timer, kGroup, false, PlatformLayer::ThreadId()); }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }).join();
    state.SetIterationTime(seconds);
  }
}
// Every iteration uses up a thread id for good.
BENCHMARK(BM_FirstTimerOnNewThread)->Iterations(200)->UseManualTime();

// A nested pair at a steady call path, with call-path accounting on. Compare with
// BM_CounterPair and BM_TimerPair of the same run.
void BM_TimerPairCallPath(benchmark::State& state) {
  PlatformLayer::SetCallPaths(true);
  static FunctionInfo outer("call path outer", " ", kGroup, "KOV_DEFAULT", false, 0);
  static FunctionInfo inner("void call_path_pair()", " ", kGroup, "KOV_DEFAULT", false, 0);
  const int t = PlatformLayer::ThreadId();
  // Inside an activation that never ends, so no file is written.
  auto* session = new Profiler(&outer, kGroup, true, t);
  session->StartTimer(t);
  for (auto _ : state) {
    Profiler activation(&inner, kGroup, false, PlatformLayer::ThreadId());
    benchmark::DoNotOptimize(&activation);
  }
  PlatformLayer::SetCallPaths(false);
}
BENCHMARK(BM_TimerPairCallPath);

// A dispatcher calling range(0) distinct leaves in turn, with call-path accounting on: each
// pair finds its leaf among the dispatcher's many children. The cost per pair should not
// grow with the number of leaves; compare with BM_TimerPairCallPath of the same run.
void BM_TimerPairCallPathManyCallees(benchmark::State& state) {
  ScratchDirectory scratch;
  PlatformLayer::SetCallPaths(true);
  static FunctionInfo dispatcher("void dispatch()", " ", kGroup, "KOV_DEFAULT", false, 0);
  static std::vector<FunctionInfo*> leaves;
  const auto callees = static_cast<std::size_t>(state.range(0));
  while (leaves.size() < callees) {
    leaves.push_back(new FunctionInfo("void leaf_" + std::to_string(leaves.size()) + "()", " ",
                                      kGroup, "KOV_DEFAULT", false, 0));
  }
  const int t = PlatformLayer::ThreadId();
  Profiler session(&dispatcher, kGroup, true, t);
  session.StartTimer(t);
  // Every leaf's node is made before the measured loop.
  for (std::size_t i = 0; i < callees; ++i) Profiler activation(leaves[i], kGroup, false, t);
  std::size_t next = 0;
  for (auto _ : state) {
    Profiler activation(leaves[next], kGroup, false, PlatformLayer::ThreadId());
    benchmark::DoNotOptimize(&activation);
    if (++next == callees) next = 0;
  }
  session.StopTimer(t);
  PlatformLayer::SetCallPaths(false);
}
BENCHMARK(BM_TimerPairCallPathManyCallees)->Arg(10)->Arg(1000)->Arg(10000);

// Resident memory in bytes, where the system tells it (Linux); 0 elsewhere.
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0.0;
  double resident = 0.0;
  if (!(statm >> pages >> resident)) return 0.0;
  return resident * 4096.0;
}

// 10,000 timers, each run on 8 threads: the growth of resident memory, reported as the
// counter "MB". The loop itself does nothing; the figure is the set-up's.
void BM_MemoryOf10000TimersOn8Threads(benchmark::State& state) {
  constexpr int kTimers = 10000;
  constexpr int kThreads = 8;
  const double before = ResidentBytes();
  std::vector<FunctionInfo*> timers;
  for (int i = 0; i < kTimers; ++i) {
    timers.push_back(new FunctionInfo("void memory_" + std::to_string(i) + "()", " ", kGroup,
                                      "KOV_DEFAULT", false, 0));
  }
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&] {
      const int t = PlatformLayer::ThreadId();
      // Inside an activation that never ends, so no file is written.
      auto* session = new Profiler(timers.front(), kGroup, true, t);
      session->StartTimer(t);
      for (FunctionInfo* timer : timers) Profiler activation(timer, kGroup, false, t);
    });
  }
  for (auto& thread : threads) thread.join();
  const double grown = ResidentBytes() - before;
  for (auto _ : state) benchmark::DoNotOptimize(grown);
  state.counters["MB"] = grown / 1e6;
}
BENCHMARK(BM_MemoryOf10000TimersOn8Threads)->Iterations(1);

// 1,000 distinct call paths (40 outer timers, each calling 25 inner ones) on each of 8
// threads with call paths on: the growth of resident memory, as the counter "MB".
void BM_MemoryOf1000PathsOn8Threads(benchmark::State& state) {
  constexpr int kOuter = 40;
  constexpr int kInner = 25;
  constexpr int kThreads = 8;
  std::vector<FunctionInfo*> outer;
  std::vector<FunctionInfo*> inner;
  for (int i = 0; i < kOuter; ++i) {
    outer.push_back(new FunctionInfo("void path_outer_" + std::to_string(i) + "()", " ", kGroup,
                                     "KOV_DEFAULT", false, 0));
  }
  for (int i = 0; i < kInner; ++i) {
    inner.push_back(new FunctionInfo("void path_inner_" + std::to_string(i) + "()", " ", kGroup,
                                     "KOV_DEFAULT", false, 0));
  }
  static FunctionInfo session("paths session", " ", kGroup, "KOV_DEFAULT", false, 0);
  PlatformLayer::SetCallPaths(true);
  const double before = ResidentBytes();
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&] {
      const int t = PlatformLayer::ThreadId();
      // Inside an activation that never ends, so no file is written.
      auto* running = new Profiler(&session, kGroup, true, t);
      running->StartTimer(t);
      for (FunctionInfo* o : outer) {
        Profiler a(o, kGroup, false, t);
        for (FunctionInfo* i : inner) Profiler b(i, kGroup, false, t);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double grown = ResidentBytes() - before;
  PlatformLayer::SetCallPaths(false);
  for (auto _ : state) benchmark::DoNotOptimize(grown);
  state.counters["MB"] = grown / 1e6;
}
BENCHMARK(BM_MemoryOf1000PathsOn8Threads)->Iterations(1);

}  // namespace
