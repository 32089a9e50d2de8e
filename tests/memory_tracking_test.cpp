// Tests the memory-utilisation event and its tracking switches.
#include "kov/memory_tracking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fake_kernel.h"
#include "kov/platform_layer.h"
#include "kov/user_event.h"
#include "timer_fixtures.h"

namespace {

using kov::PlatformLayer;
using kov::UserEvent;

// Compared as exact text with the name the event registers under.
constexpr const char* kMemoryEvent = "Memory Utilization (heap, in KB)";

// Names are copied into strings under the lock, so the result stays usable after it is released.
// Null entries are skipped, and the order is that of the database.
std::vector<std::string> EventNames() {
  std::vector<std::string> names;
  PlatformLayer::LockDatabase();
  for (const UserEvent* event : UserEvent::EventDatabase()) {
    if (event != nullptr) names.push_back(event->Name());
  }
  PlatformLayer::UnlockDatabase();
  return names;
}

// Each case runs in a fresh process: the event and the one-time step of
// SampleMemoryAndTrack exist once per process.
class MemoryTrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before any worker registers, so that workers get the slots from 1 upwards that
    // the tests read.
    PlatformLayer::ThreadId();  // sets up the thread registry; the main thread keeps id 0
    fake::SetHeapInUseKB(0.0);
  }
};

TEST_F(MemoryTrackingTest, SampleMemoryWithTrackingOffCreatesNothing) {
  // An event unrelated to memory: finding it alone shows that the listing works and that none of
  // the calls below added another.
  UserEvent mine("mine");
  kov::SampleMemory();
  kov::SetUpMemoryTracking();
  kov::SetUpMemoryTrackingSignal();
  kov::SetUpMemoryTrackingThread();
  kov::SampleMemory();
  EXPECT_FALSE(kov::MemoryTracking().load());
  EXPECT_EQ(EventNames(), std::vector<std::string>{"mine"});
}

// The first SampleMemoryAndTrack switches tracking on, even after it was switched off, and
// records one sample on the calling thread's slot.
TEST_F(MemoryTrackingTest, FirstSampleAndTrackCreatesEventAndSwitchesOn) {
  EXPECT_EQ(kov::MemoryTrackingOff(), 0);
  std::thread worker([] {
    // Gives the worker slot 1, so its sample can be told apart from the main thread's slot 0.
    PlatformLayer::RegisterThread();
    kov::SampleMemoryAndTrack();
  });
  worker.join();
  EXPECT_TRUE(kov::MemoryTracking().load());
  // Checked before MemoryUtilizationEvent() is called here, so the event found can only come from
  // the sample itself.
  ASSERT_EQ(EventNames(), std::vector<std::string>{kMemoryEvent});
  const UserEvent& event = kov::MemoryUtilizationEvent();
  EXPECT_EQ(event.CountFor(1), 1);
  EXPECT_EQ(event.CountFor(0), 0);
  // The one sample was 0.0, so minimum and maximum must both be that value and not some starting
  // value left in the slot.
  EXPECT_EQ(event.MinimumFor(1), 0.0);
  EXPECT_EQ(event.MaximumFor(1), 0.0);
  EXPECT_EQ(event.SumFor(1), 0.0);
  EXPECT_EQ(event.SumOfSquaresFor(1), 0.0);
}

TEST_F(MemoryTrackingTest, EachSampleRecordsTheHeapFigure) {
  // The largest figure comes in the middle, so the last value differs from both extremes. The mean
  // is 600 / 3 = 200.
  for (const double kilobytes : {100.0, 300.0, 200.0}) {
    fake::SetHeapInUseKB(kilobytes);
    kov::SampleMemoryAndTrack();
  }
  const UserEvent& event = kov::MemoryUtilizationEvent();
  EXPECT_EQ(event.CountFor(0), 3);
  EXPECT_EQ(event.MinimumFor(0), 100.0);
  EXPECT_EQ(event.MaximumFor(0), 300.0);
  EXPECT_EQ(event.MeanFor(0), 200.0);
  EXPECT_EQ(event.LastValueFor(0), 200.0);
}

TEST_F(MemoryTrackingTest, ThreeSamplesOfAnUnmeasuredHeapHaveMeanZero) {
  for (int i = 0; i < 3; ++i) kov::SampleMemoryAndTrack();
  EXPECT_EQ(kov::MemoryUtilizationEvent().CountFor(0), 3);
  EXPECT_EQ(kov::MemoryUtilizationEvent().MeanFor(0), 0.0);
}

TEST_F(MemoryTrackingTest, SwitchingOffStopsSamplesUntilSwitchedOnAgain) {
  kov::SampleMemoryAndTrack();
  EXPECT_EQ(kov::MemoryTrackingOff(), 0);
  // Not the first call any more, so it does not switch tracking back on; both this sample and the
  // next are dropped and the count stays 1.
  kov::SampleMemoryAndTrack();
  kov::SampleMemory();
  EXPECT_EQ(kov::MemoryUtilizationEvent().CountFor(0), 1);
  EXPECT_EQ(kov::MemoryTrackingOn(), 1);
  kov::SampleMemoryAndTrack();
  kov::SampleMemory();
  // The one sample from before the switch-off plus the two just made; the dropped ones are not
  // made up for.
  EXPECT_EQ(kov::MemoryUtilizationEvent().CountFor(0), 3);
}

TEST_F(MemoryTrackingTest, SampleMemoryRecordsOnceTrackingIsOn) {
  // Switches tracking on without SampleMemoryAndTrack, so the plain SampleMemory below has to
  // create the event itself.
  kov::MemoryTrackingOn();
  kov::SampleMemory();
  EXPECT_EQ(EventNames(), std::vector<std::string>{kMemoryEvent});
  EXPECT_EQ(kov::MemoryUtilizationEvent().CountFor(0), 1);
}

TEST_F(MemoryTrackingTest, IntervalAndSecondSwitchAreOnlyStored) {
  // Expects the starting value, which holds only in a process where no one has set the interval
  // yet.
  EXPECT_EQ(kov::MemoryTrackingInterval().load(), 10);
  EXPECT_EQ(kov::SetMemoryTrackingInterval(25), 25);
  EXPECT_EQ(kov::MemoryTrackingInterval().load(), 25);
  EXPECT_FALSE(kov::SecondaryMemoryTracking().load());
  kov::SecondaryMemoryTracking().store(true);
  kov::ClearSecondaryMemoryTracking();
  EXPECT_FALSE(kov::SecondaryMemoryTracking().load());
  // Neither the interval nor the second switch may turn on tracking itself or create the event.
  EXPECT_FALSE(kov::MemoryTracking().load());
  EXPECT_TRUE(EventNames().empty());
}

// Threads that sample first at the same time share one event, each on its own slot.
TEST_F(MemoryTrackingTest, RacingFirstSamplesCreateOneEvent) {
  constexpr int kThreads = 4;
  kovtest::RunRegisteredThreadsTogether(kThreads, [](int, int) { kov::SampleMemoryAndTrack(); });
  ASSERT_EQ(EventNames(), std::vector<std::string>{kMemoryEvent});
  // Workers occupy slots 1 to 4, as the main thread holds 0. A count of 1 in each shows that no
  // sample was lost or landed on another thread's slot.
  for (int t = 1; t <= kThreads; ++t) EXPECT_EQ(kov::MemoryUtilizationEvent().CountFor(t), 1);
  EXPECT_EQ(&kov::MemoryUtilizationEvent(), &kov::MemoryUtilizationEvent());
}

}  // namespace
