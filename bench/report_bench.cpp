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
#include <vector>

#include "format/profile_format.h"
#include "profile_reader.h"
#include "report.h"

namespace {

// Together these give 1,000 files and 200,000 timer lines. BM_ReadProfiles checks the file count
// against their product.
constexpr int kNodes = 10;
constexpr int kThreadsPerNode = 100;
constexpr int kTimers = 200;

// The files of a run of 10 nodes with 100 threads each, written once per process in the
// directory named by KOV_REPORT_BENCH_DIR (kept, to time the tool itself on it) or in a
// temporary one (removed at exit).
std::size_t WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps the bytes on disk equal to the text's size on Windows too, since the
  // returned count feeds the throughput figures. A file that cannot be opened counts as 0.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return written;
}

// Only builds a name; the caller creates the directory.
std::string TemporaryName(const char* what) {
  return (std::filesystem::temp_directory_path() /
          (std::string(what) + "-" + std::to_string(std::rand())))
      .generic_string();
}

class LargeRun {
 public:
  LargeRun() {
    namespace fs = std::filesystem;
    const char* kept = std::getenv("KOV_REPORT_BENCH_DIR");
    // A variable that is set but empty counts as unset, so the run goes to a temporary directory
    // and is removed.
    keep_ = kept != nullptr && *kept != '\0';
    dir_ = keep_ ? std::string(kept) : TemporaryName("kov-report-bench");
    fs::create_directories(dir_);
    for (int node = 0; node < kNodes; ++node) {
      for (int thread = 0; thread < kThreadsPerNode; ++thread) Write(node, thread);
    }
  }
  ~LargeRun() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!keep_) std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }
  std::size_t bytes() const { return bytes_; }

 private:
  void Write(int node, int thread) {
    const std::string path =
        dir_ + "/profile." + std::to_string(node) + ".0." + std::to_string(thread);
    std::vector<kov::format::TimerRecord> timers(kTimers);
    for (int t = 0; t < kTimers; ++t) {
      kov::format::TimerRecord& timer = timers[t];
      char name[64];
      std::snprintf(name, sizeof name, "void routine_%03d(int, double)", t);
      timer.name = name;
      timer.type = " ";
      timer.group = "KOV_USER";
      // Runs from 0 to 49: t = 10 on thread 5 gives 75 % 50 = 25 calls and 12 child calls. Each
      // file has four timers with 0 calls, whose times are then 0 as well.
      timer.calls = (t * 7 + thread) % 50;
      timer.childCalls = timer.calls / 2;
      timer.exclusive = timer.calls == 0 ? 0.0 : 1234.567891 * (t + 1) / (thread + 3);
      // The factor lies between 1 and 2.33, so inclusive time is never below exclusive; t = 7
      // gives 1 + 2/3.
      timer.inclusive = timer.exclusive * (1.0 + (t % 5) / 3.0);
    }
    std::vector<kov::format::EventRecord> events(2);
    // The values are matched to EventRecord's fields by position, so their order must follow its
    // declaration.
    events[0] = {
        "message size", thread + 1, 4096, 16, 812.5, 812.5 * 812.5 * (thread + 1) * 1.25, 0};
    events[1] = {"queue length", 12, 9, 0, 3.25, 190, 0};
    bytes_ += WriteText(path, kov::format::ProfileText(kTimers, timers, events));
  }
  std::string dir_;
  bool keep_ = false;
  std::size_t bytes_ = 0;
};

const LargeRun& Files() {
  // Built by the first benchmark that asks, before its timed loop, then shared by both and
  // destroyed at exit.
  static const LargeRun run;
  return run;
}

void BM_ReadProfiles(benchmark::State& state) {
  const LargeRun& run = Files();
  std::size_t timers = 0;
  for (auto _ : state) {
    // The collection lives inside the loop body, so freeing it is timed along with the reading.
    const kov::report::Collection read = kov::report::CollectProfiles({run.dir()});
    if (read.profiles.size() != kNodes * kThreadsPerNode || !read.errors.empty()) {
      state.SkipWithError("the generated files did not read back");
      return;
    }
    // Reset on each pass, so the counter reports one reading's timers, not the sum over the
    // iterations.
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
    // New streams for each pass, so output does not pile up from one iteration to the next.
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

// One thread's file of a million timers, as the library writes it: the reader's time and,
// run alone, its peak memory (the file's text is never held whole).
class LargeProfile {
 public:
  static constexpr int kLargeTimers = 1000000;
  LargeProfile() : dir_(TemporaryName("kov-report-large")) {
    std::filesystem::create_directories(dir_);
    std::string text;
    // The header takes the timer count before any line exists, so the loop below must append
    // exactly that many.
    kov::format::AppendHeader(&text, kLargeTimers);
    kov::format::TimerRecord timer;
    timer.type = " ";
    timer.group = "KOV_USER";
    for (int t = 0; t < kLargeTimers; ++t) {
      timer.name = "void generated::routine_" + std::to_string(t) + "(int, double)";
      // The three remainders cycle independently: t = 978 gives 978 calls, 5 child calls and an
      // exclusive time of 1234.567891 / 3, about 411.52.
      timer.calls = t % 1000;
      timer.childCalls = t % 7;
      timer.exclusive = 1234.567891 * (t % 977) / 3.0;
      timer.inclusive = timer.exclusive * 1.5;
      kov::format::AppendTimerLine(&text, timer);
    }
    kov::format::AppendAggregates(&text);
    bytes_ = WriteText(path(), text);
  }
  ~LargeProfile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path() const { return dir_ + "/profile.0.0.0"; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::string dir_;
  std::size_t bytes_ = 0;
};

void BM_ReadLargeProfile(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the file is written once, and only if this benchmark runs.
  static const LargeProfile file;
  for (auto _ : state) {
    kov::report::Profile profile;
    kov::report::ReadError error;
    // The timer count is looked at only after a successful read; either failure ends the benchmark
    // with an error instead of a figure.
    if (!kov::report::ReadProfileFile(file.path(), &profile, &error) ||
        profile.timers.size() != LargeProfile::kLargeTimers) {
      state.SkipWithError("the generated file did not read back");
      return;
    }
    benchmark::DoNotOptimize(profile.timers.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes()));
  state.counters["timers"] = LargeProfile::kLargeTimers;
}
BENCHMARK(BM_ReadLargeProfile)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
