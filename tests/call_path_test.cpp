// Tests the per-thread calling-context tree and the call-path file written beside a profile.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/thread_state.h"
#include "fake_kernel.h"
#include "format/callpath_format.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"
#include "test_support.h"
#include "timer_fixtures.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;

constexpr kov::ProfileGroup kAll = 0xffffffffu;

const auto& Timer = kovtest::LastingTimer;

// One node as read back from a call-path file: its path of names and its values.
struct ReadNode {
  std::string path;
  long long calls;
  double inclusive;
  double exclusive;
  double minimum;
  double maximum;
  bool operator==(const ReadNode& o) const {
    return path == o.path && calls == o.calls && inclusive == o.inclusive &&
           exclusive == o.exclusive && minimum == o.minimum && maximum == o.maximum;
  }
};

std::ostream& operator<<(std::ostream& out, const ReadNode& n) {
  return out << n.path << " " << n.calls << " " << n.inclusive << " " << n.exclusive << " "
             << n.minimum << " " << n.maximum;
}

std::vector<ReadNode> ReadCallPaths(const std::string& path) {
  std::vector<ReadNode> nodes;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return nodes;
  kov::format::CallPathReader reader(file);
  kov::format::CallPathNode node;
  while (reader.Next(&node)) {
    std::string name(node.name);
    if (node.parent >= 0) name = nodes[static_cast<std::size_t>(node.parent)].path + ";" + name;
    nodes.push_back(ReadNode{name, static_cast<long long>(node.calls), node.inclusive,
                             node.exclusive, node.minInclusive, node.maxInclusive});
  }
  EXPECT_FALSE(reader.failed()) << reader.error();
  std::fclose(file);
  return nodes;
}

class CallPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovtest::QuietClock(1000);
    PlatformLayer::SetCallPaths(true);
  }
  std::string CallPathFile() const { return dir.File("callpath.-1.0.0"); }

  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir{"PROFILEDIR", dir.path().c_str()};
};

// The demo's shape: main calls foo, which calls bar and baz; main calls baz itself.
TEST_F(CallPathTest, TreeOfTheDemoShape) {
  FunctionInfo::WritingAllowed().store(true);
  FunctionInfo& main = Timer("main");
  FunctionInfo& foo = Timer("foo");
  FunctionInfo& bar = Timer("bar");
  FunctionInfo& baz = Timer("baz");
  {
    Profiler m(&main, kAll, false, 0);
    {
      Profiler f(&foo, kAll, false, 0);
      fake::AdvanceTicks(5);
      {
        Profiler b(&bar, kAll, false, 0);
        fake::AdvanceTicks(100);
      }
      {
        Profiler z(&baz, kAll, false, 0);
        fake::AdvanceTicks(200);
      }
    }
    {
      Profiler z(&baz, kAll, false, 0);
      fake::AdvanceTicks(300);
    }
    fake::AdvanceTicks(10);
  }
  const std::vector<ReadNode> expected = {{"main", 1, 615, 10, 615, 615},
                                          {"main;foo", 1, 305, 5, 305, 305},
                                          {"main;foo;bar", 1, 100, 100, 100, 100},
                                          {"main;foo;baz", 1, 200, 200, 200, 200},
                                          {"main;baz", 1, 300, 300, 300, 300}};
  EXPECT_EQ(ReadCallPaths(CallPathFile()), expected);
}

// Calls of one path keep their shortest and longest single call.
TEST_F(CallPathTest, MinimumAndMaximumOfOneCall) {
  FunctionInfo::WritingAllowed().store(true);
  FunctionInfo& top = Timer("top");
  FunctionInfo& leaf = Timer("leaf");
  {
    Profiler t(&top, kAll, false, 0);
    for (int ticks : {30, 10, 20}) {
      Profiler l(&leaf, kAll, false, 0);
      fake::AdvanceTicks(ticks);
    }
  }
  const std::vector<ReadNode> expected = {{"top", 1, 60, 0, 60, 60},
                                          {"top;leaf", 3, 60, 60, 10, 30}};
  EXPECT_EQ(ReadCallPaths(CallPathFile()), expected);
}

// Recursion makes deeper nodes up to the depth limit; deeper calls stay with the deepest
// node allowed, and one line says so.
TEST_F(CallPathTest, RecursionStopsAtTheDepthLimit) {
  FunctionInfo::WritingAllowed().store(true);
  PlatformLayer::SetCallPathLimits(3, 0);
  FunctionInfo& r = Timer("r");
  kovtest::StartCapturingStdout();
  {
    Profiler a(&r, kAll, false, 0);
    Profiler b(&r, kAll, false, 0);
    Profiler c(&r, kAll, false, 0);
    Profiler d(&r, kAll, false, 0);  // past the limit
    Profiler e(&r, kAll, false, 0);
    fake::AdvanceTicks(40);
  }
  const std::string output = kovtest::StopCapturingStdout();
  EXPECT_NE(output.find("call-path limit reached (depth 3"), std::string::npos) << output;
  EXPECT_EQ(output.find("call-path limit", output.find("call-path limit") + 1), std::string::npos);
  const std::vector<ReadNode> expected = {
      {"r", 1, 40, 0, 40, 40}, {"r;r", 1, 40, 0, 40, 40}, {"r;r;r", 1, 40, 40, 40, 40}};
  EXPECT_EQ(ReadCallPaths(CallPathFile()), expected);
  EXPECT_EQ(r.callCount(0), 5);  // the flat profile counts every call
}

// Past the node limit a new path is charged to its deepest existing node.
TEST_F(CallPathTest, NodeLimitBoundsTheTree) {
  FunctionInfo::WritingAllowed().store(true);
  PlatformLayer::SetCallPathLimits(0, 2);
  FunctionInfo& top = Timer("top");
  FunctionInfo& a = Timer("a");
  FunctionInfo& b = Timer("b");
  kovtest::StartCapturingStdout();
  {
    Profiler t(&top, kAll, false, 0);
    {
      Profiler x(&a, kAll, false, 0);
      fake::AdvanceTicks(10);
    }
    {
      Profiler y(&b, kAll, false, 0);
      fake::AdvanceTicks(20);
    }  // no room for top;b
  }
  kovtest::StopCapturingStdout();
  const std::vector<ReadNode> expected = {{"top", 1, 30, 20, 30, 30}, {"top;a", 1, 10, 10, 10, 10}};
  EXPECT_EQ(ReadCallPaths(CallPathFile()), expected);
}

// A dump writes the dumping thread's tree with its running activations counted as stopped.
TEST_F(CallPathTest, DumpCountsRunningActivations) {
  FunctionInfo& top = Timer("top");
  FunctionInfo& inner = Timer("inner");
  Profiler t(&top, kAll, true, 0);
  t.StartTimer(0);
  {
    Profiler i(&inner, kAll, false, 0);
    fake::AdvanceTicks(25);
  }
  fake::AdvanceTicks(5);
  ASSERT_EQ(kov::DumpDatabase(false, 0, "dump"), 1);
  // The dump's own timer ran in between and has a path of its own below top.
  const std::vector<ReadNode> nodes = ReadCallPaths(dir.File("callpath_dump.-1.0.0"));
  ASSERT_GE(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].path, "top");
  EXPECT_EQ(nodes[0].calls, 1);
  EXPECT_GE(nodes[0].inclusive, 30.0);
  EXPECT_EQ(nodes[1], (ReadNode{"top;inner", 1, 25, 25, 25, 25}));
  t.StopTimer(0);
}

// A tree whose parents each call the same timers: every (parent, timer) pair gets a node
// of its own, found again as the same node, and a lookup examines a few entries of the
// owner's index on average however many children a parent has.
struct FanoutCase {
  int parents;
  int children;  // of each parent, the same timers below every parent
};

std::ostream& operator<<(std::ostream& out, const FanoutCase& c) {
  return out << c.parents << " parents of " << c.children;
}

class CallPathFanoutTest : public ::testing::TestWithParam<FanoutCase> {};

TEST_P(CallPathFanoutTest, EveryChildIsFoundInFewSteps) {
  const FanoutCase c = GetParam();
  kovtest::QuietClock(1000);
  kov::detail::CallPathTree tree;
  std::vector<FunctionInfo*> timers;
  for (int i = 0; i < c.parents + c.children; ++i) {
    timers.push_back(&Timer(("t" + std::to_string(i)).c_str()));
  }
  bool clamped = false;
  std::vector<std::int32_t> parents;
  for (int p = 0; p < c.parents; ++p) {
    parents.push_back(tree.Child(kov::detail::CallPathTree::kRoot, timers[p], &clamped));
  }
  std::vector<std::int32_t> made;
  for (std::int32_t parent : parents) {
    for (int i = 0; i < c.children; ++i) {
      made.push_back(tree.Child(parent, timers[c.parents + i], &clamped));
      ASSERT_FALSE(clamped);
    }
  }
  ASSERT_EQ(tree.Count(), 1 + c.parents + c.parents * c.children);
  // Taken again in turn, so that the last child used is never the one asked for.
  std::size_t k = 0;
  std::uint64_t steps = 0;
  for (std::int32_t parent : parents) {
    for (int i = 0; i < c.children; ++i, ++k) {
      const FunctionInfo* info = timers[c.parents + i];
      steps += tree.LookupSteps(parent, info);
      ASSERT_EQ(tree.Child(parent, info, &clamped), made[k]);
      const kov::detail::CallPathNode* node = tree.Find(made[k]);
      ASSERT_EQ(node->parent.load(), parent);
      ASSERT_EQ(node->info.load(), info);
    }
  }
  const double mean = static_cast<double>(steps) / static_cast<double>(made.size());
  EXPECT_LE(mean, 2.5);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CallPathFanoutTest,
                         ::testing::Values(FanoutCase{1, 20000}, FanoutCase{100, 100},
                                           FanoutCase{10000, 1}),
                         [](const ::testing::TestParamInfo<FanoutCase>& info) {
                           return std::to_string(info.param.parents) + "ParentsOf" +
                                  std::to_string(info.param.children);
                         });

}  // namespace
