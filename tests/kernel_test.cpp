// Tests the real OS backend of this platform against the contract of kernel.h.
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#endif

#include "test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/virtual_counter.h"
#endif
#if !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
#include <x86intrin.h>
#endif

namespace {

namespace kernel = kov::kernel;

// Mutexes are never freed (the contract has no call for it), so the tests keep theirs in
// static storage.

TEST(KernelTls, ValuesArePerThread) {
  const kernel::TlsKey key = kernel::TlsAlloc();
  EXPECT_EQ(kernel::TlsGetValue(key), nullptr);
  int mainValue = 0;
  int workerValue = 0;
  ASSERT_TRUE(kernel::TlsSetValue(key, &mainValue));

  void* workerBefore = &mainValue;
  void* workerAfter = nullptr;
  std::thread([&] {
    workerBefore = kernel::TlsGetValue(key);
    EXPECT_TRUE(kernel::TlsSetValue(key, &workerValue));
    workerAfter = kernel::TlsGetValue(key);
  }).join();
  EXPECT_EQ(workerBefore, nullptr);
  EXPECT_EQ(workerAfter, &workerValue);
  EXPECT_EQ(kernel::TlsGetValue(key), &mainValue);

  ASSERT_TRUE(kernel::TlsSetValue(key, nullptr));
  EXPECT_EQ(kernel::TlsGetValue(key), nullptr);
}

TEST(KernelTls, ManyKeysAreDistinct) {
  constexpr int kKeys = 40;
  std::vector<kernel::TlsKey> keys;
  std::vector<int> values(kKeys);
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back(kernel::TlsAlloc());
    ASSERT_TRUE(kernel::TlsSetValue(keys.back(), &values[i]));
  }
  for (int i = 0; i < kKeys; ++i) EXPECT_EQ(kernel::TlsGetValue(keys[i]), &values[i]) << i;
  int unsetInWorker = 0;
  std::thread([&] {
    for (kernel::TlsKey key : keys) unsetInWorker += kernel::TlsGetValue(key) == nullptr;
  }).join();
  EXPECT_EQ(unsetInWorker, kKeys);
}

TEST(KernelMutex, WaitAnswersZeroAndExcludesOtherThreads) {
  static const kernel::Mutex mutex = kernel::MutexCreate();
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(kernel::MutexWait(mutex), 0);
  std::atomic<bool> released{false};
  std::atomic<bool> releasedWhenTaken{false};
  int otherWait = -1;
  std::thread other([&] {
    otherWait = kernel::MutexWait(mutex);
    releasedWhenTaken = released.load();
    kernel::MutexRelease(mutex);
  });
  // Time for the other thread to reach its wait; it must not get past it meanwhile.
  kernel::SleepMilliseconds(50);
  released = true;
  kernel::MutexRelease(mutex);
  other.join();
  EXPECT_EQ(otherWait, 0);
  EXPECT_TRUE(releasedWhenTaken);
}

TEST(KernelMutex, ReleaseByANonOwnerIsHarmless) {
  static const kernel::Mutex mutex = kernel::MutexCreate();
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(kernel::MutexWait(mutex), 0);
  std::thread([] { kernel::MutexRelease(mutex); }).join();
  std::atomic<bool> released{false};
  std::atomic<bool> releasedWhenTaken{false};
  std::thread other([&] {
    kernel::MutexWait(mutex);
    releasedWhenTaken = released.load();
    kernel::MutexRelease(mutex);
  });
  kernel::SleepMilliseconds(50);
  released = true;
  kernel::MutexRelease(mutex);
  other.join();
  EXPECT_TRUE(releasedWhenTaken);
}

TEST(KernelMutex, GuardsACounterAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr long kRounds = 2000;  // contended waits are slow under wine
  static const kernel::Mutex mutex = kernel::MutexCreate();
  ASSERT_NE(mutex, nullptr);
  long shared = 0;
  std::atomic<int> failedWaits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (long i = 0; i < kRounds; ++i) {
        if (kernel::MutexWait(mutex) != 0) ++failedWaits;
        const long seen = shared;
        shared = seen + 1;
        kernel::MutexRelease(mutex);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failedWaits.load(), 0);
  EXPECT_EQ(shared, kThreads * kRounds);
}

TEST(KernelMutex, NullMutexWaitFails) {
  EXPECT_NE(kernel::MutexWait(nullptr), 0);
  kernel::MutexRelease(nullptr);  // harmless
}

#ifndef _WIN32
TEST(KernelMutex, ASecondWaitByTheOwnerFailsInsteadOfDeadlocking) {
  static const kernel::Mutex mutex = kernel::MutexCreate();
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(kernel::MutexWait(mutex), 0);
  EXPECT_NE(kernel::MutexWait(mutex), 0);
  kernel::MutexRelease(mutex);
  int otherWait = -1;
  std::thread([&] {
    otherWait = kernel::MutexWait(mutex);
    kernel::MutexRelease(mutex);
  }).join();
  EXPECT_EQ(otherWait, 0);  // one release freed it
}

// The forking thread holds a lock across a fork, as the library's fork handlers do: it
// releases it on both sides, and either process may take it again at once.
kernel::Mutex forkLock = nullptr;
std::atomic<int> preparedIn{0};
void TakeForkLock() {
  if (kernel::MutexWait(forkLock) == 0) preparedIn = 1;
}
void ReleaseForkLock() { kernel::MutexRelease(forkLock); }

TEST(KernelFork, ALockHeldAcrossAForkIsFreeOnBothSides) {
  forkLock = kernel::MutexCreate();
  ASSERT_NE(forkLock, nullptr);
  ASSERT_TRUE(kernel::ForkHandlers(&TakeForkLock, &ReleaseForkLock, &ReleaseForkLock));
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(10);  // a lock left held hangs the wait below: the child dies of the alarm
    const bool taken = kernel::MutexWait(forkLock) == 0;
    kernel::MutexRelease(forkLock);
    std::_Exit(taken && preparedIn == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(kernel::MutexWait(forkLock), 0);
  kernel::MutexRelease(forkLock);
}
#else
TEST(KernelFork, ThereIsNoForkToWatch) {
  EXPECT_FALSE(kernel::ForkHandlers([] {}, [] {}, [] {}));
}
#endif

TEST(KernelCounter, FrequencyIsPositiveAndReadingsNeverGoBack) {
  std::int64_t frequency = 0;
  ASSERT_TRUE(kernel::CounterFrequency(&frequency));
  EXPECT_GT(frequency, 0);
  std::int64_t previous = 0;
  ASSERT_TRUE(kernel::CounterRead(&previous));
  for (int i = 0; i < 100000; ++i) {
    std::int64_t now = 0;
    ASSERT_TRUE(kernel::CounterRead(&now));
    ASSERT_GE(now, previous) << "reading " << i;
    previous = now;
  }
}

TEST(KernelCounter, FrequencyMatchesTheSteadyClock) {
  std::int64_t frequency = 0;
  ASSERT_TRUE(kernel::CounterFrequency(&frequency));
  std::int64_t startTicks = 0;
  std::int64_t stopTicks = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(kernel::CounterRead(&startTicks));
  kernel::SleepMilliseconds(200);
  ASSERT_TRUE(kernel::CounterRead(&stopTicks));
  const auto stop = std::chrono::steady_clock::now();
  const double counterSeconds =
      static_cast<double>(stopTicks - startTicks) / static_cast<double>(frequency);
  const double steadySeconds = std::chrono::duration<double>(stop - start).count();
  // The same interval seen by two clocks: a wrong frequency shows as a wrong ratio.
  EXPECT_NEAR(counterSeconds / steadySeconds, 1.0, 0.1);
}

// A thread the program never named has no name of its own (it carries the program's); one
// named through the OS reports that name, cut to the buffer.
TEST(KernelThreadName, OnlyANameTheProgramSetIsReported) {
  char name[64] = {};
  bool unnamed = true;
  std::thread([&] { unnamed = !kernel::ThreadName(name, sizeof name); }).join();
  EXPECT_TRUE(unnamed) << name;
#ifdef __linux__
  bool found = false;
  char cut[4] = {};
  std::thread([&] {
    pthread_setname_np(pthread_self(), "decoder");
    found = kernel::ThreadName(name, sizeof name);
    kernel::ThreadName(cut, sizeof cut);
  }).join();
  EXPECT_TRUE(found);
  EXPECT_STREQ(name, "decoder");
  EXPECT_STREQ(cut, "dec");
#endif
}

#ifndef _WIN32
// Which source the counter reads on Linux, told by reading each source around it: a
// reading of the source under test lies between the two reference readings.
std::int64_t MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct CounterSourceCase {
  const char* label;
  const char* kovClock;         // the KOV_CLOCK setting, null for none
  std::int64_t (*reference)();  // reads the source the counter should read
  std::int64_t (*frequency)();  // its ticks per second, null where it is measured
};

void PrintTo(const CounterSourceCase& source, std::ostream* out) { *out << source.label; }

std::int64_t Nanoseconds() { return 1000000000; }

#if defined(__x86_64__) || defined(__i386__)
std::int64_t TscNow() { return static_cast<std::int64_t>(__rdtsc()); }
#endif

const CounterSourceCase kCounterSources[] = {
    {"MonotonicWhenForced", "monotonic", MonotonicNow, Nanoseconds},
#if KOV_HAVE_VIRTUAL_COUNTER
    {"VirtualCounterByDefault", nullptr, kernel::ReadVirtualCounter,
     kernel::VirtualCounterFrequency},
#elif defined(__x86_64__) || defined(__i386__)
    {"TscWhenForced", "tsc", TscNow, nullptr},
#endif
};

class KernelCounterSource : public ::testing::TestWithParam<CounterSourceCase> {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("KOV_CLOCK");
    hadSetting_ = saved != nullptr;
    if (hadSetting_) saved_ = saved;
    if (GetParam().kovClock != nullptr) {
      setenv("KOV_CLOCK", GetParam().kovClock, 1);
    } else {
      unsetenv("KOV_CLOCK");
    }
  }
  void TearDown() override {
    if (hadSetting_) {
      setenv("KOV_CLOCK", saved_.c_str(), 1);
    } else {
      unsetenv("KOV_CLOCK");
    }
    std::int64_t frequency = 0;
    kernel::CounterFrequency(&frequency);  // the source chosen without the test's setting
  }

 private:
  bool hadSetting_ = false;
  std::string saved_;
};

TEST_P(KernelCounterSource, ReadsTheChosenSource) {
  std::int64_t frequency = 0;
  ASSERT_TRUE(kernel::CounterFrequency(&frequency));
  if (GetParam().frequency != nullptr) {
    EXPECT_EQ(frequency, GetParam().frequency());
  }
  EXPECT_GT(frequency, 0);
  const std::int64_t before = GetParam().reference();
  std::int64_t ticks = 0;
  ASSERT_TRUE(kernel::CounterRead(&ticks));
  const std::int64_t after = GetParam().reference();
  EXPECT_LE(before, ticks);
  EXPECT_LE(ticks, after);
}

INSTANTIATE_TEST_SUITE_P(Sources, KernelCounterSource, ::testing::ValuesIn(kCounterSources),
                         [](const ::testing::TestParamInfo<CounterSourceCase>& info) {
                           return std::string(info.param.label);
                         });
#endif

TEST(KernelTimeOfDay, AgreesWithTheCRunTime) {
  const std::time_t before = std::time(nullptr);
  std::int32_t seconds = 0;
  std::uint16_t milliseconds = 1000;
  kernel::TimeOfDay(&seconds, &milliseconds);
  const std::time_t after = std::time(nullptr);
  // time() may read a coarser clock, so allow it a second either way.
  EXPECT_GE(seconds, static_cast<std::int64_t>(before) - 1);
  EXPECT_LE(seconds, static_cast<std::int64_t>(after) + 1);
  EXPECT_LT(milliseconds, 1000);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// A rename moves the file to its final name, replacing a file already there.
struct RenameCase {
  const char* label;
  const char* existingTarget;  // null: the final name is new
};

class KernelRename : public ::testing::TestWithParam<RenameCase> {};

TEST_P(KernelRename, MovesTheFileToItsFinalName) {
  kovtest::TempDir dir;
  const std::string from = dir.File("temp.0.0.0");
  const std::string to = dir.File("profile.0.0.0");
  WriteText(from, "new text\n");
  if (GetParam().existingTarget != nullptr) WriteText(to, GetParam().existingTarget);
  EXPECT_EQ(kernel::RenameReplace(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(kovtest::ReadFile(to), "new text\n");
  EXPECT_FALSE(kovtest::FileExists(from));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, KernelRename,
    ::testing::Values(RenameCase{"ReplacesAnExistingTarget", "old text that is longer\n"},
                      RenameCase{"MovesToANewName", nullptr}),
    [](const ::testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.label); });

TEST(KernelRenameFailure, MissingSourceIsReportedAsAnErrno) {
  kovtest::TempDir dir;
  const std::string from = dir.File("absent");
  const std::string to = dir.File("target");
  EXPECT_EQ(kernel::RenameReplace(from.c_str(), to.c_str()), ENOENT);
  EXPECT_FALSE(kovtest::FileExists(to));
}

// A created file starts empty, whatever was there, and holds what was written once closed.
TEST(KernelFiles, WrittenTextIsThereAfterTheClose) {
  kovtest::TempDir dir;
  const std::string path = dir.File("profile.0.0.0");
  WriteText(path, "previous text that is longer\n");
  std::FILE* file = nullptr;
  ASSERT_EQ(kernel::FileCreate(path.c_str(), &file), 0);
  ASSERT_NE(file, nullptr);
  std::fputs("new\n", file);
  EXPECT_EQ(kernel::FileClose(file), 0);
  EXPECT_EQ(kovtest::ReadFile(path), "new\n");
}

TEST(KernelFiles, CreationInAMissingDirectoryIsReportedAsAnErrno) {
  kovtest::TempDir dir;
  const std::string path = dir.File("missing/profile.0.0.0");
  std::FILE* file = stdout;
  EXPECT_EQ(kernel::FileCreate(path.c_str(), &file), ENOENT);
  EXPECT_EQ(file, nullptr);
}

// What does not fit on a full device is lost, and the close says so: whether the last text
// goes out at the close itself or a full buffer already failed on the way.
TEST(KernelFiles, TextLostOnAFullDeviceIsReportedAsENOSPC) {
  if (!kovtest::FileExists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  for (const std::size_t size : {std::size_t{10}, std::size_t{1} << 16}) {
    SCOPED_TRACE(size);
    std::FILE* file = nullptr;
    ASSERT_EQ(kernel::FileCreate("/dev/full", &file), 0);
    std::fputs(std::string(size, 'x').c_str(), file);
    EXPECT_EQ(kernel::FileClose(file), ENOSPC);
  }
}

TEST(KernelProcess, IdIsTheSameOnEveryThread) {
  const std::uint32_t id = kernel::ProcessId();
  std::uint32_t onWorker = 0;
  std::thread([&] { onWorker = kernel::ProcessId(); }).join();
  EXPECT_EQ(onWorker, id);
}

// What a started routine saw: its argument and the starting thread's thread-local value.
struct Probe {
  kernel::TlsKey key;
  std::atomic<int> runs{0};
  std::atomic<bool> sawStarterValue{true};
};

void ProbeRoutine(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  probe->sawStarterValue = kernel::TlsGetValue(probe->key) != nullptr;
  ++probe->runs;
}

TEST(KernelThreads, RoutineRunsOnItsOwnThreadWithItsArgument) {
  Probe probe;
  probe.key = kernel::TlsAlloc();
  ASSERT_TRUE(kernel::TlsSetValue(probe.key, &probe));
  const kernel::Thread thread = kernel::ThreadStart(ProbeRoutine, &probe);
  ASSERT_NE(thread, nullptr);
  kernel::ThreadWait(thread);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_FALSE(probe.sawStarterValue.load());
}

TEST(KernelThreads, WaitingOnAnEndedThreadReturns) {
  Probe probe;
  probe.key = kernel::TlsAlloc();
  const kernel::Thread thread = kernel::ThreadStart(ProbeRoutine, &probe);
  ASSERT_NE(thread, nullptr);
  while (probe.runs.load() == 0) kernel::SleepMilliseconds(1);
  kernel::SleepMilliseconds(50);  // time for the thread to finish ending
  kernel::ThreadWait(thread);
  EXPECT_EQ(probe.runs.load(), 1);
  kernel::ThreadWait(nullptr);  // returns at once
}

TEST(KernelHeap, FigureIsNeverNegative) { EXPECT_GE(kernel::HeapInUseKB(), 0.0); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  // the sanitizer's allocator, which the figure does not see
#else
constexpr bool kOwnAllocator = false;
#endif

TEST(KernelHeap, GrowsWhileALargeBlockIsHeld) {
  if (kOwnAllocator || kernel::HeapInUseKB() == 0.0) {
    GTEST_SKIP() << "the heap figure is not measured in this build";
  }
  constexpr std::size_t kBytes = 64u << 20;
  const double before = kernel::HeapInUseKB();
  void* block = std::malloc(kBytes);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kBytes);
  const double held = kernel::HeapInUseKB();
  std::free(block);
  EXPECT_GE(held - before, 0.9 * static_cast<double>(kBytes / 1024));
}

}  // namespace
