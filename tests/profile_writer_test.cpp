// Tests the profile writer: WriteProfileFile, its file format, directory and failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "core/thread_state.h"
#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"
#include "kov/user_event.h"
#include "output/profile_format.h"
#include "test_support.h"

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
// Tells whether descriptor limits can be set here; the part of EmptyDirectoryMeansAPathFromTheRoot
// that makes an open fail is compiled only then.
#define KOV_TEST_HAVE_RLIMIT 1
#else
#define KOV_TEST_HAVE_RLIMIT 0
#endif

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;
using kov::UserEvent;
using kov::WriteProfileFile;
using kovtest::EventLine;
using kovtest::HeaderLines;
using kovtest::TimerLine;

constexpr kov::ProfileGroup kAllGroups = 0xffffffffu;
constexpr const char* kAggregates = "0 aggregates\n";
constexpr const char* kEventColumns = "# eventname numevents max min mean sumsqr\n";

// The timer is deliberately not deleted: a destroyed timer drops out of the listing, as
// HeaderCountsTheLiveTimersOnly shows, and the returned reference must last for the whole case.
FunctionInfo& Timer(const char* name, const char* type = " ", const char* label = "G") {
  return *new FunctionInfo(name, type, kAllGroups, label, false, 0);
}

// Stores the values straight into thread t's slot for this timer, with no activation run, so a
// case can choose counts and times that no clock would give. StateFor(t) must yield a state, since
// it is dereferenced at once.
void SetValues(FunctionInfo& info, int t, int calls, int childCalls, double exclusive,
               double inclusive) {
  kov::detail::TimerSlot& slot = *kov::detail::StateFor(t)->timers.Get(info.index());
  slot.callCount.store(calls);
  slot.childCallCount.store(childCalls);
  slot.exclusiveTime.store(exclusive);
  slot.inclusiveTime.store(inclusive);
}

// Whether the database lock can be taken from another thread within a few seconds.
bool LockIsFree() {
  // The launch policy matters: a deferred task would not run until asked for its result, and
  // wait_for would report it as deferred, never as ready. A separate thread is also what makes a
  // lock left held by the caller visible.
  auto taken = std::async(std::launch::async, [] {
    PlatformLayer::LockDatabase();
    PlatformLayer::UnlockDatabase();
  });
  return taken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// The order of a directory listing is unspecified, so the cases compare it with one name or none.
// That also catches any extra file left beside the profile.
std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Every case runs in a fresh process, so FunctionDatabase and EventDatabase hold only what
// the case builds; node 0, a profile directory of its own, a clock that stands still.
class ProfileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovtest::StartCapturingStdout();
    // The first clock reading prints an announcement. Taking it under capture keeps it out of the
    // output that the cases look at.
    PlatformLayer::CurrentTime(0);
    kovtest::StopCapturingStdout();
    PlatformLayer::SetNodeId(0);
  }

  std::string ProfilePath(int t) const { return dir.File("profile.0.0." + std::to_string(t)); }
  std::string ProfileOf(int t) const { return kovtest::ReadFile(ProfilePath(t)); }

  // Must stay declared before profileDir, whose initialiser uses its path; members are initialised
  // in order of declaration.
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir{"PROFILEDIR", dir.path().c_str()};
};

// The quoted text is name, one blank, then type, so a type of " " leaves two blanks before the
// closing quote. The second timer has no values on thread 1 and must still get a line.
TEST_F(ProfileWriterTest, EveryTimerHasALineAndUnusedOnesReadZero) {
  FunctionInfo& used = Timer("int foo(int, int)", " ", "KOV_USER");
  Timer("never entered", "void (void*)", "KOV_DEFAULT");
  SetValues(used, 1, 1, 2, 1500.0, 4000.0);
  SetValues(used, 2, 9, 9, 9.0, 9.0);  // another thread's values stay out
  EXPECT_EQ(WriteProfileFile(1), 1);
  EXPECT_EQ(ProfileOf(1),
            "2 templated_functions\n"
            "# Name Calls Subrs Excl Incl ProfileCalls\n"
            "\"int foo(int, int)  \" 1 2 1500 4000 0 GROUP=\"KOV_USER\" \n"
            "\"never entered void (void*)\" 0 0 0 0 0 GROUP=\"KOV_DEFAULT\" \n"
            "0 aggregates\n");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"profile.0.0.1"});
}

// Sixteen digits keep 0.1 as "0.1", where seventeen would show its binary rounding. Values below
// 0.0001 and from 1e16 on take the exponent form, with a capital E. Negating the first row also
// fixes how minus zero is written: "-0".
TEST_F(ProfileWriterTest, TimeColumnsUseSixteenSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{0.0, "0"},
                        {0.1, "0.1"},
                        {1234567.25, "1234567.25"},
                        {1.0 / 3.0, "0.3333333333333333"},
                        {1e-5, "1E-05"},
                        {0.0001, "0.0001"},
                        {1e16, "1E+16"},
                        {123456789012345.6, "123456789012345.6"}};
  std::string expected = HeaderLines(static_cast<int>(std::size(cases)));
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = "T" + std::to_string(i++);
    // Extreme counts, and each time once as it is and once negated.
    SetValues(Timer(name.c_str()), 0, -1, 2147483647, c.value, -c.value);
    expected += "\"" + name + "  \" -1 2147483647 " + c.text + " -" + c.text + " 0 GROUP=\"G\" \n";
  }
  expected += kAggregates;
  ASSERT_EQ(WriteProfileFile(0), 1);
  EXPECT_EQ(ProfileOf(0), expected);
}

// The one recorded value belongs to thread 2, so thread 1's file must leave out the whole event
// section, count line and column heading included, rather than list zero events.
TEST_F(ProfileWriterTest, WithoutValuesOnTheThreadNoEventIsListed) {
  Timer("A");
  UserEvent elsewhere("elsewhere");
  UserEvent never("never");
  elsewhere.RecordValue(3.0, 2);
  ASSERT_EQ(WriteProfileFile(1), 1);
  EXPECT_EQ(ProfileOf(1), HeaderLines(1) + TimerLine("A", " ", 0, 0, 0, 0, "G") + kAggregates);
}

// The third event is recorded before the first, so the order in the file can come only from
// creation. The first event's 1 and 3 give maximum 3, minimum 1, mean 2 and sum of squares 1 + 9 =
// 10. The event named "empty" has a value on thread 0 only and is left out.
TEST_F(ProfileWriterTest, EventsWithValuesFollowInCreationOrder) {
  UserEvent first("first");
  UserEvent empty("empty");
  UserEvent third("third \"quoted\" name");
  third.RecordValue(4.0, 1);
  first.RecordValue(1.0, 1);
  first.RecordValue(3.0, 1);
  empty.RecordValue(8.0, 0);
  ASSERT_EQ(WriteProfileFile(1), 1);
  EXPECT_EQ(ProfileOf(1), HeaderLines(0) + kAggregates + "2 userevents\n" + kEventColumns +
                              "\"first\" 2 3 1 2 10\n" + "\"third \"quoted\" name\" 1 4 4 4 16\n");
  // Renaming keeps the recorded values, and the second write replaces the file: only the new name
  // may be found in it.
  first.Rename("renamed");
  ASSERT_EQ(WriteProfileFile(1), 1);
  EXPECT_EQ(ProfileOf(1), HeaderLines(0) + kAggregates + "2 userevents\n" + kEventColumns +
                              EventLine("renamed", 2, 3, 1, 2, 10) +
                              EventLine("third \"quoted\" name", 1, 4, 4, 4, 16));
}

// Quotes and blanks are written as stored; a line break in a name, type or label is written
// as a blank so that the file keeps one timer per line, and the timer keeps its own name.
TEST_F(ProfileWriterTest, NamesAreWrittenAsStoredButForLineBreaks) {
  // Each line-break character becomes a blank of its own. The closing "\r\n" gives two, and the
  // separator before the type adds a third, hence the three blanks before "int" in the expected
  // line.
  FunctionInfo& timer = Timer("say \"hi\"\nthere\r\n", "int (char*,\r\"x\")", "two\nwords");
  ASSERT_EQ(WriteProfileFile(0), 1);
  EXPECT_EQ(ProfileOf(0), HeaderLines(1) +
                              "\"say \"hi\" there   int (char*, \"x\")\" 0 0 0 0 0 "
                              "GROUP=\"two words\" \n" +
                              kAggregates);
  // The replacement must happen only in the written text; the stored strings still hold their line
  // breaks.
  EXPECT_STREQ(timer.timerName(), "say \"hi\"\nthere\r\n");
  EXPECT_STREQ(timer.timerType(), "int (char*,\r\"x\")");
  EXPECT_STREQ(timer.groupLabel(), "two\nwords");
}

TEST_F(ProfileWriterTest, HeaderCountsTheLiveTimersOnly) {
  Timer("A");
  auto* gone = new FunctionInfo("B", " ", kAllGroups, "G", false, 0);
  Timer("C");
  // B is removed from between two live timers, so both the count and the order of the remaining
  // lines are put to the test.
  delete gone;
  ASSERT_EQ(WriteProfileFile(0), 1);
  EXPECT_EQ(ProfileOf(0), HeaderLines(2) + TimerLine("A", " ", 0, 0, 0, 0, "G") +
                              TimerLine("C", " ", 0, 0, 0, 0, "G") + kAggregates);
}

// Each scope ends the outermost activation, which writes the file. The second write replaces the
// first with running totals: 2 calls and 100 + 250 = 350 ticks, not a second file or an appended
// block.
TEST_F(ProfileWriterTest, TopLevelTimerEndingTwiceLeavesBothTotals) {
  FunctionInfo& top = Timer("Top");
  {
    Profiler first(&top, kAllGroups, false, 0);
    fake::AdvanceTicks(100);
  }
  ASSERT_TRUE(kovtest::FileExists(ProfilePath(0)));
  {
    Profiler second(&top, kAllGroups, false, 0);
    fake::AdvanceTicks(250);
  }
  EXPECT_EQ(ProfileOf(0),
            HeaderLines(1) + TimerLine("Top", " ", 2, 0, 350, 350, "G") + kAggregates);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"profile.0.0.0"});
}

TEST_F(ProfileWriterTest, FileNameCarriesNodeContextAndThread) {
  PlatformLayer::SetNodeId(7);
  PlatformLayer::SetContextId(3);
  ASSERT_EQ(WriteProfileFile(12), 1);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"profile.7.3.12"});
}

// Uses no fixture, because ProfileWriterTest sets node 0 and this case needs the id untouched.
TEST(ProfileWriterFreshProcess, NodeThatWasNeverSetIsWrittenAsMinusOne) {
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir("PROFILEDIR", dir.path().c_str());
  ASSERT_EQ(WriteProfileFile(0), 1);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"profile.-1.0.0"});
  EXPECT_EQ(kovtest::ReadFile(dir.File("profile.-1.0.0")), HeaderLines(0) + kAggregates);
}

TEST_F(ProfileWriterTest, UnsetDirectoryMeansTheCurrentOne) {
  kovtest::ScopedEnv unset("PROFILEDIR", nullptr);
  EXPECT_EQ(kov::ProfileDirectory(), ".");
  // The current directory belongs to the whole process, so it is changed only around the write and
  // put back before any check; the result is kept in a variable until then.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const int written = WriteProfileFile(1);
  std::filesystem::current_path(previous);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"profile.0.0.1"});
  EXPECT_EQ(kov::detail::InProfileDirectory("profile.0.0.1"), "./profile.0.0.1");
}

// The first directory must keep its one file and the second must get its own, which fails if the
// variable is read once and remembered.
TEST_F(ProfileWriterTest, DirectoryIsTakenAnewAtEveryWrite) {
  kovtest::TempDir other;
  ASSERT_EQ(WriteProfileFile(1), 1);
  kovtest::ScopedEnv moved("PROFILEDIR", other.path().c_str());
  ASSERT_EQ(WriteProfileFile(1), 1);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"profile.0.0.1"});
  EXPECT_EQ(FilesIn(other.path()), std::vector<std::string>{"profile.0.0.1"});
}

TEST_F(ProfileWriterTest, EmptyDirectoryMeansAPathFromTheRoot) {
  kovtest::ScopedEnv empty("PROFILEDIR", "");
  if (std::getenv("PROFILEDIR") == nullptr) {
    GTEST_SKIP() << "this C run-time removes a variable set to the empty text";
  }
  EXPECT_EQ(kov::ProfileDirectory(), "");
  // The separator is added even after an empty directory, so the path becomes absolute.
  EXPECT_EQ(kov::detail::InProfileDirectory("profile.0.0.1"), "/profile.0.0.1");
#if KOV_TEST_HAVE_RLIMIT
  // The writer's own attempt, made to fail before anything reaches the root directory: with
  // every descriptor in use the open fails with EMFILE, and the report names the path tried.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Capturing starts before the limit is lowered, as it may need a descriptor itself.
  kovtest::StartCapturingStderr();
  rlimit tight = saved;
  // Only the soft limit is lowered. The hard one stays, so the saved value can be set again
  // afterwards.
  tight.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<std::FILE*> held;
  // Opens the same file again and again; each open takes another descriptor until none is left and
  // fopen returns null.
  for (std::FILE* f; (f = std::fopen(dir.File("filler").c_str(), "w")) != nullptr;) {
    held.push_back(f);
  }
  const int written = WriteProfileFile(1);
  // The descriptors and the limit are given back before the captured text is collected and before
  // LockIsFree starts a thread.
  for (std::FILE* f : held) std::fclose(f);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(kovtest::StopCapturingStderr(),
            "Error: Could not create /profile.0.0.1: " + kovtest::ErrorText(EMFILE) + "\n");
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(LockIsFree());
#endif
}

TEST_F(ProfileWriterTest, MissingDirectoryIsReportedAndReleasesTheLock) {
  Timer("A");
  const std::string missing = dir.File("no/such/dir");
  kovtest::ScopedEnv absent("PROFILEDIR", missing.c_str());
  kovtest::StartCapturingStderr();
  const int written = WriteProfileFile(4);
  // The whole text is compared, so the failure must be reported exactly once, with the full path
  // and the system's reason.
  EXPECT_EQ(kovtest::StopCapturingStderr(), "Error: Could not create " + missing +
                                                "/profile.0.0.4: " + kovtest::ErrorText(ENOENT) +
                                                "\n");
  EXPECT_EQ(written, 0);
  // A lock kept after the failed open would block every later user of the database, including the
  // retry at the end of this case.
  EXPECT_TRUE(LockIsFree());
  // The writer must not create the missing directories itself.
  EXPECT_TRUE(FilesIn(dir.path()).empty());
  // The next call tries again and the run goes on.
  kovtest::ScopedEnv back("PROFILEDIR", dir.path().c_str());
  EXPECT_EQ(WriteProfileFile(4), 1);
}

TEST_F(ProfileWriterTest, OverLongDirectoryIsReportedWhole) {
  Timer("A");
  // The 1 is for the slash: a temporary path of 20 characters gets 1979 x's, 2000 in all. The x's
  // form a single name, far longer than the 255 characters file systems commonly allow, so the
  // open fails for its length.
  const std::string longDir = dir.path() + "/" + std::string(2000 - dir.path().size() - 1, 'x');
  ASSERT_EQ(longDir.size(), 2000u);
  kovtest::ScopedEnv tooLong("PROFILEDIR", longDir.c_str());
  kovtest::StartCapturingStderr();
  const int written = WriteProfileFile(0);
  // The expected message holds all 2000 characters of the directory, so a report cut to a
  // fixed-size buffer would fail here.
  EXPECT_EQ(kovtest::StopCapturingStderr(),
            "Error: Could not create " + longDir +
                "/profile.0.0.0: " + kovtest::ErrorText(ENAMETOOLONG) + "\n");
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(LockIsFree());
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

// A directory whose path is long but made of names the system takes (here 1,200 characters
// and more) is written to.
TEST_F(ProfileWriterTest, LongDirectoryTheSystemTakesIsWrittenTo) {
#if defined(_WIN32)
  GTEST_SKIP() << "the narrow Windows calls take paths of at most 260 characters";
#endif
  Timer("A");
  // Each pass adds a slash and a 99-character name, so a path of 20 characters becomes 1220 after
  // twelve passes. Every single name stays short, unlike in the case above, and only the whole
  // path is long.
  std::string longDir = dir.path();
  while (longDir.size() < 1200) longDir += "/" + std::string(99, 'd');
  std::filesystem::create_directories(longDir);
  kovtest::ScopedEnv deep("PROFILEDIR", longDir.c_str());
  EXPECT_EQ(WriteProfileFile(0), 1);
  // Looks for the timer's line as well, since a return value of 1 alone would not show that the
  // contents reached this directory.
  EXPECT_NE(kovtest::ReadFile(longDir + "/profile.0.0.0").find("\"A "), std::string::npos);
}

}  // namespace
