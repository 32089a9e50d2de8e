// Unit: the scope macros (kov/scope.h for C++, kov/prof_scope.h for C), built once enabled
// and once with KOV_DISABLE defined.
#include "kov/scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "c_sites.h"
#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_group.h"
#include "kov/profiler.h"
#include "test_support.h"

// Outside any namespace, so that the signature the compiler gives is the plain one.
int ScopedTwice(int x) {
  KOV_FUNCTION();
  fake::AdvanceTicks(4);
  return 2 * x;
}

int ScopedOuter(int x) {
  KOV_SCOPE("outer", "int (int)", kov::KOV_USER1, "KOV_USER1");
  fake::AdvanceTicks(5);
  const int y = ScopedTwice(x);
  {
    // Two sites in one block: each must get names of its own to compile at all.
    KOV_SCOPE("first block", "{}", kov::KOV_USER2, "KOV_USER2");
    KOV_SCOPE("second block", "{}", kov::KOV_USER2, "KOV_USER2");
    fake::AdvanceTicks(2);
  }
  return y;
}

namespace {

using kovtest::TimerLine;

// Every case runs in a fresh process, so the timers it registers are the only ones.
class ScopeMacros : public ::testing::Test {
 protected:
  std::string ProfileFile() const { return dir.File("profile.-1.0.0"); }

  // Enabled: the thread's profile file is exactly `timers`. Disabled: no timer was ever
  // registered and nothing was written.
  void ExpectProfile(int count, const std::string& timers) {
#ifdef KOV_DISABLE
    (void)count;
    (void)timers;
    EXPECT_EQ(kov::FunctionInfo::RegistrationCount(), 0);
    EXPECT_TRUE(kov::FunctionInfo::FunctionDatabase().empty());
    EXPECT_FALSE(kovtest::FileExists(ProfileFile()));
#else
    EXPECT_EQ(kov::FunctionInfo::RegistrationCount(), count);
    EXPECT_EQ(kovtest::ReadFile(ProfileFile()),
              kovtest::HeaderLines(count) + timers + "0 aggregates\n");
#endif
  }

  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir{"PROFILEDIR", dir.path().c_str()};
};

TEST_F(ScopeMacros, FunctionTimerIsNamedAfterTheSignatureAndBuiltOnce) {
  int sum = 0;
  for (int i = 1; i <= 3; ++i) sum += ScopedTwice(i);
  EXPECT_EQ(sum, 12);
  ExpectProfile(1, TimerLine("int ScopedTwice(int)", " ", 3, 0, 12, 12, "KOV_DEFAULT"));
}

TEST_F(ScopeMacros, NestedScopesChargeTheirParents) {
  EXPECT_EQ(ScopedOuter(5), 10);
  ExpectProfile(4, TimerLine("outer", "int (int)", 1, 2, 5, 11, "KOV_USER1") +
                       TimerLine("int ScopedTwice(int)", " ", 1, 0, 4, 4, "KOV_DEFAULT") +
                       TimerLine("first block", "{}", 1, 1, 0, 2, "KOV_USER2") +
                       TimerLine("second block", "{}", 1, 0, 2, 2, "KOV_USER2"));
}

TEST_F(ScopeMacros, ScopeFollowsTheGroupMask) {
  kov::PlatformLayer::GroupOff(kov::KOV_USER2);
  EXPECT_EQ(ScopedOuter(1), 2);
  // The switched-off blocks still register but count nothing; their time stays with outer.
  ExpectProfile(4, TimerLine("outer", "int (int)", 1, 1, 7, 11, "KOV_USER1") +
                       TimerLine("int ScopedTwice(int)", " ", 1, 0, 4, 4, "KOV_DEFAULT") +
                       TimerLine("first block", "{}", 0, 0, 0, 0, "KOV_USER2") +
                       TimerLine("second block", "{}", 0, 0, 0, 0, "KOV_USER2"));
}

TEST_F(ScopeMacros, CSitesCreateOneTimerEach) {
  EXPECT_EQ(kov_scope_c_square(3), 9);
  EXPECT_EQ(kov_scope_c_square(4), 16);
  EXPECT_EQ(kov_scope_c_named(1), 2);
  ExpectProfile(2, TimerLine("c square", "int (int)", 2, 0, 0, 0, "KOV_USER") +
                       TimerLine("kov_scope_c_named", " ", 1, 0, 0, 0, "KOV_DEFAULT"));
}

// A thread pool's first pass: every thread reaches the site's empty slot at once, and the
// site still gets exactly one timer.
TEST_F(ScopeMacros, OnePoolPassOfManyThreadsCreatesOneTimer) {
  constexpr int kThreads = 64;
  std::atomic<int> ready{0};
  std::vector<int> results(kThreads, 0);
  std::vector<std::thread> pool;
  // Set up before any worker exists: the main thread keeps id 0 (the pool gets 1 to 64),
  // and the clock has made its announcement.
  kov::PlatformLayer::ThreadId();
  kovtest::StartCapturingStdout();
  kov::PlatformLayer::CurrentTime(0);
  kovtest::StopCapturingStdout();
  kovtest::StartCapturingStdout();
  for (int i = 0; i < kThreads; ++i) {
    pool.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      results[i] = kov_scope_c_pool_pass(i);
    });
  }
  for (std::thread& thread : pool) thread.join();
  // No overlap message: each thread timed its own activation on its own slot.
  EXPECT_EQ(kovtest::StopCapturingStdout(), "");
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], i + 1);
  const std::string line = TimerLine("c pool pass", "int (int)", 1, 0, 0, 0, "KOV_USER");
  for (int t = 1; t <= kThreads; ++t) {
#ifdef KOV_DISABLE
    EXPECT_FALSE(kovtest::FileExists(dir.File("profile.-1.0." + std::to_string(t))));
#else
    EXPECT_EQ(kovtest::ReadFile(dir.File("profile.-1.0." + std::to_string(t))),
              kovtest::HeaderLines(1) + line + "0 aggregates\n")
        << "thread " << t;
#endif
  }
#ifdef KOV_DISABLE
  EXPECT_EQ(kov::FunctionInfo::RegistrationCount(), 0);
#else
  EXPECT_EQ(kov::FunctionInfo::RegistrationCount(), 1);
#endif
}

TEST_F(ScopeMacros, SetUpMacrosApplyTheOptionAndTheNode) {
  char program[] = "prog", option[] = "--profile", list[] = "1", other[] = "-v";
  char* given[] = {program, option, list, other, nullptr};
  int argc = 4;
  char** argv = given;
  kov_scope_c_set_up(&argc, &argv, 5);
#ifdef KOV_DISABLE
  EXPECT_EQ(argc, 4);
  EXPECT_EQ(argv, given);
  EXPECT_EQ(kov::PlatformLayer::GroupMask().load(), 0xffffffffu);
  EXPECT_EQ(kov::PlatformLayer::NodeId(), -1);
#else
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[0], "prog");
  EXPECT_STREQ(argv[1], "-v");
  EXPECT_EQ(argv[2], nullptr);
  std::free(argv);
  EXPECT_EQ(kov::PlatformLayer::GroupMask().load(), kov::KOV_USER1);
  EXPECT_EQ(kov::PlatformLayer::NodeId(), 5);
#endif
  // The same macros from C++.
  argc = 4;
  argv = given;
  KOV_INIT(argc, argv);
  KOV_SET_NODE(6);
#ifdef KOV_DISABLE
  EXPECT_EQ(argc, 4);
  EXPECT_EQ(kov::PlatformLayer::NodeId(), -1);
#else
  EXPECT_EQ(argc, 2);
  std::free(argv);
  EXPECT_EQ(kov::PlatformLayer::NodeId(), 6);
#endif
  kov::PlatformLayer::GroupMask() = 0xffffffffu;
}

#ifdef KOV_SCOPE_C_HAS_SCOPED_TIMERS
// Every way out of a scoped block stops its timer: the early return from inside the loop
// stops the step and the function, so the outermost end writes the file each time.
TEST_F(ScopeMacros, ScopedCTimersStopOnEveryWayOut) {
  const int values[] = {4, 7, 9};
  EXPECT_EQ(kov_scope_c_find(values, 3, 9), 2);
  EXPECT_EQ(kov_scope_c_find(values, 3, 4), 0);
  EXPECT_EQ(kov_scope_c_find(values, 3, 5), -1);
  EXPECT_EQ(kov::Profiler::CurrentProfiler(0), nullptr);
  ExpectProfile(2, TimerLine("kov_scope_c_find", " ", 3, 7, 0, 0, "KOV_DEFAULT") +
                       TimerLine("c find step", "{}", 7, 0, 0, 0, "KOV_USER2"));
}
#endif

}  // namespace
