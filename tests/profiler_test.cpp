// Tests the timer stack: Profiler start and stop, inclusive and exclusive accounting.
#include "kov/profiler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#include "core/thread_state.h"
#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/prof.h"
#include "test_support.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::ProfileGroup;
using kov::Profiler;
using kovtest::HeaderLines;
using kovtest::TimerLine;

constexpr ProfileGroup kAllGroups = 0xffffffffu;
constexpr ProfileGroup kOuterGroup = 0x1u;
constexpr ProfileGroup kInnerGroup = 0x2u;
constexpr const char* kAggregates = "0 aggregates\n";

// Every case runs in a fresh process: a clock that moves only when the test moves it, the
// clock's announcement already made, and a profile directory of its own. The node id is
// never set, so profile files carry node -1.
class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovtest::StartCapturingStdout();
    PlatformLayer::CurrentTime(0);
    kovtest::StopCapturingStdout();
    fake::SetTicks(1000);
  }

  // A timer that lives until the process ends (destroying one would end profile writing).
  static FunctionInfo& Timer(const char* name, const char* type = " ",
                             ProfileGroup group = kAllGroups) {
    return *new FunctionInfo(name, type, group, "G", false, 0);
  }

  std::string ProfilePath(int t) const { return dir.File("profile.-1.0." + std::to_string(t)); }
  std::string ProfileOf(int t) const { return kovtest::ReadFile(ProfilePath(t)); }

  static void ExpectValues(const FunctionInfo& info, int t, int calls, int childCalls,
                           double exclusive, double inclusive) {
    SCOPED_TRACE(info.timerName());
    EXPECT_EQ(info.callCount(t), calls);
    EXPECT_EQ(info.childCallCount(t), childCalls);
    EXPECT_EQ(info.exclusiveTime(t), exclusive);
    EXPECT_EQ(info.inclusiveTime(t), inclusive);
  }

  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir{"PROFILEDIR", dir.path().c_str()};
};

TEST_F(ProfilerTest, NestedActivationsChargeParentAndChild) {
  FunctionInfo& a = Timer("A");
  FunctionInfo& b = Timer("B");
  kovtest::StartCapturingStdout();
  {
    Profiler outer(&a, kAllGroups, false, 0);
    EXPECT_EQ(Profiler::CurrentProfiler(0), &outer);
    {
      Profiler inner(&b, kAllGroups, false, 0);
      EXPECT_EQ(inner.ParentProfiler, &outer);
      EXPECT_EQ(Profiler::CurrentProfiler(0), &inner);
      fake::AdvanceTicks(100);
    }
    EXPECT_EQ(Profiler::CurrentProfiler(0), &outer);
    EXPECT_FALSE(kovtest::FileExists(ProfilePath(0)));  // only the outermost end writes
    fake::AdvanceTicks(200);
  }
  EXPECT_EQ(kovtest::StopCapturingStdout(), "");
  EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
  ExpectValues(a, 0, 1, 1, 200.0, 300.0);
  ExpectValues(b, 0, 1, 0, 100.0, 100.0);
  EXPECT_EQ(ProfileOf(0), HeaderLines(2) + TimerLine("A", " ", 1, 1, 200, 300, "G") +
                              TimerLine("B", " ", 1, 0, 100, 100, "G") + kAggregates);
}

TEST_F(ProfilerTest, RecursionCountsTheInclusiveTimeOnce) {
  FunctionInfo& a = Timer("A");
  {
    Profiler outer(&a, kAllGroups, false, 0);
    EXPECT_TRUE(outer.addsInclusive);
    EXPECT_TRUE(a.onStack(0));
    {
      Profiler inner(&a, kAllGroups, false, 0);
      EXPECT_FALSE(inner.addsInclusive);
      fake::AdvanceTicks(100);
    }
    EXPECT_TRUE(a.onStack(0));  // the outer activation still owns the mark
    fake::AdvanceTicks(200);
  }
  ExpectValues(a, 0, 2, 1, 300.0, 300.0);
  EXPECT_FALSE(a.onStack(0));
}

// A routine called 2^31 times on one thread (a minute of a hot helper) must not read as a
// negative number of calls: counts stay at the largest value a profile file holds.
TEST_F(ProfilerTest, CountsStayAtTheLargestValueAFileHolds) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  FunctionInfo& outerTimer = Timer("Outer");
  FunctionInfo& innerTimer = Timer("Inner");
  {
    Profiler outer(&outerTimer, kAllGroups, false, 0);
    { Profiler first(&innerTimer, kAllGroups, false, 0); }  // the values exist on slot 0
    kov::detail::ThreadState* s = kov::detail::StateFor(0);
    ASSERT_NE(s, nullptr);
    s->timers.Find(innerTimer.index())->callCount.store(kMax - 1);
    s->timers.Find(outerTimer.index())->childCallCount.store(kMax - 1);
    for (int i = 0; i < 3; ++i) {
      Profiler inner(&innerTimer, kAllGroups, false, 0);
      fake::AdvanceTicks(10);
    }
  }
  ExpectValues(innerTimer, 0, kMax, 0, 30.0, 30.0);
  ExpectValues(outerTimer, 0, 1, kMax, 0.0, 30.0);
  EXPECT_EQ(ProfileOf(0), HeaderLines(2) + TimerLine("Outer", " ", 1, kMax, 0, 30, "G") +
                              TimerLine("Inner", " ", kMax, 0, 30, 30, "G") + kAggregates);
}

// C starts nested past the slot's spare activations (deeper ones come from the heap) are each
// charged, and the spares serve again once the stack has emptied.
TEST_F(ProfilerTest, CStartsNestedPastTheSparesAreEachCharged) {
  KovTimer* timer = prof_create_timer("C deep", " ", kAllGroups, "G");
  constexpr int kDepth = 100;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kDepth; ++i) {
      prof_start_timer(timer);
      fake::AdvanceTicks(1);
    }
    for (int i = 0; i < kDepth; ++i) {
      fake::AdvanceTicks(1);
      prof_stop_timer(timer);
    }
    EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
  }
  // Each round: 100 calls, 99 of them inside another, 200 ticks in the outermost.
  EXPECT_EQ(ProfileOf(0),
            HeaderLines(1) + TimerLine("C deep", " ", 200, 198, 400, 400, "G") + kAggregates);
}

// A C timer whose group is switched on while a start made when it was off awaits its stop:
// that stop stops nothing (not the activation around it), and later stops find the stack as
// it was. (A stop while the group is off changes nothing: see the C interface's tests.)
TEST_F(ProfilerTest, ACTimersGroupSwitchedWhileItRunsLeavesTheStackInStep) {
  struct Case {
    const char* label;
    bool onAtStart;
    bool onAtStop;
    bool recursive;  // the inner start is one of the outer timer
    int outerCalls;
    int outerChildCalls;
    double outerExclusive;
    int innerCalls;
    double innerTime;
  };
  // The outer timer runs 10 ticks before the inner start, 20 inside it and 30 after it.
  const Case cases[] = {
      {"off at the start, on at the stop", false, true, false, 1, 0, 60, 0, 0},
      {"off at both", false, false, false, 1, 0, 60, 0, 0},
      {"on at both", true, true, false, 1, 1, 40, 1, 20},
      {"off at the start of a recursive call, on at its stop", false, true, true, 1, 0, 60, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string suffix = std::to_string(&c - cases);
    KovTimer* outer = prof_create_timer(("outer " + suffix).c_str(), " ", kOuterGroup, "G");
    KovTimer* inner =
        c.recursive ? outer : prof_create_timer(("inner " + suffix).c_str(), " ", kInnerGroup, "G");
    const ProfileGroup switched = c.recursive ? kOuterGroup : kInnerGroup;
    const auto setSwitched = [&](bool on) {
      if (on) {
        PlatformLayer::GroupOn(switched);
      } else {
        PlatformLayer::GroupOff(switched);
      }
    };
    PlatformLayer::GroupMask().store(kOuterGroup | kInnerGroup);
    kovtest::StartCapturingStdout();
    prof_start_timer(outer);
    fake::AdvanceTicks(10);
    setSwitched(c.onAtStart);
    prof_start_timer(inner);
    fake::AdvanceTicks(20);
    setSwitched(c.onAtStop);
    prof_stop_timer(inner);
    PlatformLayer::GroupMask().store(kOuterGroup | kInnerGroup);
    fake::AdvanceTicks(30);
    prof_stop_timer(outer);
    const std::string said = kovtest::StopCapturingStdout();
    EXPECT_EQ(said, "");
    EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
    const FunctionInfo& outerInfo = *reinterpret_cast<FunctionInfo*>(outer);
    if (!c.recursive) {
      ExpectValues(outerInfo, 0, c.outerCalls, c.outerChildCalls, c.outerExclusive, 60);
      ExpectValues(*reinterpret_cast<FunctionInfo*>(inner), 0, c.innerCalls, 0, c.innerTime,
                   c.innerTime);
    } else {
      ExpectValues(outerInfo, 0, c.outerCalls, c.outerChildCalls, c.outerExclusive, 60);
    }
  }
}

TEST_F(ProfilerTest, MeasuredChildInsideUnmeasuredParentChargesTheParentTimer) {
  FunctionInfo& parentTimer = Timer("Parent", " ", kOuterGroup);
  FunctionInfo& childTimer = Timer("Child", " ", kInnerGroup);
  PlatformLayer::GroupMask().store(kInnerGroup);
  {
    Profiler parent(&parentTimer, kOuterGroup, false, 0);
    EXPECT_EQ(Profiler::CurrentProfiler(0), &parent);  // pushed, though not measured
    {
      Profiler child(&childTimer, kInnerGroup, false, 0);
      fake::AdvanceTicks(100);
    }
  }
  EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
  ExpectValues(parentTimer, 0, 0, 1, -100.0, 0.0);
  ExpectValues(childTimer, 0, 1, 0, 100.0, 100.0);
  EXPECT_FALSE(kovtest::FileExists(ProfilePath(0)));
}

struct SwitchCase {
  const char* label;
  bool instrumentationOn;
  ProfileGroup mask;
};

class SwitchedOff : public ProfilerTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchedOff, ActivationsArePushedAndPoppedButCountNothing) {
  FunctionInfo& a = Timer("A", " ", kOuterGroup);
  FunctionInfo& b = Timer("B", " ", kOuterGroup);
  PlatformLayer::InstrumentationOn().store(GetParam().instrumentationOn);
  PlatformLayer::GroupMask().store(GetParam().mask);
  kovtest::StartCapturingStdout();
  {
    Profiler outer(&a, kOuterGroup, false, 0);
    {
      Profiler inner(&b, kOuterGroup, false, 0);
      EXPECT_EQ(inner.ParentProfiler, &outer);
      EXPECT_EQ(Profiler::CurrentProfiler(0), &inner);
      fake::AdvanceTicks(100);
    }
    EXPECT_EQ(Profiler::CurrentProfiler(0), &outer);
    fake::AdvanceTicks(100);
  }
  EXPECT_EQ(kovtest::StopCapturingStdout(), "");
  EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
  ExpectValues(a, 0, 0, 0, 0.0, 0.0);
  ExpectValues(b, 0, 0, 0, 0.0, 0.0);
  EXPECT_FALSE(a.onStack(0));
  EXPECT_FALSE(b.onStack(0));
  EXPECT_FALSE(kovtest::FileExists(ProfilePath(0)));
}

INSTANTIATE_TEST_SUITE_P(Profiler, SwitchedOff,
                         ::testing::Values(SwitchCase{"InstrumentationOff", false, kAllGroups},
                                           SwitchCase{"GroupOff", true, ~kOuterGroup}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(ProfilerTest, OutOfOrderStopIsReportedAndPopsToTheStoppedParent) {
  FunctionInfo& base = Timer("Base");
  FunctionInfo& threadProc = Timer("ThreadProc", "void (void*)");
  FunctionInfo& foo = Timer("int foo(int, int)", " ");
  Profiler x(&base, kAllGroups, true, 2);
  x.StartTimer(2);
  fake::AdvanceTicks(10);
  Profiler a(&threadProc, kAllGroups, true, 2);
  a.StartTimer(2);
  fake::AdvanceTicks(10);
  Profiler b(&foo, kAllGroups, true, 2);
  b.StartTimer(2);
  fake::AdvanceTicks(30);
  kovtest::StartCapturingStdout();
  a.StopTimer(2);
  EXPECT_EQ(kovtest::StopCapturingStdout(),
            "Overlapping function = int foo(int, int)   Other function ThreadProcvoid (void*) "
            "Tid = 2\n");
  EXPECT_EQ(Profiler::CurrentProfiler(2), &x);
  ExpectValues(threadProc, 2, 1, 1, 40.0, 40.0);  // charged as an ordinary stop
  ExpectValues(foo, 2, 1, 0, 0.0, 0.0);
  EXPECT_TRUE(foo.onStack(2));
  EXPECT_FALSE(kovtest::FileExists(ProfilePath(2)));
  fake::AdvanceTicks(10);
  x.StopTimer(2);
  ExpectValues(base, 2, 1, 1, 20.0, 60.0);
  EXPECT_EQ(Profiler::CurrentProfiler(2), nullptr);
  EXPECT_TRUE(kovtest::FileExists(ProfilePath(2)));
}

TEST_F(ProfilerTest, ParentWithoutTimerIsReportedAtTheChildsStop) {
  FunctionInfo& child = Timer("Child", " ", kInnerGroup);
  PlatformLayer::GroupMask().store(kInnerGroup);
  kovtest::StartCapturingStdout();
  {
    Profiler holder(nullptr, kOuterGroup, false, 0);  // unmeasured, so pushed
    {
      Profiler c(&child, kInnerGroup, false, 0);
      fake::AdvanceTicks(50);
    }
    EXPECT_EQ(Profiler::CurrentProfiler(0), &holder);
  }
  EXPECT_EQ(kovtest::StopCapturingStdout(), "ParentProfiler's Function info is NULL\n");
  EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
  ExpectValues(child, 0, 1, 0, 50.0, 50.0);
}

TEST_F(ProfilerTest, InnermostWithoutTimerIsReportedAtAnOutOfOrderStop) {
  FunctionInfo& a = Timer("A", " ", kInnerGroup);
  PlatformLayer::GroupMask().store(kInnerGroup);
  Profiler outer(&a, kInnerGroup, true, 0);
  outer.StartTimer(0);
  Profiler holder(nullptr, kOuterGroup, false, 0);
  ASSERT_EQ(Profiler::CurrentProfiler(0), &holder);
  fake::AdvanceTicks(70);
  kovtest::StartCapturingStdout();
  outer.StopTimer(0);
  EXPECT_EQ(kovtest::StopCapturingStdout(),
            "CurrentProfiler is not Null but its FunctionInfo is\n");
  EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
  ExpectValues(a, 0, 1, 0, 70.0, 70.0);
  EXPECT_EQ(ProfileOf(0), HeaderLines(1) + TimerLine("A", " ", 1, 0, 70, 70, "G") + kAggregates);
}

TEST_F(ProfilerTest, MeasuredActivationWithoutTimerIsNeitherPushedNorPopped) {
  FunctionInfo& a = Timer("A");
  Profiler outer(&a, kAllGroups, true, 0);
  outer.StartTimer(0);
  {
    Profiler empty(nullptr, kAllGroups, false, 0);
    EXPECT_EQ(Profiler::CurrentProfiler(0), &outer);
    fake::AdvanceTicks(10);
  }
  EXPECT_EQ(Profiler::CurrentProfiler(0), &outer);
  ExpectValues(a, 0, 1, 0, 0.0, 0.0);
  fake::AdvanceTicks(10);
  outer.StopTimer(0);
  ExpectValues(a, 0, 1, 0, 20.0, 20.0);
}

TEST_F(ProfilerTest, OutermostFiniEndsProfileWritingForGood) {
  FunctionInfo& a = Timer("A");
  FunctionInfo& fini = Timer("_fini");
  FunctionInfo& finiLike = Timer("_fini_");
  {
    Profiler outer(&a, kAllGroups, false, 0);
    Profiler nested(&fini, kAllGroups, false, 0);  // not outermost: no effect
  }
  EXPECT_TRUE(FunctionInfo::WritingAllowed().load());
  { Profiler outermost(&finiLike, kAllGroups, false, 0); }
  EXPECT_TRUE(FunctionInfo::WritingAllowed().load());
  ASSERT_TRUE(kovtest::FileExists(ProfilePath(0)));
  ASSERT_EQ(std::remove(ProfilePath(0).c_str()), 0);

  { Profiler outermost(&fini, kAllGroups, false, 0); }
  EXPECT_FALSE(FunctionInfo::WritingAllowed().load());
  EXPECT_FALSE(kovtest::FileExists(ProfilePath(0)));
  { Profiler later(&a, kAllGroups, false, 0); }
  Profiler onSlot5(&a, kAllGroups, true, 5);
  onSlot5.StartTimer(5);
  onSlot5.StopTimer(5);
  EXPECT_EQ(a.callCount(0), 2);
  EXPECT_EQ(a.callCount(5), 1);
  EXPECT_FALSE(kovtest::FileExists(ProfilePath(0)));
  EXPECT_FALSE(kovtest::FileExists(ProfilePath(5)));
}

TEST_F(ProfilerTest, OutermostEndWritesTheSlotsOwnFile) {
  FunctionInfo& a = Timer("A");
  FunctionInfo& b = Timer("B");
  Profiler outer(&a, kAllGroups, true, 3);
  outer.StartTimer(3);
  Profiler inner(&b, kAllGroups, true, 3);
  inner.StartTimer(3);
  fake::AdvanceTicks(5);
  inner.StopTimer(3);
  fake::AdvanceTicks(7);
  outer.StopTimer(3);
  EXPECT_EQ(ProfileOf(3), HeaderLines(2) + TimerLine("A", " ", 1, 1, 7, 12, "G") +
                              TimerLine("B", " ", 1, 0, 5, 5, "G") + kAggregates);
  EXPECT_FALSE(kovtest::FileExists(ProfilePath(0)));
}

TEST_F(ProfilerTest, OutermostEndTriesTheWriteExactlyOnce) {
  // A missing directory makes every write attempt leave one line on standard error.
  const std::string missing = dir.File("missing");
  kovtest::ScopedEnv missingDir("PROFILEDIR", missing.c_str());
  FunctionInfo& a = Timer("A");
  FunctionInfo& b = Timer("B");
  kovtest::StartCapturingStderr();
  Profiler outer(&a, kAllGroups, true, 3);
  outer.StartTimer(3);
  Profiler inner(&b, kAllGroups, true, 3);
  inner.StartTimer(3);
  inner.StopTimer(3);
  outer.StopTimer(3);
  EXPECT_EQ(kovtest::StopCapturingStderr(), "Error: Could not create " + missing +
                                                "/profile.-1.0.3: " + kovtest::ErrorText(ENOENT) +
                                                "\n");
}

TEST_F(ProfilerTest, StopAllTimersStopsInnermostFirstAndWritesOnce) {
  const std::string missing = dir.File("missing");
  kovtest::ScopedEnv missingDir("PROFILEDIR", missing.c_str());
  FunctionInfo& a = Timer("A");
  FunctionInfo& b = Timer("B");
  FunctionInfo& c = Timer("C");
  kovtest::StartCapturingStderr();
  kovtest::StartCapturingStdout();
  {
    Profiler pa(&a, kAllGroups, false, 0);
    fake::AdvanceTicks(10);
    Profiler pb(&b, kAllGroups, false, 0);
    fake::AdvanceTicks(20);
    Profiler pc(&c, kAllGroups, false, 0);
    fake::AdvanceTicks(30);
    Profiler::StopAllTimers("unused", 0);
    EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
    fake::AdvanceTicks(1000);
    // The destructors find the stack empty.
  }
  EXPECT_EQ(kovtest::StopCapturingStdout(), "");  // no stop was out of order
  EXPECT_EQ(kovtest::StopCapturingStderr(), "Error: Could not create " + missing +
                                                "/profile.-1.0.0: " + kovtest::ErrorText(ENOENT) +
                                                "\n");
  ExpectValues(a, 0, 1, 1, 10.0, 60.0);
  ExpectValues(b, 0, 1, 1, 20.0, 50.0);
  ExpectValues(c, 0, 1, 0, 30.0, 30.0);
  EXPECT_FALSE(a.onStack(0) || b.onStack(0) || c.onStack(0));
}

TEST_F(ProfilerTest, StopAllTimersEndsWhenTheInnermostHasNoTimer) {
  FunctionInfo& a = Timer("A", " ", kInnerGroup);
  PlatformLayer::GroupMask().store(kInnerGroup);
  Profiler outer(&a, kInnerGroup, true, 0);
  outer.StartTimer(0);
  Profiler holder(nullptr, kOuterGroup, true, 0);
  holder.StartTimer(0);  // unmeasured now, so pushed
  ASSERT_EQ(Profiler::CurrentProfiler(0), &holder);
  PlatformLayer::GroupMask().store(kAllGroups);  // measured at its stop, which pops nothing
  fake::AdvanceTicks(40);
  kovtest::StartCapturingStdout();
  Profiler::StopAllTimers("", 0);
  EXPECT_EQ(kovtest::StopCapturingStdout(), "");
  EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
  ExpectValues(a, 0, 1, 0, 40.0, 40.0);
  EXPECT_EQ(ProfileOf(0), HeaderLines(1) + TimerLine("A", " ", 1, 0, 40, 40, "G") + kAggregates);
}

// A second start of a running activation, innermost or below another, would make it its
// own ancestor (and StopAllTimers would never end): it is refused with a line, and the
// stack and the counts stay as they were.
TEST_F(ProfilerTest, ASecondStartOfARunningActivationIsRefused) {
  const char* const kLine = "KOV: Timer A was started again while it runs; the start is ignored\n";
  for (const bool below : {false, true}) {
    SCOPED_TRACE(below ? "below another activation" : "innermost");
    FunctionInfo& a = Timer("A");
    FunctionInfo& b = Timer("B");
    Profiler first(&a, kAllGroups, true, 0);
    first.StartTimer(0);
    Profiler other(&b, kAllGroups, true, 0);
    if (below) other.StartTimer(0);
    Profiler* const top = Profiler::CurrentProfiler(0);
    kovtest::StartCapturingStdout();
    first.StartTimer(0);
    EXPECT_EQ(kovtest::StopCapturingStdout(), kLine);
    EXPECT_EQ(Profiler::CurrentProfiler(0), top);
    EXPECT_EQ(first.ParentProfiler, nullptr);
    fake::AdvanceTicks(10);
    Profiler::StopAllTimers("", 0);
    EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
    ExpectValues(a, 0, 1, below ? 1 : 0, below ? 0.0 : 10.0, 10.0);
  }
}

// An explicit activation destroyed while it runs is stopped, as its stop would: the stack
// never keeps a destroyed activation, and what comes after nests where it should.
TEST_F(ProfilerTest, DestroyingARunningExplicitActivationStopsIt) {
  FunctionInfo& a = Timer("A");
  FunctionInfo& b = Timer("B");
  auto* running = new Profiler(&a, kAllGroups, true, 0);
  running->StartTimer(0);
  fake::AdvanceTicks(30);
  delete running;
  EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
  ExpectValues(a, 0, 1, 0, 30.0, 30.0);
  { Profiler after(&b, kAllGroups, false, 0); }
  ExpectValues(b, 0, 1, 0, 0.0, 0.0);
  EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
}

// An explicit activation destroyed on another thread while it runs here (a request object
// finished elsewhere) cannot be stopped there: it is said, and its own thread stops it later,
// charged until then, never reaching into the destroyed object. The fixture runs "request"
// inside the explicit activation "outer" on this thread's slot 0.
class DestroyedElsewhereTest : public ProfilerTest {
 protected:
  void SetUp() override {
    ProfilerTest::SetUp();
    ASSERT_EQ(PlatformLayer::ThreadId(), 0);  // slot 0 is this thread's, not the other's
    session.StartTimer(0);
    running = new Profiler(&request, kAllGroups, true, 0);  // made inside outer
    running->StartTimer(0);
  }
  void DestroyElsewhere() {
    std::thread([this] { delete running; }).join();
  }

  FunctionInfo& outer = Timer("outer");
  FunctionInfo& request = Timer("request");
  FunctionInfo& work = Timer("work");
  Profiler session{&outer, kAllGroups, true, 0};
  Profiler* running = nullptr;
};

// It stops at its thread's next start, which nests where it should.
TEST_F(DestroyedElsewhereTest, ItStopsAtItsThreadsNextStart) {
  fake::AdvanceTicks(100);
  kovtest::StartCapturingStdout();
  DestroyElsewhere();
  EXPECT_EQ(kovtest::StopCapturingStdout(),
            "KOV: Timer request was destroyed on another thread while it runs on thread 0; that "
            "thread stops it at its next start, or as the timer it was started in stops\n");
  fake::AdvanceTicks(50);
  {
    Profiler after(&work, kAllGroups, false, 0);
    EXPECT_EQ(after.ParentProfiler, &session);
    fake::AdvanceTicks(10);
  }
  ExpectValues(request, 0, 1, 0, 150.0, 150.0);
  ExpectValues(work, 0, 1, 0, 10.0, 10.0);
  EXPECT_EQ(Profiler::CurrentProfiler(0), &session);
  session.StopTimer(0);
  ExpectValues(outer, 0, 1, 2, 0.0, 160.0);
}

// One started above it stops as usual; it is stopped at the stop of the one below it, with
// no overlap said.
TEST_F(DestroyedElsewhereTest, ItStopsAtTheStopOfTheOneBelowIt) {
  kovtest::StartCapturingStdout();
  {
    Profiler above(&work, kAllGroups, false, 0);
    fake::AdvanceTicks(40);
    DestroyElsewhere();
    fake::AdvanceTicks(20);
  }
  fake::AdvanceTicks(5);
  session.StopTimer(0);
  const std::string said = kovtest::StopCapturingStdout();
  EXPECT_EQ(said.find("Overlapping"), std::string::npos) << said;
  ExpectValues(work, 0, 1, 0, 60.0, 60.0);
  ExpectValues(request, 0, 1, 1, 5.0, 65.0);
  ExpectValues(outer, 0, 1, 1, 0.0, 65.0);
  EXPECT_FALSE(request.onStack(0));
  EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
}

TEST_F(ProfilerTest, UnmeasuredAtStartButMeasuredAtStopIsOnlyPopped) {
  FunctionInfo& a = Timer("A", " ", kOuterGroup);
  FunctionInfo& b = Timer("B", " ", kInnerGroup);
  PlatformLayer::GroupMask().store(kOuterGroup);
  Profiler outer(&a, kOuterGroup, true, 0);
  outer.StartTimer(0);
  Profiler inner(&b, kInnerGroup, true, 0);
  inner.StartTimer(0);
  fake::AdvanceTicks(50);
  PlatformLayer::GroupMask().store(kAllGroups);
  inner.StopTimer(0);
  EXPECT_EQ(Profiler::CurrentProfiler(0), &outer);
  ExpectValues(b, 0, 0, 0, 0.0, 0.0);
  EXPECT_FALSE(b.onStack(0));
  ExpectValues(a, 0, 1, 0, 0.0, 0.0);  // the parent loses nothing
  fake::AdvanceTicks(30);
  outer.StopTimer(0);
  ExpectValues(a, 0, 1, 0, 80.0, 80.0);
}

TEST_F(ProfilerTest, MeasuredAtStartButUnmeasuredAtStopReleasesTheMark) {
  FunctionInfo& a = Timer("A", " ", kOuterGroup);
  FunctionInfo& b = Timer("B", " ", kInnerGroup);
  Profiler outer(&a, kOuterGroup, true, 0);
  outer.StartTimer(0);
  {
    Profiler inner(&b, kInnerGroup, true, 0);
    inner.StartTimer(0);
    EXPECT_TRUE(b.onStack(0));
    fake::AdvanceTicks(50);
    PlatformLayer::GroupMask().store(kOuterGroup);
    inner.StopTimer(0);
  }
  EXPECT_EQ(Profiler::CurrentProfiler(0), &outer);
  EXPECT_FALSE(b.onStack(0));
  ExpectValues(b, 0, 1, 0, 0.0, 0.0);
  ExpectValues(a, 0, 1, 1, 0.0, 0.0);
  PlatformLayer::GroupMask().store(kAllGroups);
  {
    // With the mark released, the next activation of B owns the inclusive time again.
    Profiler again(&b, kInnerGroup, false, 0);
    EXPECT_TRUE(again.addsInclusive);
    fake::AdvanceTicks(20);
  }
  ExpectValues(b, 0, 2, 0, 20.0, 20.0);
  outer.StopTimer(0);
}

// An activation object started again keeps nothing of its earlier start: started again
// while its group is off, it is only pushed and popped, and a child inside it charges its
// timer as inside any unmeasured parent.
TEST_F(ProfilerTest, ActivationStartedAgainUnmeasuredKeepsNothingOfItsEarlierStart) {
  FunctionInfo& a = Timer("A", " ", kOuterGroup);
  FunctionInfo& b = Timer("B", " ", kInnerGroup);
  FunctionInfo& c = Timer("C");
  Profiler outer(&a, kOuterGroup, true, 0);
  outer.StartTimer(0);
  Profiler inner(&b, kInnerGroup, true, 0);
  inner.StartTimer(0);
  fake::AdvanceTicks(10);
  inner.StopTimer(0);
  PlatformLayer::GroupMask().store(kOuterGroup);
  inner.StartTimer(0);
  EXPECT_FALSE(inner.measuredAtStart);
  {
    Profiler child(&c, kAllGroups, false, 0);
    fake::AdvanceTicks(5);
  }
  fake::AdvanceTicks(50);
  PlatformLayer::GroupMask().store(kAllGroups);
  inner.StopTimer(0);
  EXPECT_EQ(Profiler::CurrentProfiler(0), &outer);
  outer.StopTimer(0);
  ExpectValues(c, 0, 1, 0, 5.0, 5.0);
  ExpectValues(b, 0, 1, 1, 5.0, 10.0);
  ExpectValues(a, 0, 1, 1, 55.0, 65.0);
}

TEST_F(ProfilerTest, CopiesKeepTheActivation) {
  FunctionInfo& a = Timer("A");
  FunctionInfo& b = Timer("B");
  FunctionInfo& c = Timer("C");
  Profiler outer(&a, kAllGroups, true, 0);
  outer.StartTimer(0);
  fake::AdvanceTicks(5);
  Profiler inner(&b, kInnerGroup, true, 0);
  inner.StartTimer(0);
  fake::AdvanceTicks(25);

  Profiler assigned(&c, kOuterGroup, true, 0);  // never started
  assigned = inner;
  EXPECT_EQ(Profiler::CurrentProfiler(0), &inner);  // assignment leaves the stack alone

  Profiler copy(inner);
  EXPECT_EQ(Profiler::CurrentProfiler(0), &copy);
  for (const Profiler* p : {&assigned, &copy}) {
    EXPECT_EQ(p->startedAt, inner.startedAt);
    EXPECT_EQ(p->functionInfo, &b);
    EXPECT_EQ(p->ParentProfiler, &outer);
    EXPECT_EQ(p->group, kInnerGroup);
    EXPECT_TRUE(p->explicitStart);
    EXPECT_TRUE(p->addsInclusive);
  }
  kovtest::StartCapturingStdout();
  copy.StopTimer(0);
  EXPECT_EQ(kovtest::StopCapturingStdout(), "");  // the copy is the innermost
  EXPECT_EQ(Profiler::CurrentProfiler(0), &outer);
  ExpectValues(b, 0, 1, 0, 25.0, 25.0);
  EXPECT_FALSE(b.onStack(0));
  outer.StopTimer(0);
  ExpectValues(a, 0, 1, 1, 5.0, 30.0);
}

}  // namespace
