// Tests the timer stack: Profiler start and stop, inclusive and exclusive accounting.
#include "kov/profiler.h"

#include <gtest/gtest.h>

#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "test_support.h"

namespace {

using kov::FunctionInfo;
using kov::Profiler;

TEST(ProfilerTest, NestedActivationsChargeParentAndChild) {
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir("PROFILEDIR", dir.path().c_str());
  kovtest::StartCapturingStdout();
  FunctionInfo a("A", " ", 0xffffffffu, "G", true, 0);
  FunctionInfo b("B", " ", 0xffffffffu, "G", true, 0);
  fake::SetTicks(1000);
  {
    Profiler outer(&a, 0xffffffffu, false, 0);
    {
      Profiler inner(&b, 0xffffffffu, false, 0);
      fake::AdvanceTicks(100);
    }
    fake::AdvanceTicks(200);
  }
  kovtest::StopCapturingStdout();
  EXPECT_EQ(a.callCount(0), 1);
  EXPECT_EQ(a.childCallCount(0), 1);
  EXPECT_DOUBLE_EQ(a.exclusiveTime(0), 200.0);
  EXPECT_DOUBLE_EQ(a.inclusiveTime(0), 300.0);
  EXPECT_EQ(b.callCount(0), 1);
  EXPECT_DOUBLE_EQ(b.exclusiveTime(0), 100.0);
  EXPECT_DOUBLE_EQ(b.inclusiveTime(0), 100.0);
}

}  // namespace
