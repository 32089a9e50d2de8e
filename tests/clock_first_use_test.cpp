// Tests the clock's first reading: the choice of source and its announcement line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fake_kernel.h"
#include "kov/platform_layer.h"
#include "test_support.h"

namespace {

using kov::PlatformLayer;

// Serves two occasions: the announcement for a frequency of 0, and the line written for each
// counter query that fails.
constexpr const char* kCounterProblem =
    "There was a problem with the counter ... should not have happened!!\n";

// What the frequency query reports, and the line the first reading writes for it.
struct Source {
  std::int64_t frequency;
  bool exists;
  const char* announcement;
};

// 1000000 / 3579545 is 0.279365 at six significant digits, the microseconds in one count.
constexpr Source kNtscCounter{3579545, true, "The value of the multiplier is: 0.279365\n"};
constexpr Source kTenMegahertzCounter{10000000, true, "The value of the multiplier is: 0.1\n"};
constexpr Source kZeroFrequency{0, true, kCounterProblem};
constexpr Source kNoCounter{0, false,
                            "No performace clock available ... using millisecond timers.\n"};

struct Reading {
  double value;
  std::string output;
};

// The first reading of the process, over the given source.
Reading FirstReading(const Source& source) {
  // The frequency must be set before the reading, because the first reading chooses the source and
  // later ones keep it. The announcements expected below appear only if no reading came earlier in
  // the process.
  fake::SetFrequency(source.frequency, source.exists);
  kovtest::StartCapturingStdout();
  const double value = PlatformLayer::CurrentTime(0);
  return {value, kovtest::StopCapturingStdout()};
}

// One second of counter ticks apart, two readings differ by 1,000,000 microseconds.
void ExpectCounterSource(const Source& source) {
  // An odd start shows that readings are the counter's absolute value, not the time since the
  // first reading. At 10 MHz it is 70012345 counts, which gives 7001234.5 microseconds.
  const std::int64_t start = 7 * source.frequency + 12345;
  fake::SetTicks(start);
  const Reading first = FirstReading(source);
  EXPECT_EQ(first.output, source.announcement);
  const double microsecondsPerCount = 1000000.0 / static_cast<double>(source.frequency);
  EXPECT_DOUBLE_EQ(first.value, static_cast<double>(start) * microsecondsPerCount);

  // Captured anew, to show that the second reading doesn't repeat the announcement.
  kovtest::StartCapturingStdout();
  fake::AdvanceTicks(source.frequency);
  const double second = PlatformLayer::CurrentTime(0);
  EXPECT_EQ(kovtest::StopCapturingStdout(), "");
  // Both readings are rounded products, so their difference may be off by a tiny amount.
  EXPECT_NEAR(second - first.value, 1000000.0, 1e-6);
}

TEST(ClockFirstUse, NtscFrequencyCounter) { ExpectCounterSource(kNtscCounter); }

TEST(ClockFirstUse, TenMegahertzCounter) { ExpectCounterSource(kTenMegahertzCounter); }

TEST(ClockFirstUse, ZeroFrequencyAnswersMinusOneOnceThenZero) {
  fake::SetTicks(5000);
  const Reading first = FirstReading(kZeroFrequency);
  EXPECT_EQ(first.output, kZeroFrequency.announcement);
  EXPECT_EQ(first.value, -1.0);

  // The counter source stays chosen, with a multiplier of 0.
  kovtest::StartCapturingStdout();
  fake::AdvanceTicks(123456);
  const double later = PlatformLayer::CurrentTime(0);
  const double otherThreadId = PlatformLayer::CurrentTime(3);
  // Makes just the next query fail: that reading gives -1 and writes the line once, and the one
  // after it gives 0 again.
  fake::FailCounterReads(1);
  const double failedQuery = PlatformLayer::CurrentTime(0);
  const double afterFailure = PlatformLayer::CurrentTime(0);
  EXPECT_EQ(kovtest::StopCapturingStdout(), kCounterProblem);
  EXPECT_EQ(later, 0.0);
  EXPECT_EQ(otherThreadId, 0.0);
  EXPECT_EQ(failedQuery, -1.0);
  EXPECT_EQ(afterFailure, 0.0);
}

TEST(ClockFirstUse, NoCounterReadsTheTimeOfDayInMilliseconds) {
  // Near the end of the signed 32-bit seconds, so the product must not be taken in 32 bits.
  constexpr std::int32_t kSecond = 2147483000;
  fake::SetTimeOfDay(kSecond, 250);
  const Reading first = FirstReading(kNoCounter);
  EXPECT_EQ(first.output, kNoCounter.announcement);
  // Exact equality is fair here: the sum is about 2.1E+15, and a double holds whole numbers
  // exactly up to about 9E+15.
  EXPECT_EQ(first.value, kSecond * 1000000.0 + 250000.0);

  kovtest::StartCapturingStdout();
  // Within the same millisecond every reading is equal, whatever the counter or thread id.
  fake::AdvanceTicks(1000000);
  // If this source asked the counter, the pending failure would show as -1 and a written line.
  fake::FailCounterReads(1);
  EXPECT_EQ(PlatformLayer::CurrentTime(0), first.value);
  EXPECT_EQ(PlatformLayer::CurrentTime(5), first.value);
  fake::FailCounterReads(0);
  fake::SetTimeOfDay(kSecond, 999);
  // From millisecond 250 to 999 is 749 milliseconds, or 749000 microseconds.
  EXPECT_EQ(PlatformLayer::CurrentTime(0) - first.value, 749000.0);
  fake::SetTimeOfDay(kSecond + 1, 0);
  EXPECT_EQ(PlatformLayer::CurrentTime(0), (kSecond + 1.0) * 1000000.0);
  EXPECT_EQ(kovtest::StopCapturingStdout(), "");
}

TEST(ClockFirstUse, FailingQueryLaterIsReportedAtEachReading) {
  // Only settles the source; its value and announcement are of no interest here.
  FirstReading(kTenMegahertzCounter);
  kovtest::StartCapturingStdout();
  fake::FailCounterReads(2);
  const double first = PlatformLayer::CurrentTime(0);
  const double second = PlatformLayer::CurrentTime(0);
  // A failure doesn't stick: the next good query gives 20000000 * 0.1 = 2000000 microseconds.
  fake::SetTicks(20000000);
  const double recovered = PlatformLayer::CurrentTime(0);
  EXPECT_EQ(kovtest::StopCapturingStdout(), std::string(kCounterProblem) + kCounterProblem);
  EXPECT_EQ(first, -1.0);
  EXPECT_EQ(second, -1.0);
  EXPECT_DOUBLE_EQ(recovered, 2000000.0);
}

TEST(ClockFirstUse, FailingFirstQueryFollowsTheAnnouncement) {
  // Set before the first reading, so choosing the source succeeds and is announced, and then the
  // counter query of that same reading fails. That fixes the order of the two lines.
  fake::FailCounterReads(1);
  const Reading first = FirstReading(kNtscCounter);
  EXPECT_EQ(first.output, std::string(kNtscCounter.announcement) + kCounterProblem);
  EXPECT_EQ(first.value, -1.0);
}

// The set-up reading on this thread, then several threads reading at once: everything
// written in that time.
std::string OutputOfManyReadings(const Source& source) {
  constexpr int kThreads = 8;
  constexpr int kReadings = 2000;
  fake::SetFrequency(source.frequency, source.exists);
  fake::SetAutoAdvance(3);
  kovtest::StartCapturingStdout();
  // Chooses the source before any thread exists, so the threads only read with a source already
  // settled.
  PlatformLayer::CurrentTime(0);
  std::atomic<bool> go{false};
  std::vector<std::thread> readers;
  for (int t = 1; t <= kThreads; ++t) {
    // The id is copied because the loop changes t. The flag is taken by reference, which holds
    // because all threads are joined before this function returns.
    readers.emplace_back([t, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kReadings; ++i) PlatformLayer::CurrentTime(t);
    });
  }
  // Releases the waiting threads together, so that their readings overlap as much as possible.
  go = true;
  for (auto& reader : readers) reader.join();
  // Another 2000 readings on the first thread, to show that it too stays silent after the others
  // are done.
  for (int i = 0; i < kReadings; ++i) PlatformLayer::CurrentTime(0);
  return kovtest::StopCapturingStdout();
}

TEST(ClockFirstUse, CounterAnnouncedOnce) {
  EXPECT_EQ(OutputOfManyReadings(kNtscCounter), kNtscCounter.announcement);
}

TEST(ClockFirstUse, ZeroFrequencyAnnouncedOnce) {
  // The announcement has the same text as a failed query, so equality also shows that none of the
  // 18001 readings reported a failure.
  EXPECT_EQ(OutputOfManyReadings(kZeroFrequency), kZeroFrequency.announcement);
}

TEST(ClockFirstUse, NoCounterAnnouncedOnce) {
  EXPECT_EQ(OutputOfManyReadings(kNoCounter), kNoCounter.announcement);
}

}  // namespace
