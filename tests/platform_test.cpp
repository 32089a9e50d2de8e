// Tests PlatformLayer over the fake backend: identity, registration faults, database lock, clock,
// and where diagnostics go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <thread>
#include <vector>

#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "platform/diagnostics.h"
#include "test_support.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using kov::PlatformLayer;

constexpr const char* kMutexAbandoned = "The mutex was abandoned\n";
constexpr const char* kTlsSetProblem = "There was a problem setting the thread specific ID\n";
constexpr const char* kCounterProblem =
    "There was a problem with the counter ... should not have happened!!\n";

TEST(Identity, NodeAndContextKeepTheirStartValuesUntilSet) {
  EXPECT_EQ(PlatformLayer::NodeId(), -1);
  EXPECT_EQ(PlatformLayer::ContextId(), 0);
  PlatformLayer::SetNodeId(4);
  EXPECT_EQ(PlatformLayer::NodeId(), 4);
  EXPECT_EQ(PlatformLayer::ContextId(), 0);
  PlatformLayer::SetContextId(2);
  EXPECT_EQ(PlatformLayer::ContextId(), 2);
  EXPECT_EQ(PlatformLayer::NodeId(), 4);
}

// A registration that fails part-way: what the thread is left with and which ids are used.
struct RegistrationFault {
  const char* name;
  void (*inject)();
  void (*clear)();
  const char* line;
  int idsUsedUp;  // by the failed registration
};

const RegistrationFault kRegistrationFaults[] = {
    {"LockWaitFails", [] { fake::FailMutexWaits(1); }, [] { fake::FailMutexWaits(0); },
     kMutexAbandoned, 0},
    {"TlsSetFails", [] { fake::FailTlsSet(true); }, [] { fake::FailTlsSet(false); }, kTlsSetProblem,
     1},
};

class RegistrationFaultTest : public ::testing::TestWithParam<std::tuple<RegistrationFault, bool>> {
};

TEST_P(RegistrationFaultTest, ThreadKeepsItsFormerId) {
  const RegistrationFault& fault = std::get<0>(GetParam());
  const bool registeredBefore = std::get<1>(GetParam());
  PlatformLayer::ThreadId();  // the registry's set-up
  std::thread([&] {
    if (registeredBefore) PlatformLayer::RegisterThread();
    // Registered explicitly or on its first use: either way an id of its own.
    const int former = PlatformLayer::ThreadId();
    EXPECT_GT(former, 0);

    // Where the id counter stands: a probe thread takes the next id.
    int probe = 0;
    std::thread([&] {
      PlatformLayer::RegisterThread();
      probe = PlatformLayer::ThreadId();
    }).join();

    kovtest::StartCapturingStdout();
    fault.inject();
    const int result = PlatformLayer::RegisterThread();
    fault.clear();
    EXPECT_EQ(kovtest::StopCapturingStdout(), fault.line);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(PlatformLayer::ThreadId(), former);

    PlatformLayer::RegisterThread();
    EXPECT_EQ(PlatformLayer::ThreadId(), probe + 1 + fault.idsUsedUp);
  }).join();
  EXPECT_EQ(PlatformLayer::ThreadId(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RegistrationFaultTest,
    ::testing::Combine(::testing::ValuesIn(kRegistrationFaults), ::testing::Bool()),
    [](const ::testing::TestParamInfo<RegistrationFaultTest::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "AfterRegistering" : "Unregistered");
    });

TEST(DatabaseLock, FailedWaitIsReportedAndTheLockStaysUsable) {
  kovtest::StartCapturingStdout();
  fake::FailMutexWaits(1);
  const int locked = PlatformLayer::LockDatabase();
  const int unlocked = PlatformLayer::UnlockDatabase();
  const std::string output = kovtest::StopCapturingStdout();
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(unlocked, 1);
  EXPECT_EQ(output, kMutexAbandoned);

  // The failed attempt left nothing held: another thread takes and gives back the lock.
  int otherLocked = -1;
  int otherUnlocked = -1;
  std::thread([&] {
    otherLocked = PlatformLayer::LockDatabase();
    otherUnlocked = PlatformLayer::UnlockDatabase();
  }).join();
  EXPECT_EQ(otherLocked, 1);
  EXPECT_EQ(otherUnlocked, 1);
}

TEST(DatabaseLock, TakerGoesOnWithItsWorkAfterAFailedWait) {
  kovtest::StartCapturingStdout();
  fake::FailMutexWaits(1);
  const kov::FunctionInfo timer("RegisteredWithoutTheLock", " ", 0xffffffffu, "G", true, 0);
  EXPECT_EQ(kovtest::StopCapturingStdout(), kMutexAbandoned);
  const auto& database = kov::FunctionInfo::FunctionDatabase();
  EXPECT_NE(std::find(database.begin(), database.end(), &timer), database.end());
  EXPECT_EQ(PlatformLayer::LockDatabase(), 1);
  EXPECT_EQ(PlatformLayer::UnlockDatabase(), 1);
}

TEST(DatabaseLock, ExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr long kRounds = 20000;
  long shared = 0;  // guarded by the database lock alone
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared] {
      for (long i = 0; i < kRounds; ++i) {
        PlatformLayer::LockDatabase();
        const long seen = shared;
        shared = seen + 1;
        PlatformLayer::UnlockDatabase();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared, kThreads * kRounds);
}

// Readings after the set-up reading; the fake counter runs at 1,000,000 ticks per second,
// so a reading is the tick count itself.
class ClockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PlatformLayer::CurrentTime(0); }
};

TEST_F(ClockTest, ReadingDoesNotDependOnTheThreadId) {
  fake::SetTicks(424242);
  EXPECT_EQ(PlatformLayer::CurrentTime(0), 424242.0);
  EXPECT_EQ(PlatformLayer::CurrentTime(5), 424242.0);
  double otherThread = 0.0;
  std::thread([&] { otherThread = PlatformLayer::CurrentTime(7); }).join();
  EXPECT_EQ(otherThread, 424242.0);
}

TEST_F(ClockTest, FailingQueryAnswersMinusOneWithTheProblemLine) {
  kovtest::StartCapturingStdout();
  fake::FailCounterReads(2);
  const double first = PlatformLayer::CurrentTime(0);
  const double second = PlatformLayer::CurrentTime(0);
  fake::SetTicks(2500000);
  const double recovered = PlatformLayer::CurrentTime(0);
  EXPECT_EQ(kovtest::StopCapturingStdout(), std::string(kCounterProblem) + kCounterProblem);
  EXPECT_EQ(first, -1.0);
  EXPECT_EQ(second, -1.0);
  EXPECT_EQ(recovered, 2500000.0);
}

// The values of KOV_DIAGNOSTICS; anything not spelled exactly keeps standard output.
TEST(Diagnostics, TargetNamedBySetting) {
  using kov::detail::DiagnosticsTarget;
  const struct {
    const char* setting;
    DiagnosticsTarget target;
  } kCases[] = {
      {nullptr, DiagnosticsTarget::kStdout},  {"stdout", DiagnosticsTarget::kStdout},
      {"stderr", DiagnosticsTarget::kStderr}, {"off", DiagnosticsTarget::kOff},
      {"", DiagnosticsTarget::kStdout},       {"STDERR", DiagnosticsTarget::kStdout},
      {"off ", DiagnosticsTarget::kStdout},   {"2", DiagnosticsTarget::kStdout},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(kov::detail::DiagnosticsTargetFor(c.setting), c.target)
        << (c.setting != nullptr ? c.setting : "(unset)");
  }
}

// A line that cannot be written (standard output closed or full) neither throws into a
// program that asked its stream for exceptions nor leaves that stream failed.
TEST(Diagnostics, AFailedLineLeavesTheProgramsStreamAsItWas) {
  struct Refusing : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
  } refusing;
  std::streambuf* const saved = std::cout.rdbuf(&refusing);
  std::cout.exceptions(std::ios::badbit | std::ios::failbit);
  EXPECT_NO_THROW(kov::detail::WriteLine("a line nobody reads"));
  const std::ios::iostate state = std::cout.rdstate();
  const std::ios::iostate mask = std::cout.exceptions();
  std::cout.exceptions(std::ios::goodbit);
  std::cout.rdbuf(saved);
  EXPECT_EQ(state, std::ios::goodbit);
  EXPECT_EQ(mask, std::ios::badbit | std::ios::failbit);
}

// The same for the C stream under it: a program that checks ferror(stdout) at its end (as
// careful C programs do) finds its own writes' errors only.
TEST(Diagnostics, AFailedLineLeavesTheCStreamsErrorFlagAsItWas) {
#if defined(__linux__)
  std::fflush(stdout);
  const int saved = dup(1);
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(saved, 0);
  ASSERT_GE(full, 0);
  dup2(full, 1);
  close(full);
  kov::detail::WriteLine("a line the disk has no room for");
  const bool failed = std::ferror(stdout) != 0;
  std::clearerr(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_FALSE(failed);
#else
  GTEST_SKIP() << "needs /dev/full";
#endif
}

}  // namespace
