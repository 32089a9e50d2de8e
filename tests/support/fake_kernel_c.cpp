// The C-callable helpers of the plain-C test, over the fake backend and the C++ library.
#include "fake_kernel_c.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_kernel.h"
#include "format/profile_format.h"
#include "kov/memory_tracking.h"
#include "kov/platform_layer.h"
#include "kov/profiler.h"
#include "kov/user_event.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The caller owns the result and must release it with free, since it comes from malloc. The size +
// 1 bytes include the terminator, so "ab" takes three bytes and an empty string still gives a
// valid one-byte block.
char* Copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

std::atomic<int> tempCounter{0};

}  // namespace

// Activations that stay allocated by design, kept reachable for the leak checker: a plain
// array that nothing destroys before the checker runs at exit, with external linkage so
// that the stores into it are kept.
kov::Profiler* kovcKeptActivations[256];
// Counts the activations offered for keeping, so it can run past the array's 256 places.
std::atomic<int> kovcKeptCount{0};

extern "C" {

void kovc_set_ticks(int64_t ticks) { fake::SetTicks(ticks); }
void kovc_advance_ticks(int64_t ticks) { fake::AdvanceTicks(ticks); }
void kovc_set_heap_kb(double kilobytes) { fake::SetHeapInUseKB(kilobytes); }

int kovc_stack_depth(void) {
  int depth = 0;
  // Walks outwards from the innermost activation along ParentProfiler: three nested timers give 3,
  // and a thread with none running gives 0.
  for (kov::Profiler* p = kov::Profiler::CurrentProfiler(kov::PlatformLayer::ThreadId());
       p != nullptr; p = p->ParentProfiler) {
    ++depth;
  }
  return depth;
}

const char* kovc_innermost_name(void) {
  kov::Profiler* p = kov::Profiler::CurrentProfiler(kov::PlatformLayer::ThreadId());
  // The result can be a string literal, so the caller must not free it, unlike the char* results
  // of the other helpers.
  return p != nullptr && p->functionInfo != nullptr ? p->functionInfo->timerName() : "";
}

void kovc_keep_running_activations(void) {
  for (kov::Profiler* p = kov::Profiler::CurrentProfiler(kov::PlatformLayer::ThreadId());
       p != nullptr; p = p->ParentProfiler) {
    // The atomic increment claims a place of its own for each activation, even when several
    // threads call this at once.
    const int index = kovcKeptCount++;
    if (index < 256) kovcKeptActivations[index] = p;
  }
}

int kovc_memory_tracking(void) { return kov::MemoryTracking().load() ? 1 : 0; }
int kovc_secondary_memory_tracking(void) { return kov::SecondaryMemoryTracking().load() ? 1 : 0; }
void kovc_set_secondary_memory_tracking(int on) { kov::SecondaryMemoryTracking().store(on != 0); }
int kovc_memory_tracking_interval(void) { return kov::MemoryTrackingInterval().load(); }

int kovc_event_count(void) {
  // The lock is held for the whole walk, as the event database is shared between threads.
  kov::PlatformLayer::LockDatabase();
  int count = 0;
  for (const kov::UserEvent* event : kov::UserEvent::EventDatabase()) {
    if (event != nullptr) ++count;
  }
  kov::PlatformLayer::UnlockDatabase();
  return count;
}

char* kovc_make_temp_dir(const char* tag) {
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    // std::rand() may repeat a value, so the counter keeps the names made within one process
    // apart.
    const fs::path dir = base / (std::string("kovc-") + tag + "-" + std::to_string(std::rand()) +
                                 "-" + std::to_string(tempCounter++));
    // False means that the directory already exists, perhaps from an earlier run, so the loop
    // draws another name.
    if (fs::create_directory(dir)) return Copy(dir.generic_string());
  }
}

void kovc_remove_tree(const char* path) {
  // The error_code overload reports a failed removal here instead of throwing towards the C
  // caller.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void kovc_set_env(const char* name, const char* value) { kovtest::SetEnv(name, value); }

char* kovc_read_file(const char* path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file gives "", which a caller can tell from the null of a file that did not open.
  return Copy(text.str());
}

char* kovc_header_lines(int count) { return Copy(kovtest::HeaderLines(count)); }

char* kovc_timer_line(const char* name, const char* type, long calls, long childCalls,
                      double exclusive, double inclusive, const char* groupLabel) {
  return Copy(kovtest::TimerLine(name, type, calls, childCalls, exclusive, inclusive, groupLabel));
}

char* kovc_aggregate_line(void) {
  std::string text;
  kov::format::AppendAggregates(&text);
  return Copy(text);
}

char* kovc_event_header_lines(int count) {
  std::string text;
  kov::format::AppendEventHeader(&text, count);
  return Copy(text);
}

char* kovc_event_line(const char* name, long count, double maximum, double minimum, double mean,
                      double sumOfSquares) {
  return Copy(kovtest::EventLine(name, count, maximum, minimum, mean, sumOfSquares));
}

int kovc_file_exists(const char* path) { return fs::exists(path) ? 1 : 0; }

char* kovc_find_file(const char* dir, const char* prefix) {
  std::error_code error;
  // A directory that cannot be opened gives the end iterator at once, so the answer is null, as
  // when no name matches.
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().generic_string();
    // compare stops at the end of a shorter name, so "pro" against the prefix "profile" is merely
    // unequal. An empty prefix matches the first entry.
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return Copy(name);
  }
  return nullptr;
}

int kovc_count_files(const char* dir) {
  std::error_code error;
  int count = 0;
  // Written out because a range-for would advance with the throwing ++. An unopenable directory
  // counts 0, and an error on the way ends the walk with the count so far. Subdirectories count as
  // one entry each and are not entered.
  for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    ++count;
  }
  return count;
}

void kovc_capture_stdout_begin(void) { kovtest::StartCapturingStdout(); }
char* kovc_capture_stdout_end(void) { return Copy(kovtest::StopCapturingStdout()); }
void kovc_capture_stderr_begin(void) { kovtest::StartCapturingStderr(); }
char* kovc_capture_stderr_end(void) { return Copy(kovtest::StopCapturingStderr()); }

}  // extern "C"
