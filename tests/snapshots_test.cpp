// Tests the live snapshots: GetFunctionValues, the name and counter listings, the name dump
// and ResetThreadValues.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_state.h"
#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"
#include "kov/user_event.h"
#include "test_support.h"
#include "timer_fixtures.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;

constexpr const char* kOwnValues = "KOV_GET_FUNCTION_VALUES()";

using Values = kovtest::SlotValues;

// One GetFunctionValues call, its arrays copied out and released as a C caller would.
struct Snapshot {
  std::vector<Values> values;
  std::vector<std::string> counterNames;
  int counterCount = -1;
};

Snapshot TakeSnapshot(const std::vector<std::string>& names, int threadId) {
  std::vector<const char*> pointers;
  for (const std::string& name : names) pointers.push_back(name.c_str());
  const int n = static_cast<int>(names.size());
  double** exclusive = nullptr;
  double** inclusive = nullptr;
  int* calls = nullptr;
  int* childCalls = nullptr;
  const char** counterNames = nullptr;
  Snapshot snapshot;
  kov::GetFunctionValues(pointers.data(), n, &exclusive, &inclusive, &calls, &childCalls,
                         &counterNames, &snapshot.counterCount, threadId);
  for (int i = 0; i < n; ++i) {
    snapshot.values.push_back(Values{calls[i], childCalls[i], exclusive[i][0], inclusive[i][0]});
    std::free(exclusive[i]);
    std::free(inclusive[i]);
  }
  for (int i = 0; i < snapshot.counterCount; ++i) snapshot.counterNames.push_back(counterNames[i]);
  std::free(exclusive);
  std::free(inclusive);
  std::free(calls);
  std::free(childCalls);
  std::free(counterNames);
  return snapshot;
}

const Values kUnwritten{0, 0, 0.0, 0.0};

// Each case runs in a fresh process with node 0, its own profile directory, a clock that
// moves only when the test moves it and no profile files written by outermost stops.
class SnapshotTest : public ::testing::Test {
 protected:
  SnapshotTest() : profileDir_("PROFILEDIR", dir_.path().c_str()) {}
  void SetUp() override {
    kovtest::QuietClock(10000);
    PlatformLayer::SetNodeId(0);
  }
  void TearDown() override { fake::SetAutoAdvance(0); }

  kovtest::TempDir dir_;
  kovtest::ScopedEnv profileDir_;
};

// The running values of a routine that is still running: its own time so far, less the time
// of its finished child and of the snapshot's own activation running inside it.
TEST_F(SnapshotTest, RunningTimerReadsElapsedTimeSoFar) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo child("child", " ", kov::KOV_USER, "KOV_USER", false, 0);
  Snapshot snapshot;
  {
    Profiler outer(&foo, kov::KOV_USER, false, 0);
    fake::AdvanceTicks(500);
    {
      Profiler inner(&child, kov::KOV_USER, false, 0);
      fake::AdvanceTicks(1000);
    }
    fake::AdvanceTicks(3500);
    fake::SetAutoAdvance(7);  // 7 us from the own activation's start to the snapshot's reading
    snapshot = TakeSnapshot({"foo", "nosuch", kOwnValues}, 0);
    fake::SetAutoAdvance(0);
  }
  ASSERT_EQ(snapshot.values.size(), 3u);
  EXPECT_EQ(snapshot.values[0], (Values{1, 2, 4000, 5007}));
  EXPECT_EQ(snapshot.values[1], kUnwritten);
  EXPECT_EQ(snapshot.values[2], (Values{1, 0, 7, 7}));
  EXPECT_EQ(snapshot.counterNames, std::vector<std::string>{"default counter"});
  EXPECT_EQ(snapshot.counterCount, 1);
}

// A snapshot reads what the stored values become once every running activation stops at
// the same moment, innermost first, whatever the chain: recursion, alternation, and
// activations of a group that was switched off when they started.
TEST_F(SnapshotTest, RunningValuesMatchTheValuesAfterStoppingEverything) {
  FunctionInfo a("A", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo b("B", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo off("off", " ", kov::KOV_USER2, "KOV_USER2", false, 0);
  FunctionInfo root("root", " ", kov::KOV_DEFAULT, "KOV_DEFAULT", false, 0);
  PlatformLayer::GroupOff(kov::KOV_USER2);
  struct Case {
    const char* what;
    std::vector<FunctionInfo*> chain;  // outermost first
  };
  const Case cases[] = {
      {"nested", {&a, &b}},
      {"recursion", {&a, &a, &a}},
      {"alternating recursion", {&a, &b, &a, &b}},
      {"switched-off activation in between", {&a, &off, &b}},
      {"switched-off activation innermost", {&a, &b, &off}},
  };
  const std::vector<std::string> names{"A", "B", "off"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Inside a root activation, so that no stop here is the slot's outermost.
    Profiler enclosing(&root, kov::KOV_DEFAULT, false, 0);
    kov::ResetThreadValues(0);
    std::vector<std::unique_ptr<Profiler>> running;
    int ticks = 10;
    for (FunctionInfo* info : c.chain) {
      running.push_back(std::make_unique<Profiler>(info, info->group(), true, 0));
      running.back()->StartTimer(0);
      fake::AdvanceTicks(ticks);
      ticks *= 3;
    }
    const Snapshot snapshot = TakeSnapshot(names, 0);
    while (!running.empty()) {
      running.back()->StopTimer(0);
      running.pop_back();
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      const FunctionInfo& info = i == 0 ? a : i == 1 ? b : off;
      EXPECT_EQ(snapshot.values[i], (Values{info.callCount(0), info.childCallCount(0),
                                            info.exclusiveTime(0), info.inclusiveTime(0)}))
          << names[i];
    }
  }
  PlatformLayer::GroupOn(kov::KOV_USER2);
}

// The slot a name fills does not depend on how many names are asked for: the first request
// of a name gets the values, repeated and unknown names read zeros, and two timers sharing a
// name leave the later one's values.
TEST_F(SnapshotTest, FewAndManyNamesFillTheSameSlots) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo bar("bar", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo first("twin", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo second("twin", " ", kov::KOV_USER, "KOV_USER", false, 0);
  const auto run = [](FunctionInfo& info, int ticks, int times) {
    for (int i = 0; i < times; ++i) {
      Profiler a(&info, kov::KOV_USER, false, 0);
      fake::AdvanceTicks(ticks);
    }
  };
  run(foo, 10, 1);
  run(bar, 20, 2);
  run(first, 30, 1);
  run(second, 40, 3);
  const std::map<std::string, Values> stored{
      {"foo", {1, 0, 10, 10}}, {"bar", {2, 0, 40, 40}}, {"twin", {3, 0, 120, 120}}};

  struct Case {
    const char* what;
    std::vector<std::string> names;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 50; ++i) many.push_back("nosuch" + std::to_string(i));
  many[30] = "foo";
  many[40] = "foo";
  many[44] = "twin";
  many[45] = "bar";
  many[49] = "Foo";
  const Case cases[] = {
      {"two", {"foo", "nosuch"}},
      {"repeated", {"nosuch", "bar", "foo", "bar", "twin"}},
      {"many", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Snapshot snapshot = TakeSnapshot(c.names, 0);
    ASSERT_EQ(snapshot.values.size(), c.names.size());
    std::map<std::string, bool> seen;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const auto found = stored.find(c.names[i]);
      const bool filled = found != stored.end() && !seen[c.names[i]];
      seen[c.names[i]] = true;
      EXPECT_EQ(snapshot.values[i], filled ? found->second : kUnwritten)
          << "slot " << i << " " << c.names[i];
    }
  }
}

TEST_F(SnapshotTest, NullNamesFillNothing) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  double** exclusive = nullptr;
  double** inclusive = nullptr;
  int* calls = nullptr;
  int* childCalls = nullptr;
  const char** counterNames = nullptr;
  int counterCount = 0;
  kov::GetFunctionValues(nullptr, 2, &exclusive, &inclusive, &calls, &childCalls, &counterNames,
                         &counterCount, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ((Values{calls[i], childCalls[i], exclusive[i][0], inclusive[i][0]}), kUnwritten);
    std::free(exclusive[i]);
    std::free(inclusive[i]);
  }
  EXPECT_EQ(counterCount, 1);
  std::free(exclusive);
  std::free(inclusive);
  std::free(calls);
  std::free(childCalls);
  std::free(counterNames);
}

TEST_F(SnapshotTest, ListFunctionNamesListsTimersOrCountsARegistration) {
  FunctionInfo a("alpha", " ", kov::KOV_USER, "KOV_USER", false, 0);
  { FunctionInfo gone("gone", " ", kov::KOV_USER, "KOV_USER", false, 0); }
  FunctionInfo b("beta", "(int)", kov::KOV_USER, "KOV_USER", false, 0);
  const char** list = nullptr;
  int count = -1;
  kov::ListFunctionNames(&list, &count, false);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0], a.timerName());  // the timers' own texts, not copies
  EXPECT_EQ(list[1], b.timerName());
  std::free(list);

  const char* untouchedList[] = {"x"};
  const char** sentinel = untouchedList;
  int sentinelCount = 99;
  PlatformLayer::LockDatabase();  // the counting step runs inside a registration's lock
  const std::int32_t before = FunctionInfo::RegistrationCount();
  kov::ListFunctionNames(&sentinel, &sentinelCount, true);
  const std::int32_t after = FunctionInfo::RegistrationCount();
  PlatformLayer::UnlockDatabase();
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(sentinel, untouchedList);
  EXPECT_EQ(sentinelCount, 99);

  // The listing holds what is really there, however the count was raised.
  kov::ListFunctionNames(&list, &count, false);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0], "alpha");
  EXPECT_STREQ(list[1], "beta");
  std::free(list);
}

TEST_F(SnapshotTest, DumpFunctionNamesWritesTheNamesInRegistrationOrder) {
  FunctionInfo a("int main(int, char **)", " ", kov::KOV_DEFAULT, "KOV_DEFAULT", false, 0);
  FunctionInfo b("foo", "(int)", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo c("bar baz", "", kov::KOV_USER, "KOV_USER", false, 0);
  kov::DumpFunctionNames();
  EXPECT_EQ(kovtest::ReadFile(dir_.File("dump_functionnames_n,c.0.0")),
            "number of functions 3\nint main(int, char **)\nfoo\nbar baz\n");
  EXPECT_FALSE(kovtest::FileExists(dir_.File("temp.0.0")));
  // No thread id in the name: a second dump, from another thread, replaces the first.
  FunctionInfo d("late", " ", kov::KOV_USER, "KOV_USER", false, 0);
  std::thread other([] {
    PlatformLayer::RegisterThread();
    kov::DumpFunctionNames();
  });
  other.join();
  EXPECT_EQ(kovtest::ReadFile(dir_.File("dump_functionnames_n,c.0.0")),
            "number of functions 4\nint main(int, char **)\nfoo\nbar baz\nlate\n");
}

TEST_F(SnapshotTest, DumpFunctionNamesReportsAMissingDirectory) {
  FunctionInfo a("a", " ", kov::KOV_USER, "KOV_USER", false, 0);
  const std::string missing = dir_.File("missing");
  kovtest::ScopedEnv profileDir("PROFILEDIR", missing.c_str());
  kovtest::StartCapturingStderr();
  kov::DumpFunctionNames();
  EXPECT_EQ(kovtest::StopCapturingStderr(), "Error: Could not create " + missing +
                                                "/temp.0.0: " + kovtest::ErrorText(ENOENT) + "\n");
  EXPECT_FALSE(kovtest::FileExists(missing));
}

Values Read(const FunctionInfo& info, int t) {
  return Values{info.callCount(t), info.childCallCount(t), info.exclusiveTime(t),
                info.inclusiveTime(t)};
}

// A reset of another thread's slot while that thread is adding to a value (it read the
// value before the reset and writes it back after): the thread zeroes and recounts its
// values once more at its next start or stop, so the reset holds.
TEST_F(SnapshotTest, AResetOfAnotherSlotHoldsAgainstAWriteBackOfItsThread) {
  FunctionInfo bar("bar", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  constexpr int kOther = 5;  // timed here as its own thread would
  Profiler outer(&bar, kov::KOV_USER, true, kOther);
  outer.StartTimer(kOther);
  for (int i = 0; i < 10; ++i) {
    Profiler pair(&foo, kov::KOV_USER, true, kOther);
    pair.StartTimer(kOther);
    pair.StopTimer(kOther);
  }
  kov::ResetThreadValues(kOther);
  EXPECT_EQ(Read(foo, kOther), kUnwritten);
  kov::detail::ExistingState(kOther)->timers.Find(foo.index())->callCount.store(10);
  Profiler next(&foo, kov::KOV_USER, true, kOther);
  next.StartTimer(kOther);
  next.StopTimer(kOther);
  EXPECT_EQ(Read(foo, kOther), (Values{1, 0, 0, 0}));
  EXPECT_EQ(Read(bar, kOther), (Values{1, 1, 0, 0}));
  outer.StopTimer(kOther);
}

// A reset inside foo, called from main: the running activations count again as if just
// entered, and keep their start times.
TEST_F(SnapshotTest, ResetThreadValuesKeepsRunningActivationsCounted) {
  FunctionInfo mainTimer("main", " ", kov::KOV_DEFAULT, "KOV_DEFAULT", false, 0);
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo other("other", " ", kov::KOV_USER, "KOV_USER", false, 0);
  kov::UserEvent event("ev");
  std::thread worker([&] {
    PlatformLayer::RegisterThread();
    const int t = PlatformLayer::ThreadId();
    Profiler a(&foo, kov::KOV_USER, false, t);
    event.RecordValue(5.0, t);
  });
  worker.join();
  const int workerSlot = 1;
  const Values workerFoo = Read(foo, workerSlot);
  ASSERT_EQ(workerFoo.calls, 1);

  {
    Profiler outer(&mainTimer, kov::KOV_DEFAULT, false, 0);  // at 10000
    {
      Profiler done(&other, kov::KOV_USER, false, 0);
      fake::AdvanceTicks(100);
    }
    Profiler inner(&foo, kov::KOV_USER, false, 0);  // at 10100
    fake::AdvanceTicks(300);
    event.RecordValue(1.0, 0);
    kov::ResetThreadValues(0);
    EXPECT_EQ(Read(mainTimer, 0), (Values{1, 1, 0, 0}));
    EXPECT_EQ(Read(foo, 0), (Values{1, 0, 0, 0}));
    EXPECT_EQ(Read(other, 0), kUnwritten);
    EXPECT_EQ(event.CountFor(0), 0);
    EXPECT_EQ(Read(foo, workerSlot), workerFoo);
    EXPECT_EQ(event.CountFor(workerSlot), 1);
    fake::AdvanceTicks(50);
  }
  // The start times were kept: the stops add the time from before the reset as well.
  EXPECT_EQ(Read(foo, 0), (Values{1, 0, 350, 350}));
  EXPECT_EQ(Read(mainTimer, 0), (Values{1, 1, 100, 450}));
}

// The own timers of the snapshots and dumps are registered once, however many threads make
// the first calls at the same time.
TEST_F(SnapshotTest, OwnTimersAreCreatedOnceUnderRacingFirstCalls) {
  constexpr int kThreads = 4;
  kovtest::RunRegisteredThreadsTogether(kThreads, [](int, int t) {
    TakeSnapshot({"x"}, t);
    kov::DumpSelectedFunctions(nullptr, 0, false, t, "sel");
    kov::DumpDatabase(false, t, "all");
  });
  std::map<std::string, int> registered;
  PlatformLayer::LockDatabase();
  for (const FunctionInfo* info : FunctionInfo::FunctionDatabase()) ++registered[info->timerName()];
  PlatformLayer::UnlockDatabase();
  EXPECT_EQ(registered,
            (std::map<std::string, int>{
                {"KOV_GET_FUNCTION_VALUES()", 1}, {"GET_FUNC_VALS()", 1}, {"KOV_DUMP_DB()", 1}}));
}

}  // namespace
