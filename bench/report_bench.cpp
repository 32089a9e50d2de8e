// kov-report: reading a large run (1000 files of 200 timers) and merging it.
// Built only where kov-report is: its reader's header comes with its library.
#if __has_include("profile_reader.h")
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "profile_reader.h"
#include "report.h"

namespace {

constexpr int kNodes = 10;
constexpr int kThreadsPerNode = 100;
constexpr int kTimers = 200;

// The files of a run of 10 nodes with 100 threads each, written once per process in the
// directory named by KOV_REPORT_BENCH_DIR (kept, to time the tool itself on it) or in a
// temporary one (removed at exit).
class LargeRun {
 public:
  LargeRun() {
    namespace fs = std::filesystem;
    const char* kept = std::getenv("KOV_REPORT_BENCH_DIR");
    keep_ = kept != nullptr && *kept != '\0';
    dir_ = keep_ ? std::string(kept)
                 : (fs::temp_directory_path() /
                    ("kov-report-bench-" + std::to_string(std::rand()) + "-" +
                     std::to_string(reinterpret_cast<std::uintptr_t>(this) & 0xffff)))
                       .generic_string();
    fs::create_directories(dir_);
    for (int node = 0; node < kNodes; ++node) {
      for (int thread = 0; thread < kThreadsPerNode; ++thread) Write(node, thread);
    }
  }
  ~LargeRun() {
    std::error_code ignored;
    if (!keep_) std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }
  std::size_t bytes() const { return bytes_; }

 private:
  void Write(int node, int thread) {
    const std::string path =
        dir_ + "/profile." + std::to_string(node) + ".0." + std::to_string(thread);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return;
    bytes_ += static_cast<std::size_t>(std::fprintf(
        file, "%d templated_functions\n# Name Calls Subrs Excl Incl ProfileCalls\n", kTimers));
    for (int t = 0; t < kTimers; ++t) {
      const long calls = (t * 7 + thread) % 50;
      const double exclusive = calls == 0 ? 0.0 : 1234.567891 * (t + 1) / (thread + 3);
      const double inclusive = exclusive * (1.0 + (t % 5) / 3.0);
      bytes_ += static_cast<std::size_t>(std::fprintf(
          file, "\"void routine_%03d(int, double)  \" %ld %ld %.16G %.16G 0 GROUP=\"KOV_USER\" \n",
          t, calls, calls / 2, exclusive, inclusive));
    }
    bytes_ += static_cast<std::size_t>(
        std::fprintf(file,
                     "0 aggregates\n2 userevents\n# eventname numevents max min mean sumsqr\n"
                     "\"message size\" %d 4096 16 812.5 %.16G\n\"queue length\" 12 9 0 3.25 190\n",
                     thread + 1, 812.5 * 812.5 * (thread + 1) * 1.25));
    std::fclose(file);
  }

  std::string dir_;
  bool keep_ = false;
  std::size_t bytes_ = 0;
};

const LargeRun& Files() {
  static const LargeRun run;
  return run;
}

void BM_ReadProfiles(benchmark::State& state) {
  const LargeRun& run = Files();
  std::size_t timers = 0;
  for (auto _ : state) {
    const kov::report::Collection read = kov::report::CollectProfiles({run.dir()});
    if (read.profiles.size() != kNodes * kThreadsPerNode || !read.errors.empty()) {
      state.SkipWithError("the generated files did not read back");
      return;
    }
    timers = 0;
    for (const auto& profile : read.profiles) timers += profile.timers.size();
    benchmark::DoNotOptimize(timers);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * run.bytes()));
  state.counters["files"] = kNodes * kThreadsPerNode;
  state.counters["timers"] = static_cast<double>(timers);
}
BENCHMARK(BM_ReadProfiles)->Unit(benchmark::kMillisecond);

// The whole of `kov-report --merge DIR`, in process, output kept in memory.
void BM_MergeProfiles(benchmark::State& state) {
  const LargeRun& run = Files();
  for (auto _ : state) {
    std::ostringstream out, err;
    const int status = kov::report::Run({"--merge", run.dir()}, out, err);
    if (status != 0) {
      state.SkipWithError("kov-report --merge failed");
      return;
    }
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_MergeProfiles)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
