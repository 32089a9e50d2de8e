// Tests user events: per-slot statistics, the switches, resets, renames and EventDatabase.
#include "kov/user_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_state.h"
#include "kov/platform_layer.h"
#include "test_support.h"

namespace {

using kov::PlatformLayer;
using kov::UserEvent;

// Runs UserEvent through its accessors and compares what a thread slot reads with exact expected
// numbers. Values enter through RecordValue with a slot index, Read gathers the accessors' answers
// for that slot into a Reading, and ExpectReading compares it field by field. Events also register
// in one process-wide database, which the tests see through EventsCopy. Destroying an event does
// not shorten that list, so the tests compare against a size or copy taken beforehand instead of
// assuming an empty start. The registry test at the end fills the values table, and events built
// after it in the same process record nothing.
constexpr double kNoMinimum = 9999999.0;
// Both sentinels are stored values. A slot without samples still reads 0.0 through the accessors;
// a sentinel shows up once samples are counted while the matching switch is off.
constexpr double kNoMaximum = -9999999.0;
constexpr int kSlot = 4;
constexpr int kOtherSlot = 5;

// The lock covers just the copying, so callers can search the result while other threads register
// events. The pointers are not owned, and an entry is null where an event was destroyed.
std::vector<UserEvent*> EventsCopy() {
  PlatformLayer::LockDatabase();
  std::vector<UserEvent*> copy = UserEvent::EventDatabase();
  PlatformLayer::UnlockDatabase();
  return copy;
}

// What a slot reads through the accessors.
struct Reading {
  int count;
  double minimum;
  double maximum;
  double sum;
  double mean;
  double sumOfSquares;
  double last;
};

Reading Read(const UserEvent& event, int t) {
  return Reading{event.CountFor(t), event.MinimumFor(t),      event.MaximumFor(t),  event.SumFor(t),
                 event.MeanFor(t),  event.SumOfSquaresFor(t), event.LastValueFor(t)};
}

// Doubles are compared exactly, so expected values must come out of the arithmetic without
// rounding. A NaN would fail here even against NaN, because it is unequal to itself.
void ExpectReading(const UserEvent& event, int t, const Reading& expected) {
  const Reading got = Read(event, t);
  EXPECT_EQ(got.count, expected.count);
  EXPECT_EQ(got.minimum, expected.minimum);
  EXPECT_EQ(got.maximum, expected.maximum);
  EXPECT_EQ(got.sum, expected.sum);
  EXPECT_EQ(got.mean, expected.mean);
  EXPECT_EQ(got.sumOfSquares, expected.sumOfSquares);
  EXPECT_EQ(got.last, expected.last);
}

constexpr Reading kEmpty{0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

// Each test gets a newly built event, and with it a new database entry that turns null when the
// fixture is destroyed.
class UserEventTest : public ::testing::Test {
 protected:
  UserEvent event{"Test event"};
};

TEST_F(UserEventTest, EmptySlotReadsZeros) {
  // The first slot, one in the middle and the highest valid index.
  for (int t : {0, kSlot, kov::MaxThreads - 1}) {
    SCOPED_TRACE(t);
    ExpectReading(event, t, kEmpty);
  }
}

TEST_F(UserEventTest, ThreeValuesGiveTheirStatistics) {
  // The last value is neither the smallest nor the largest, so a mix-up of last, minimum and
  // maximum would show. The squares add up to 9 + 1 + 4 = 14.
  for (double value : {3.0, 1.0, 2.0}) event.RecordValue(value, kSlot);
  ExpectReading(event, kSlot, Reading{3, 1.0, 3.0, 6.0, 2.0, 14.0, 2.0});
}

// An event sampled 2^31 times on one thread reads the largest count a profile file holds,
// and its mean stays that of every sample.
TEST_F(UserEventTest, CountStaysAtTheLargestValueAFileHoldsAndTheMeanStaysTrue) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Recording comes first so that Find has a slot to return for this event.
  event.RecordValue(2.0, kSlot);
  kov::detail::EventSlot* slot = kov::detail::StateFor(kSlot)->events.Find(event.index());
  ASSERT_NE(slot, nullptr);
  // Presetting count and sum together stands in for two billion calls. The three records below
  // bring the count to 2147483646 + 3 = 2147483649, two past the limit.
  slot->count.store(kMax - 1);
  slot->sum.store(2.0 * static_cast<double>(kMax - 1));
  for (int i = 0; i < 3; ++i) event.RecordValue(2.0, kSlot);
  EXPECT_EQ(event.CountFor(kSlot), kMax);
  // Dividing by the capped count would give 4294967298 / 2147483647, slightly more than 2, so this
  // holds only if the mean uses the uncapped count.
  EXPECT_EQ(event.MeanFor(kSlot), 2.0);
  EXPECT_EQ(event.MinimumFor(kSlot), 2.0);
}

// The first value on a slot sets minimum and maximum outright, even beyond the sentinels.
class FirstValue : public ::testing::TestWithParam<double> {};

TEST_P(FirstValue, BecomesMinimumAndMaximum) {
  UserEvent event("First");
  const double value = GetParam();
  event.RecordValue(value, kSlot);
  ExpectReading(event, kSlot, Reading{1, value, value, value, value, value * value, value});
}

// 5e7 lies above the minimum sentinel and -5e7 below the maximum sentinel, so merely comparing
// with the stored sentinels would miss them. 0.0 checks that a real zero counts as a sample.
INSTANTIATE_TEST_SUITE_P(UserEvent, FirstValue, ::testing::Values(5e7, -5e7, 0.0, 1.5));

TEST_F(UserEventTest, SlotsNeverMix) {
  event.RecordValue(10.0, kSlot);
  event.RecordValue(20.0, kSlot);
  // A lone negative value also shows that the maximum does not start from zero: it must read -4.
  event.RecordValue(-4.0, kOtherSlot);
  ExpectReading(event, kSlot, Reading{2, 10.0, 20.0, 30.0, 15.0, 500.0, 20.0});
  ExpectReading(event, kOtherSlot, Reading{1, -4.0, -4.0, -4.0, -4.0, 16.0, -4.0});
  ExpectReading(event, 0, kEmpty);
}

TEST_F(UserEventTest, NaNNeverReplacesMinimumOrMaximum) {
  event.RecordValue(1.0, kSlot);
  // Comparisons with NaN are false, so the extremes stay put, while the sample is still counted
  // and turns the sum into NaN.
  event.RecordValue(std::numeric_limits<double>::quiet_NaN(), kSlot);
  EXPECT_EQ(event.CountFor(kSlot), 2);
  EXPECT_EQ(event.MinimumFor(kSlot), 1.0);
  EXPECT_EQ(event.MaximumFor(kSlot), 1.0);
  EXPECT_TRUE(std::isnan(event.SumFor(kSlot)));
}

struct SwitchCase {
  const char* label;
  // Member pointers let one test body drive all four switches.
  void (UserEvent::*set)(bool);
  bool (UserEvent::*get)() const;
  Reading expected;  // after recording 3, 1, 2 with the switch set beforehand
};

class EventSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(EventSwitch, LeavesItsStatisticAloneAndCountsOnAsUsual) {
  const SwitchCase& c = GetParam();
  UserEvent event("Switched");
  (event.*c.set)(true);
  EXPECT_TRUE((event.*c.get)());
  for (double value : {3.0, 1.0, 2.0}) event.RecordValue(value, kSlot);
  ExpectReading(event, kSlot, c.expected);
  (event.*c.set)(false);
  EXPECT_FALSE((event.*c.get)());
}

// A switched-off minimum or maximum reads its sentinel because the count is 3, not 0. Switching
// the sum off also zeroes the mean, which is derived from it.
INSTANTIATE_TEST_SUITE_P(
    UserEvent, EventSwitch,
    ::testing::Values(SwitchCase{"MinimumOff", &UserEvent::SetMinimumOff, &UserEvent::MinimumOff,
                                 Reading{3, kNoMinimum, 3.0, 6.0, 2.0, 14.0, 2.0}},
                      SwitchCase{"MaximumOff", &UserEvent::SetMaximumOff, &UserEvent::MaximumOff,
                                 Reading{3, 1.0, kNoMaximum, 6.0, 2.0, 14.0, 2.0}},
                      SwitchCase{"SumOff", &UserEvent::SetSumOff, &UserEvent::SumOff,
                                 Reading{3, 1.0, 3.0, 0.0, 0.0, 14.0, 2.0}},
                      SwitchCase{"SumOfSquaresOff", &UserEvent::SetSumOfSquaresOff,
                                 &UserEvent::SumOfSquaresOff,
                                 Reading{3, 1.0, 3.0, 6.0, 2.0, 0.0, 2.0}}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.label); });

TEST_F(UserEventTest, MinimumSwitchedBackOnResumesFromTheStoredSentinel) {
  event.SetMinimumOff(true);
  // This first value would normally set the minimum outright. With the switch on, the stored
  // sentinel stays and the chance is used up, so later values are compared with 9999999.
  event.RecordValue(5e7, kSlot);
  event.RecordValue(2e7, kSlot);
  event.SetMinimumOff(false);
  event.RecordValue(1e7, kSlot);  // above the sentinel 9999999: not a new minimum
  EXPECT_EQ(event.MinimumFor(kSlot), kNoMinimum);
  event.RecordValue(5.0, kSlot);
  EXPECT_EQ(event.MinimumFor(kSlot), 5.0);
  EXPECT_EQ(event.MaximumFor(kSlot), 5e7);
}

TEST_F(UserEventTest, ResetThreadEmptiesOneSlotOnly) {
  // Set before recording to show that a reset leaves the event's switches alone; it is also why
  // the other slot reads 0 instead of 49 for its sum of squares.
  event.SetSumOfSquaresOff(true);
  event.RecordValue(3.0, kSlot);
  event.RecordValue(-2.0, kSlot);
  event.RecordValue(7.0, kOtherSlot);
  event.ResetThread(kSlot);
  ExpectReading(event, kSlot, kEmpty);
  // Read from the slot itself, since the accessors answer 0 for an empty slot and would hide
  // whether the sentinels were restored.
  EXPECT_EQ(event.slot(kSlot).minimum.load(), kNoMinimum);
  EXPECT_EQ(event.slot(kSlot).maximum.load(), kNoMaximum);
  ExpectReading(event, kOtherSlot, Reading{1, 7.0, 7.0, 7.0, 7.0, 0.0, 7.0});
  EXPECT_TRUE(event.SumOfSquaresOff());
  event.RecordValue(5e7, kSlot);  // a first value again
  EXPECT_EQ(event.MinimumFor(kSlot), 5e7);
  EXPECT_EQ(event.MaximumFor(kSlot), 5e7);
}

TEST_F(UserEventTest, RenameKeepsThePlaceInTheDatabase) {
  const std::vector<UserEvent*> before = EventsCopy();
  const auto place = std::find(before.begin(), before.end(), &event) - before.begin();
  event.Rename("Renamed \"event\"");
  EXPECT_STREQ(event.Name(), "Renamed \"event\"");
  event.Rename(std::string("Again"));
  EXPECT_STREQ(event.Name(), "Again");
  const std::vector<UserEvent*> after = EventsCopy();
  // Must hold before the indexing below, which reuses a position found in the earlier copy.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[place], &event);
}

TEST(UserEventConstruction, DefaultNameAndRegistrationAtTheEnd) {
  const std::size_t before = EventsCopy().size();
  UserEvent unnamed;
  UserEvent empty("");
  EXPECT_STREQ(unnamed.Name(), "No Name");
  EXPECT_STREQ(empty.Name(), "");
  const std::vector<UserEvent*> after = EventsCopy();
  ASSERT_EQ(after.size(), before + 2);
  EXPECT_EQ(after[before], &unnamed);
  EXPECT_EQ(after[before + 1], &empty);
}

TEST(UserEventConstruction, CopyTakesNameAndSwitchesButNoValues) {
  UserEvent source("Source");
  source.SetMaximumOff(true);
  source.SetSumOff(true);
  source.RecordValue(4.0, kSlot);
  const std::size_t before = EventsCopy().size();
  UserEvent copy(source);
  EXPECT_STREQ(copy.Name(), "Source");
  EXPECT_FALSE(copy.MinimumOff());
  EXPECT_TRUE(copy.MaximumOff());
  EXPECT_TRUE(copy.SumOff());
  EXPECT_FALSE(copy.SumOfSquaresOff());
  // The copy shares no samples with its source, whose slot holds 4.0.
  ExpectReading(copy, kSlot, kEmpty);
  ASSERT_EQ(EventsCopy().size(), before + 1);
  EXPECT_EQ(EventsCopy().back(), &copy);
}

TEST(UserEventConstruction, AssignmentTakesNameAndSwitchesOnly) {
  UserEvent source("Source");
  source.SetMinimumOff(true);
  source.RecordValue(4.0, kSlot);
  UserEvent target("Target");
  target.SetSumOfSquaresOff(true);
  target.RecordValue(9.0, kSlot);
  const std::vector<UserEvent*> before = EventsCopy();
  target = source;
  EXPECT_STREQ(target.Name(), "Source");
  EXPECT_TRUE(target.MinimumOff());
  EXPECT_FALSE(target.SumOfSquaresOff());
  // The target keeps its own 9.0. Its sum of squares stays 0 because that switch was on when the
  // value was recorded, and the minimum still reads 9 although its switch is now on: a switch
  // stops updates, not reading.
  ExpectReading(target, kSlot, Reading{1, 9.0, 9.0, 9.0, 9.0, 0.0, 9.0});
  EXPECT_EQ(EventsCopy(), before);
}

TEST(UserEventConstruction, DestroyedEventLeavesANullEntry) {
  auto* kept = new UserEvent("Kept");
  auto* gone = new UserEvent("Gone");
  const std::size_t size = EventsCopy().size();
  delete gone;
  const std::vector<UserEvent*> after = EventsCopy();
  ASSERT_EQ(after.size(), size);
  EXPECT_EQ(after[size - 2], kept);
  // The entry is nulled, not erased, so the events around it keep their positions.
  EXPECT_EQ(after[size - 1], nullptr);
}

TEST(UserEventConstruction, EventsBuiltOnManyThreadsAreEachListedOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 32;
  const std::size_t before = EventsCopy().size();
  std::vector<std::vector<UserEvent*>> built(kThreads);
  // Holds the threads back until all are started, so that their constructors overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&built, &go, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread appends to its own inner vector, and the outer one is already at full size, so
      // this needs no lock.
      for (int k = 0; k < kPerThread; ++k) built[i].push_back(new UserEvent("Concurrent"));
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  const std::vector<UserEvent*> after = EventsCopy();
  ASSERT_EQ(after.size(), before + kThreads * kPerThread);
  std::vector<UserEvent*> added(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
  std::vector<UserEvent*> expected;
  for (const auto& list : built) {
    // Each thread's events keep their creation order among themselves.
    std::vector<UserEvent*> seen;
    for (UserEvent* e : added) {
      if (std::find(list.begin(), list.end(), e) != list.end()) seen.push_back(e);
    }
    EXPECT_EQ(seen, list);
    expected.insert(expected.end(), list.begin(), list.end());
  }
  // Threads interleave differently from run to run, so both lists are sorted by address. Equality
  // then means that no event is lost or listed twice.
  std::sort(added.begin(), added.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(added, expected);
}

// The first event past the values table says so, once: it and every later event keep their
// place in the list but record nothing, while the events before them record as ever.
TEST(EventRegistry, EventsPastTheTableSayItOnceAndRecordNothing) {
  constexpr std::size_t kCapacity = kov::detail::EventTable::kCapacity;
  UserEvent* last = nullptr;
  // Starts from whatever earlier tests left in the list, null entries included, and ends with last
  // in the table's final place.
  for (std::size_t n = EventsCopy().size(); n < kCapacity; ++n) last = new UserEvent("filler");
  ASSERT_EQ(EventsCopy().size(), kCapacity);
  // Capturing spans both constructions and the records, so a repeated message from the second
  // event or from RecordValue would break the comparison.
  kovtest::StartCapturingStdout();
  auto* first = new UserEvent("first past the table");
  auto* second = new UserEvent("second past the table");
  for (UserEvent* event : {last, first, second}) event->RecordValue(2.5, kSlot);
  const std::string output = kovtest::StopCapturingStdout();
  EXPECT_EQ(output, "Event table full: at most " + std::to_string(kCapacity) +
                        " user events are recorded; \"first past the table\" and every later "
                        "event are not\n");
  // The event in the final place still records, which pins the limit at exactly kCapacity.
  EXPECT_EQ(last->CountFor(kSlot), 1);
  EXPECT_EQ(first->CountFor(kSlot), 0);
  EXPECT_EQ(second->CountFor(kSlot), 0);
}

}  // namespace
