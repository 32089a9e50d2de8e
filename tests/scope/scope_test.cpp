// Unit: the scope macros (kov/scope.h for C++, kov/prof_scope.h for C), built once enabled
// and once with KOV_DISABLE defined.
#include "kov/scope.h"

#include <gtest/gtest.h>

#include <string>

#include "c_sites.h"
#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_group.h"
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

}  // namespace
