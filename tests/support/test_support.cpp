/*
 * Gives tests temporary directories, environment changes, file reads, captured output and expected
 * profile lines. TempDir and ScopedEnv act in their constructors and undo it in their destructors,
 * so a test cleans up even when it leaves early. The line helpers pass their arguments to the
 * format module, so expected text follows the format itself. The environment and the captured
 * streams belong to the whole process, so a change made here reaches every thread.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "format/profile_format.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kovtest {
namespace {
std::atomic<int> tempCounter{0};

long ProcessNumber() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

TempDir::TempDir() {
  namespace fs = std::filesystem;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "kov";
  // No test is current outside a running test, and the name then stays "kov".
  if (info != nullptr) name += std::string("-") + info->test_suite_name() + "-" + info->name();
  for (char& c : name) {
    // Parameterized test names contain '/', which would split the path: "A/B" becomes "A_B". The
    // cast matters because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  }
  // Tests of one name run in several programs at once (a table of builds, ctest -j): the
  // process id keeps their directories apart, and a name taken meanwhile is passed over.
  fs::path base = fs::temp_directory_path();
  fs::path dir;
  for (int attempt = 0;; ++attempt) {
    dir = base / (name + "-" + std::to_string(ProcessNumber()) + "-" + std::to_string(std::rand()) +
                  "-" + std::to_string(tempCounter++));
    std::error_code failure;
    if (fs::create_directory(dir, failure)) break;
    // A taken name and a real error both come here and are retried. Attempts 0 to 100 may fail,
    // and a failure at attempt 101 throws, so an unwritable base directory cannot loop forever.
    if (attempt > 100) throw fs::filesystem_error("cannot make a test directory", dir, failure);
  }
  path_ = dir.generic_string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
  if (value != nullptr && *value == '\0') {
    // _putenv_s with "" unsets; an empty value needs the plain form.
    std::string entry = std::string(name) + "=";
    static std::string keep;  // _putenv keeps the pointer
    keep = entry;
    _putenv(keep.c_str());
  }
#else
  if (value != nullptr) {
    // The 1 makes setenv replace a value that is already set.
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  // Copied before SetEnv runs, because changing the environment may invalidate the pointer from
  // getenv. had_ keeps a variable that was set but empty apart from one that was unset.
  if (had_) old_ = old;
  SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_.c_str(), had_ ? old_.c_str() : nullptr); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void StartCapturingStdout() {
  // Sends out text buffered earlier, which would otherwise land in the capture.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
}
std::string StopCapturingStdout() {
  // Pushes out what stdio still buffers, so that the captured text is complete.
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}
void StartCapturingStderr() {
  std::fflush(stderr);
  ::testing::internal::CaptureStderr();
}
std::string StopCapturingStderr() {
  std::fflush(stderr);
  return ::testing::internal::GetCapturedStderr();
}

std::string HeaderLines(int count) {
  std::string text;
  kov::format::AppendHeader(&text, count);
  return text;
}

std::string TimerLine(const std::string& name, const std::string& type, long calls, long childCalls,
                      double exclusive, double inclusive, const std::string& groupLabel) {
  std::string text;
  kov::format::AppendTimerLine(
      &text, {name, type, calls, childCalls, exclusive, inclusive, groupLabel, 0});
  return text;
}

std::string EventLine(const std::string& name, long count, double maximum, double minimum,
                      double mean, double sumOfSquares) {
  std::string text;
  kov::format::AppendEventLine(&text, {name, count, maximum, minimum, mean, sumOfSquares, 0});
  return text;
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace kovtest
