// Tests node renumbering: PlatformLayer::RenumberNode with and without keeping the data.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

using Values = kovtest::SlotValues;

Values Read(const FunctionInfo& info, int t) { return kovtest::ReadSlot(info, t); }

constexpr Values kZero{0, 0, 0.0, 0.0};

// Runs one finished activation of info on slot t, taking ticks.
void RunOn(FunctionInfo& info, int t, int ticks) {
  Profiler activation(&info, kov::KOV_DEFAULT, true, t);
  activation.StartTimer(t);
  fake::AdvanceTicks(ticks);
  activation.StopTimer(t);
}

void WaitFor(const std::atomic<int>& step, int value) {
  while (step.load() < value) std::this_thread::yield();
}

// Each case runs in a fresh process; outermost stops write no profile files here.
class RenumberTest : public ::testing::Test {
 protected:
  void SetUp() override { kovtest::QuietClock(100000); }
};

TEST_F(RenumberTest, KeepingDataChangesOnlyTheNodeId) {
  FunctionInfo a("A", " ", kov::KOV_USER, "KOV_USER", false, 0);
  kov::UserEvent event("ev");
  RunOn(a, 3, 70);
  event.RecordValue(2.0, 3);
  Profiler running(&a, kov::KOV_USER, false, 0);
  const double startedAt = running.startedAt;
  fake::AdvanceTicks(10);
  PlatformLayer::RenumberNode(5, 1);
  EXPECT_EQ(PlatformLayer::NodeId(), 5);
  EXPECT_EQ(Read(a, 3), (Values{1, 0, 70, 70}));
  EXPECT_EQ(Read(a, 0), (Values{1, 0, 0, 0}));
  EXPECT_EQ(running.startedAt, startedAt);
  EXPECT_EQ(event.CountFor(3), 1);
  fake::AdvanceTicks(15);
  running.StopTimer(0);
  running.explicitStart = true;  // stopped here, not by the destructor
  EXPECT_EQ(Read(a, 0), (Values{1, 0, 25, 25}));
}

// Slot 2 runs A, B, A when the data are dropped: the slots read as if those three had just
// been entered, and the time they add from then on starts at the renumbering.
TEST_F(RenumberTest, DroppingDataRestartsTheCallersRunningActivations) {
  PlatformLayer::RegisterThread();
  PlatformLayer::RegisterThread();
  ASSERT_EQ(PlatformLayer::ThreadId(), 2);
  FunctionInfo a("A", " ", kov::KOV_USER, "KOV_USER", false, 2);
  FunctionInfo b("B", " ", kov::KOV_USER, "KOV_USER", false, 2);
  FunctionInfo idle("idle", " ", kov::KOV_USER, "KOV_USER", false, 2);
  kov::UserEvent event("ev");
  for (const int t : {0, 1, 2, 64, 127}) RunOn(idle, t, 5);
  RunOn(a, 9, 11);
  event.RecordValue(4.0, 2);
  PlatformLayer::SetContextId(3);
  {
    Profiler outerA(&a, kov::KOV_USER, false, 2);
    fake::AdvanceTicks(100);
    Profiler middleB(&b, kov::KOV_USER, false, 2);
    fake::AdvanceTicks(100);
    Profiler innerA(&a, kov::KOV_USER, false, 2);
    fake::AdvanceTicks(100);
    PlatformLayer::RenumberNode(5, 0);
    const double renumberedAt = fake::Ticks();  // one tick is one microsecond

    EXPECT_EQ(PlatformLayer::NodeId(), 5);
    EXPECT_EQ(PlatformLayer::ContextId(), 3);
    EXPECT_EQ(Read(a, 2), (Values{2, 1, 0, 0}));
    EXPECT_EQ(Read(b, 2), (Values{1, 1, 0, 0}));
    EXPECT_EQ(outerA.startedAt, renumberedAt);
    EXPECT_EQ(middleB.startedAt, renumberedAt);
    EXPECT_EQ(innerA.startedAt, renumberedAt);
    EXPECT_TRUE(a.onStack(2));
    EXPECT_TRUE(b.onStack(2));
    EXPECT_EQ(event.CountFor(2), 1);
    PlatformLayer::LockDatabase();
    const std::vector<FunctionInfo*> database = FunctionInfo::FunctionDatabase();
    PlatformLayer::UnlockDatabase();
    for (const FunctionInfo* info : database) {
      for (int t = 0; t < kov::MaxThreads; ++t) {
        if (t == 2 && (info == &a || info == &b)) continue;
        EXPECT_EQ(Read(*info, t), kZero) << info->timerName() << " slot " << t;
      }
    }
    fake::AdvanceTicks(40);
    innerA.StopTimer(2);
    innerA.explicitStart = true;
    EXPECT_EQ(Read(a, 2), (Values{2, 1, 40, 0}));
    fake::AdvanceTicks(20);
  }
  EXPECT_EQ(Read(b, 2), (Values{1, 1, 20, 60}));
  EXPECT_EQ(Read(a, 2), (Values{2, 1, 40 + 60 - 60, 60}));
}

// Another thread's running activations are recounted and restarted on that thread, at its
// next start or stop of a timer.
TEST_F(RenumberTest, OtherThreadsRestartAtTheirNextStartOrStop) {
  struct Case {
    const char* what;
    bool startsAnother;  // the worker's next step is a start (else the stop of A)
  };
  for (const Case c : {Case{"next start", true}, Case{"next stop", false}}) {
    SCOPED_TRACE(c.what);
    FunctionInfo a("A", " ", kov::KOV_USER, "KOV_USER", false, 0);
    FunctionInfo b("B", " ", kov::KOV_USER, "KOV_USER", false, 0);
    std::atomic<int> step{0};
    int slot = -1;
    double restartedAt = -1.0;
    std::thread worker([&] {
      PlatformLayer::RegisterThread();
      slot = PlatformLayer::ThreadId();
      Profiler outer(&a, kov::KOV_USER, true, slot);
      outer.StartTimer(slot);
      step = 1;
      WaitFor(step, 2);  // the main thread renumbers
      if (c.startsAnother) {
        Profiler inner(&b, kov::KOV_USER, false, slot);
        restartedAt = outer.startedAt;
        fake::AdvanceTicks(20);
      }
      outer.StopTimer(slot);
      if (!c.startsAnother) restartedAt = outer.startedAt;
    });
    WaitFor(step, 1);
    fake::AdvanceTicks(1000);
    const double renumberedAt = fake::Ticks();
    PlatformLayer::RenumberNode(5, 0);
    EXPECT_EQ(Read(a, slot), kZero);  // not recounted until the worker's own next step
    fake::AdvanceTicks(40);
    step = 2;
    worker.join();
    EXPECT_EQ(restartedAt, renumberedAt);
    if (c.startsAnother) {
      EXPECT_EQ(Read(a, slot), (Values{1, 1, 40, 60}));
      EXPECT_EQ(Read(b, slot), (Values{1, 0, 20, 20}));
    } else {
      EXPECT_EQ(Read(a, slot), (Values{1, 0, 40, 40}));
    }
  }
}

// A thread that resets its own values while a renumbering is still waiting for it: the
// reset takes the restart along, so the running activations are counted once, not twice.
TEST_F(RenumberTest, ResetWhileARestartIsPendingCountsRunningActivationsOnce) {
  FunctionInfo a("A", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo b("B", " ", kov::KOV_USER, "KOV_USER", false, 0);
  std::atomic<int> step{0};
  int slot = -1;
  std::thread worker([&] {
    PlatformLayer::RegisterThread();
    slot = PlatformLayer::ThreadId();
    Profiler outer(&a, kov::KOV_USER, false, slot);
    step = 1;
    WaitFor(step, 2);
    kov::ResetThreadValues(slot);
    Profiler inner(&b, kov::KOV_USER, false, slot);
    fake::AdvanceTicks(20);
  });
  WaitFor(step, 1);
  fake::AdvanceTicks(1000);
  PlatformLayer::RenumberNode(5, 0);
  fake::AdvanceTicks(40);
  step = 2;
  worker.join();
  EXPECT_EQ(Read(a, slot), (Values{1, 1, 40, 60}));
  EXPECT_EQ(Read(b, slot), (Values{1, 0, 20, 20}));
}

// Renumberings beside threads that keep timing: no race, no crash, and once the threads
// have ended a last renumbering leaves nothing behind.
TEST_F(RenumberTest, RepeatedRenumberingBesideTimingThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  FunctionInfo outer("outer", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo inner("inner", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo leaf("leaf", " ", kov::KOV_USER, "KOV_USER", false, 0);
  fake::SetAutoAdvance(1);
  std::atomic<int> finished{0};
  // The timing threads start only once the renumbering has begun, so the two overlap even
  // where threads start slowly (under wine the workers could otherwise be done first).
  std::atomic<bool> renumberingStarted{false};
  std::vector<std::thread> threads;
  std::vector<int> slots(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      PlatformLayer::RegisterThread();
      const int t = PlatformLayer::ThreadId();
      slots[i] = t;
      while (!renumberingStarted.load()) std::this_thread::yield();
      {
        Profiler top(&outer, kov::KOV_USER, false, t);
        for (int round = 0; round < kRounds; ++round) {
          Profiler middle(&inner, kov::KOV_USER, false, t);
          Profiler bottom(&leaf, kov::KOV_USER, false, t);
        }
      }
      ++finished;
    });
  }
  int renumberings = 0;
  do {
    PlatformLayer::RenumberNode(renumberings++, 0);
    renumberingStarted.store(true);
    std::this_thread::yield();
  } while (finished.load() < kThreads);
  for (std::thread& thread : threads) thread.join();
  fake::SetAutoAdvance(0);
  PlatformLayer::RenumberNode(42, 0);
  EXPECT_EQ(PlatformLayer::NodeId(), 42);
  for (const int t : slots) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Profiler::CurrentProfiler(t), nullptr);
    for (const FunctionInfo* info : {&outer, &inner, &leaf}) {
      EXPECT_EQ(Read(*info, t), kZero) << info->timerName();
      EXPECT_FALSE(info->onStack(t)) << info->timerName();
    }
  }
}

}  // namespace
