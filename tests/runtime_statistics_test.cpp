// Tests the runtime statistics report, PrintRuntimeStatistics.
#include "kov/runtime_statistics.h"

#include <gtest/gtest.h>

#include <string>

#include "kov/memory_tracking.h"
#include "kov/platform_layer.h"
#include "kov/user_event.h"
#include "test_support.h"

namespace {

using kov::PlatformLayer;
using kov::UserEvent;

// Compares the whole printed output of PrintRuntimeStatistics with text put together from kTitle,
// ThreadBlock and CumulativeBlock. A case creates events, records values into chosen thread slots
// and then calls Report, which captures standard output with or without the blocks per thread.
// Expected numbers are passed as strings, so their formatting is tested along with their values.
// Events must still be alive when Report runs, and their order of creation decides the order of
// the blocks.
const std::string kStars(61, '*');
const std::string kDashes(61, '-');
const std::string kTitle = "KOV Runtime Statistics\n" + kStars + "\n";

// The expected blocks, with every number given as the text it must print as.
std::string ThreadBlock(const std::string& ids, const std::string& name, const std::string& count,
                        const std::string& minimum, const std::string& maximum,
                        const std::string& mean, const std::string& sum) {
  return "n,c,t " + ids + " : Event : " + name + "\n Number : " + count + "\n Min    : " + minimum +
         "\n Max    : " + maximum + "\n Mean   : " + mean + "\n Sum    : " + sum + "\n\n";
}

// After the count the sum comes first and then the extremes, whereas ThreadBlock takes the
// extremes first and the sum last. The parameters are strings throughout, so the compiler will not
// notice a swap.
std::string CumulativeBlock(const std::string& node, const std::string& context,
                            const std::string& name, const std::string& total,
                            const std::string& value, const std::string& minimum,
                            const std::string& maximum) {
  return kStars + "\nCumulative Statistics over all threads for Node: " + node +
         " Context: " + context + "\n" + kStars + "\nEvent Name     = " + name +
         "\nTotal Number   = " + total + "\nTotal Value    = " + value +
         "\nMinimum Value  = " + minimum + "\nMaximum Value  = " + maximum + "\n" + kDashes +
         "\n\n";
}

// Capturing has to start before the report prints and stop after it, so that the result holds this
// one report and nothing else.
std::string Report(bool perThread) {
  kovtest::StartCapturingStdout();
  kov::PrintRuntimeStatistics(perThread);
  return kovtest::StopCapturingStdout();
}

// Each case runs in a fresh process, so EventDatabase holds only the events it makes.
class RuntimeStatisticsTest : public ::testing::Test {
 protected:
  // The node would otherwise be -1, its value when never set, and the blocks expected below start
  // from 0.
  void SetUp() override { PlatformLayer::SetNodeId(0); }
};

TEST_F(RuntimeStatisticsTest, EmptyDatabasePrintsTitleOnly) {
  EXPECT_EQ(Report(false), kTitle);
  EXPECT_EQ(Report(true), kTitle);
}

TEST_F(RuntimeStatisticsTest, EventWithoutValuesPrintsZerosAndNoThreadBlock) {
  // No slot took part, so the cumulative extremes must print as 0 and not as the large initial
  // values that a slot holds.
  UserEvent event("quiet");
  const std::string expected = kTitle + CumulativeBlock("0", "0", "quiet", "0", "0", "0", "0");
  EXPECT_EQ(Report(false), expected);
  EXPECT_EQ(Report(true), expected);
}

// Per-thread blocks for the slots that recorded values, in slot order; the cumulative
// minimum and maximum are over those slots alone, whatever other events hold.
TEST_F(RuntimeStatisticsTest, ThreadBlocksOnlyForSlotsWithValues) {
  // Slot 5 is recorded first but slot 2 must print first. Slot 5 holds 2.5 and 4, giving the sum
  // 6.5 and the mean 3.25; with the 7 from slot 2 the total is 13.5.
  UserEvent sparse("sparse");
  UserEvent other("other");
  sparse.RecordValue(2.5, 5);
  sparse.RecordValue(7.0, 2);
  sparse.RecordValue(4.0, 5);
  // These values lie outside the range of sparse on both sides, so any mixing of the two events
  // would show in its minimum or maximum. Their sum is 0, which a total has to print like any
  // other value.
  other.RecordValue(-100.0, 0);
  other.RecordValue(100.0, 127);
  EXPECT_EQ(Report(true), kTitle + ThreadBlock("0,0,2", "sparse", "1", "7", "7", "7", "7") +
                              ThreadBlock("0,0,5", "sparse", "2", "2.5", "4", "3.25", "6.5") +
                              CumulativeBlock("0", "0", "sparse", "3", "13.5", "2.5", "7") +
                              ThreadBlock("0,0,0", "other", "1", "-100", "-100", "-100", "-100") +
                              ThreadBlock("0,0,127", "other", "1", "100", "100", "100", "100") +
                              CumulativeBlock("0", "0", "other", "2", "0", "-100", "100"));
  EXPECT_EQ(Report(false), kTitle + CumulativeBlock("0", "0", "sparse", "3", "13.5", "2.5", "7") +
                               CumulativeBlock("0", "0", "other", "2", "0", "-100", "100"));
}

TEST_F(RuntimeStatisticsTest, TotalsOverSlots) {
  // Slot 0 gives 3 + 1 = 4 with mean 2, and slot 1 adds a single 2. The cumulative block then has
  // 3 values, sum 6, and extremes 1 and 3, both from slot 0.
  UserEvent event("Foo");
  event.RecordValue(3.0, 0);
  event.RecordValue(1.0, 0);
  event.RecordValue(2.0, 1);
  EXPECT_EQ(Report(true), kTitle + ThreadBlock("0,0,0", "Foo", "2", "1", "3", "2", "4") +
                              ThreadBlock("0,0,1", "Foo", "1", "2", "2", "2", "2") +
                              CumulativeBlock("0", "0", "Foo", "3", "6", "1", "3"));
}

// Switched-off statistics keep their initial values in the slots, and stay 0 in the totals.
TEST_F(RuntimeStatisticsTest, SwitchedOffStatisticsShowTheirInitialValues) {
  // The slot keeps 9999999 as its minimum, while the cumulative minimum prints 0.
  UserEvent noMinimum("noMin");
  noMinimum.SetMinimumOff(true);
  noMinimum.RecordValue(5.0, 1);
  UserEvent noMaximumNoSum("noMaxNoSum");
  noMaximumNoSum.SetMaximumOff(true);
  // With the sum off the mean is 0 too, although a value was recorded; the minimum of 5 is still
  // kept.
  noMaximumNoSum.SetSumOff(true);
  noMaximumNoSum.RecordValue(5.0, 1);
  // 9999999 and -9999999 with six significant digits.
  EXPECT_EQ(Report(true), kTitle + ThreadBlock("0,0,1", "noMin", "1", "1e+07", "5", "5", "5") +
                              CumulativeBlock("0", "0", "noMin", "1", "5", "0", "5") +
                              ThreadBlock("0,0,1", "noMaxNoSum", "1", "5", "-1e+07", "0", "0") +
                              CumulativeBlock("0", "0", "noMaxNoSum", "1", "0", "5", "0"));
}

TEST_F(RuntimeStatisticsTest, NodeAndContextHeadEveryBlock) {
  // The value is recorded once, under node 0, and printed under two other settings, so the ids
  // must be read when the report prints and not when the value is recorded.
  UserEvent event("ev");
  event.RecordValue(1.0, 3);
  PlatformLayer::SetNodeId(-1);  // as never set
  EXPECT_EQ(Report(true), kTitle + ThreadBlock("-1,0,3", "ev", "1", "1", "1", "1", "1") +
                              CumulativeBlock("-1", "0", "ev", "1", "1", "1", "1"));
  PlatformLayer::SetNodeId(12);
  PlatformLayer::SetContextId(34);
  EXPECT_EQ(Report(true), kTitle + ThreadBlock("12,34,3", "ev", "1", "1", "1", "1", "1") +
                              CumulativeBlock("12", "34", "ev", "1", "1", "1", "1"));
}

// Doubles print with six significant digits and no trailing zeros; the per-thread count
// prints exactly.
TEST_F(RuntimeStatisticsTest, NumbersPrintWithDefaultStreamFormatting) {
  UserEvent many("many");
  // 1234567 * 0.5 = 617283.5, which six digits show as 617284. The count prints in full in the
  // thread block but as 1.23457e+06 in the cumulative one.
  for (int i = 0; i < 1234567; ++i) many.RecordValue(0.5, 0);
  UserEvent fine("fine");
  // Slot 0 sums to 2.000123456789, printed as 2.00012, and half of that prints as 1.00006. Adding
  // 1234567 from slot 1 leaves a total that rounds to the same text as that value alone.
  fine.RecordValue(2.0, 0);
  fine.RecordValue(0.000123456789, 0);
  fine.RecordValue(1234567.0, 1);
  EXPECT_EQ(
      Report(true),
      kTitle + ThreadBlock("0,0,0", "many", "1234567", "0.5", "0.5", "0.5", "617284") +
          CumulativeBlock("0", "0", "many", "1.23457e+06", "617284", "0.5", "0.5") +
          ThreadBlock("0,0,0", "fine", "2", "0.000123457", "2", "1.00006", "2.00012") +
          ThreadBlock("0,0,1", "fine", "1", "1.23457e+06", "1.23457e+06", "1.23457e+06",
                      "1.23457e+06") +
          CumulativeBlock("0", "0", "fine", "3", "1.23457e+06", "0.000123457", "1.23457e+06"));
}

// Events are reported in creation order, the memory event where it was first asked for.
TEST_F(RuntimeStatisticsTest, EventsInCreationOrderWithTheMemoryEvent) {
  UserEvent first("first");
  // The first request creates the event, so this call must stay between the other two for its
  // block to come second.
  kov::MemoryUtilizationEvent();
  UserEvent last("last");
  EXPECT_EQ(Report(false),
            kTitle + CumulativeBlock("0", "0", "first", "0", "0", "0", "0") +
                CumulativeBlock("0", "0", "Memory Utilization (heap, in KB)", "0", "0", "0", "0") +
                CumulativeBlock("0", "0", "last", "0", "0", "0", "0"));
}

}  // namespace
