// Tests the per-thread calling-context tree and the call-path file written beside a profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_state.h"
#include "fake_kernel.h"
#include "format/callpath_format.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/prof.h"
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

// An activation that starts while call paths are on is charged to its node even when they are
// switched off before it stops, from C++ and from C.
TEST_F(CallPathTest, AnActivationStartedWithPathsOnIsChargedWhenTheyAreOffByItsStop) {
  FunctionInfo::WritingAllowed().store(true);
  FunctionInfo& top = Timer("top");
  KovTimer* cTop = prof_create_timer("c top", " ", kAll, "G");
  {
    Profiler t(&top, kAll, false, 0);
    fake::AdvanceTicks(40);
    PlatformLayer::SetCallPaths(false);
  }
  PlatformLayer::SetCallPaths(true);
  prof_start_timer(cTop);
  fake::AdvanceTicks(25);
  PlatformLayer::SetCallPaths(false);
  prof_stop_timer(cTop);
  const std::vector<ReadNode> expected = {{"top", 1, 40, 40, 40, 40}, {"c top", 1, 25, 25, 25, 25}};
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

// A destroyed timer's name is gone: its paths, and the paths below them, are left out of
// later call-path files, as the profile files leave the timer out; the other paths keep
// their values.
TEST_F(CallPathTest, PathsThroughADestroyedTimerAreLeftOut) {
  FunctionInfo& main = Timer("main");
  FunctionInfo& kept = Timer("kept");
  FunctionInfo& leaf = Timer("leaf");
  auto* destroyed = new FunctionInfo("a timer destroyed before the dump", " ", kAll, "G", false, 0);
  {
    Profiler m(&main, kAll, false, 0);
    {
      Profiler d(destroyed, kAll, false, 0);
      fake::AdvanceTicks(10);
      Profiler l(&leaf, kAll, false, 0);
      fake::AdvanceTicks(100);
    }
    {
      Profiler k(&kept, kAll, false, 0);
      fake::AdvanceTicks(200);
    }
    fake::AdvanceTicks(5);
  }
  delete destroyed;
  ASSERT_EQ(kov::DumpDatabase(false, 0, "dump"), 1);
  std::vector<ReadNode> nodes = ReadCallPaths(dir.File("callpath_dump.-1.0.0"));
  // The dump's own timer has a path of its own.
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [](const ReadNode& n) { return n.path.rfind("KOV_", 0) == 0; }),
              nodes.end());
  const std::vector<ReadNode> expected = {{"main", 1, 315, 5, 315, 315},
                                          {"main;kept", 1, 200, 200, 200, 200}};
  EXPECT_EQ(nodes, expected);
}

// Threads grow trees of many children each while their files are written (by whichever
// thread takes a pending write): every thread's file has each of its paths with every call.
TEST_F(CallPathTest, ThreadsGrowWideTreesWhileFilesAreWritten) {
  FunctionInfo::WritingAllowed().store(true);
  constexpr int kThreads = 4;
  constexpr int kCallees = 3000;
  constexpr int kRounds = 5;
  constexpr int kStrides[kThreads] = {1, 7, 11, 13};
  FunctionInfo& dispatcher = Timer("dispatch");
  std::vector<FunctionInfo*> leaves;
  for (int i = 0; i < kCallees; ++i) leaves.push_back(&Timer(("leaf" + std::to_string(i)).c_str()));
  std::vector<int> ids(kThreads, -1);
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      const int t = PlatformLayer::ThreadId();
      ids[w] = t;
      for (int round = 0; round < kRounds; ++round) {
        Profiler outer(&dispatcher, kAll, false, t);
        // Each thread takes its leaves in an order of its own: strides prime to kCallees.
        for (int i = 0; i < kCallees; ++i) {
          Profiler leaf(leaves[static_cast<std::size_t>((i * kStrides[w]) % kCallees)], kAll, false,
                        t);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t : ids) {
    const std::vector<ReadNode> nodes =
        ReadCallPaths(dir.File("callpath.-1.0." + std::to_string(t)));
    ASSERT_EQ(nodes.size(), 1u + kCallees) << "thread " << t;
    EXPECT_EQ(nodes[0].path, "dispatch");
    EXPECT_EQ(nodes[0].calls, kRounds);
    std::vector<bool> seen(kCallees, false);
    for (std::size_t n = 1; n < nodes.size(); ++n) {
      EXPECT_EQ(nodes[n].calls, kRounds) << nodes[n].path;
      const int leaf = std::atoi(nodes[n].path.c_str() + std::string("dispatch;leaf").size());
      ASSERT_TRUE(leaf >= 0 && leaf < kCallees) << nodes[n].path;
      EXPECT_FALSE(seen[static_cast<std::size_t>(leaf)]) << nodes[n].path;
      seen[static_cast<std::size_t>(leaf)] = true;
    }
  }
}

// The limits named by the "call-path limit reached" lines of output, and how many there are.
struct NamedLimits {
  int lines = 0;
  long long depth = -1;
  long long nodes = -1;
};

NamedLimits LimitsNamedIn(const std::string& output) {
  constexpr const char* kLine = "call-path limit reached (depth ";
  NamedLimits named;
  for (std::size_t at = output.find(kLine); at != std::string::npos;
       at = output.find(kLine, at + 1)) {
    ++named.lines;
    std::sscanf(output.c_str() + at, "call-path limit reached (depth %lld, nodes %lld",
                &named.depth, &named.nodes);
  }
  return named;
}

// Each level calls every timer in turn, each call making the next level below it; the
// innermost calls take one tick each.
void RunLevels(const std::vector<FunctionInfo*>& timers, int levels) {
  for (FunctionInfo* timer : timers) {
    Profiler activation(timer, kAll, false, 0);
    if (levels > 1) {
      RunLevels(timers, levels - 1);
    } else {
      fake::AdvanceTicks(1);
    }
  }
}

// A limit set beyond what the tree can hold is taken as the most it can hold: the limit
// line names the limit that stopped the paths, and no time is lost.
struct LimitCase {
  const char* name;
  int width;               // the timers every level calls
  int levels;              // the depth of the calls
  const char* depthLimit;  // as text, as the environment gives it; null: left as it is
  const char* nodeLimit;
  bool fromEnvironment;  // else set through SetCallPathLimits
  bool stoppedByDepth;   // else by the node count
};

std::ostream& operator<<(std::ostream& out, const LimitCase& c) { return out << c.name; }

class CallPathLimitTest : public ::testing::TestWithParam<LimitCase> {
 protected:
  void SetUp() override {
    const LimitCase& c = GetParam();
    // Read once, at the first use, so set before anything times.
    if (c.fromEnvironment) {
      if (c.depthLimit != nullptr) depthEnv.reset(new kovtest::ScopedEnv(kDepth, c.depthLimit));
      if (c.nodeLimit != nullptr) nodesEnv.reset(new kovtest::ScopedEnv(kNodes, c.nodeLimit));
    }
    kovtest::QuietClock(1000);
    PlatformLayer::SetCallPaths(true);
    if (!c.fromEnvironment) {
      PlatformLayer::SetCallPathLimits(c.depthLimit != nullptr ? std::atoi(c.depthLimit) : 0,
                                       c.nodeLimit != nullptr ? std::atoi(c.nodeLimit) : 0);
    }
  }

  static constexpr const char* kDepth = "KOV_CALLPATH_DEPTH";
  static constexpr const char* kNodes = "KOV_CALLPATH_NODES";
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir{"PROFILEDIR", dir.path().c_str()};
  std::unique_ptr<kovtest::ScopedEnv> depthEnv;
  std::unique_ptr<kovtest::ScopedEnv> nodesEnv;
};

TEST_P(CallPathLimitTest, TheLineNamesTheLimitThatHeld) {
  const LimitCase& c = GetParam();
  FunctionInfo::WritingAllowed().store(true);
  std::vector<FunctionInfo*> timers;
  for (int i = 0; i < c.width; ++i) timers.push_back(&Timer(("w" + std::to_string(i)).c_str()));
  kovtest::StartCapturingStdout();
  {
    // One outermost activation, so that the file is written once, when it ends.
    Profiler session(&Timer("session"), kAll, false, 0);
    RunLevels(timers, c.levels);
  }
  const NamedLimits named = LimitsNamedIn(kovtest::StopCapturingStdout());
  const std::vector<ReadNode> nodes = ReadCallPaths(dir.File("callpath.-1.0.0"));
  ASSERT_EQ(named.lines, 1);
  ASSERT_FALSE(nodes.empty());
  long long deepest = 0;
  double exclusive = 0.0;
  for (const ReadNode& node : nodes) {
    deepest = std::max(deepest, std::count(node.path.begin(), node.path.end(), ';') + 1LL);
    exclusive += node.exclusive;
  }
  if (c.stoppedByDepth) {
    EXPECT_EQ(deepest, named.depth);
    EXPECT_LT(static_cast<long long>(nodes.size()), named.nodes);
  } else {
    EXPECT_EQ(static_cast<long long>(nodes.size()), named.nodes);
    EXPECT_LT(deepest, named.depth);
  }
  double ticks = 1.0;
  for (int level = 0; level < c.levels; ++level) ticks *= c.width;
  EXPECT_EQ(nodes[0].inclusive, ticks);
  EXPECT_EQ(exclusive, ticks);
}

// A recursion deeper than the activations' records, and more distinct paths (1 + 725 +
// 725^2) than a tree has room for.
INSTANTIATE_TEST_SUITE_P(
    Limits, CallPathLimitTest,
    ::testing::Values(LimitCase{"DepthSetByCall", 1, 200, "1000000", nullptr, false, true},
                      LimitCase{"DepthFromEnvironment", 1, 200, "1000000", nullptr, true, true},
                      LimitCase{"NodesSetByCall", 725, 2, nullptr, "2000000", false, false},
                      LimitCase{"NodesFromEnvironment", 725, 2, nullptr, "2000000", true, false}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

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
