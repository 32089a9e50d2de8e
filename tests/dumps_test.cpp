// Tests the database dumps: DumpDatabase and DumpSelectedFunctions, their files and names.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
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
#include "output/date_text.h"
#include "output/running_values.h"
#include "test_support.h"
#include "timer_fixtures.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;
using kovtest::HeaderLines;
using kovtest::TimerLine;

constexpr const char* kAggregates = "0 aggregates\n";
constexpr const char* kOwnDump = "KOV_DUMP_DB()";
constexpr const char* kOwnSelected = "GET_FUNC_VALS()";

std::set<std::string> FilesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

int DatabaseEntries() {
  PlatformLayer::LockDatabase();
  const int size = static_cast<int>(FunctionInfo::FunctionDatabase().size());
  PlatformLayer::UnlockDatabase();
  return size;
}

// Whether the database lock can be taken from another thread within ten seconds. The
// thread is left behind when it cannot, and the test process then ends.
bool LockIsFree() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([done] {
    PlatformLayer::LockDatabase();
    PlatformLayer::UnlockDatabase();
    done->store(true);
  }).detach();
  for (int i = 0; i < 1000 && !done->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done->load();
}

// Every case runs in a fresh process (one per test) with its own profile directory, node 0,
// a clock that moves only when the test moves it, and the clock's first reading taken. An
// outermost stop writes no profile file here, so a directory holds only what dumps leave.
class DumpTest : public ::testing::Test {
 protected:
  DumpTest() : profileDir_("PROFILEDIR", dir_.path().c_str()) {}
  void SetUp() override {
    kovtest::QuietClock(10000);
    PlatformLayer::SetNodeId(0);
  }
  void TearDown() override {
    fake::SetAutoAdvance(0);
    if (!LockIsFree()) {
      ADD_FAILURE() << "the database lock was left taken";
      std::_Exit(1);
    }
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

  kovtest::TempDir dir_;
  kovtest::ScopedEnv profileDir_;
};

// A dump in the middle of a routine shows the routine's time so far, with the dump's own
// activation as the routine's running child.
TEST_F(DumpTest, DatabaseDumpInsideRunningTimerAddsElapsedTimes) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo child("child", "(int)", kov::KOV_USER, "KOV_USER", false, 0);
  const int before = DatabaseEntries();
  int written = 0;
  {
    Profiler outer(&foo, kov::KOV_USER, false, 0);  // entered at 10000
    fake::AdvanceTicks(500);
    {
      Profiler inner(&child, kov::KOV_USER, false, 0);
      fake::AdvanceTicks(1000);
    }
    fake::AdvanceTicks(3500);  // foo has run 5000 us
    // The dump's activation starts at 15000, its clock reading is 15007: 7 us inside the dump.
    fake::SetAutoAdvance(7);
    written = kov::DumpDatabase(false, 0, "dump");
    fake::SetAutoAdvance(0);
  }
  EXPECT_EQ(written, 1);
  EXPECT_EQ(DatabaseEntries(), before + 1);
  EXPECT_EQ(kovtest::ReadFile(File("dump.0.0.0")),
            HeaderLines(before + 1) + TimerLine("foo", " ", 1, 2, 4000, 5007, "KOV_USER") +
                TimerLine("child", "(int)", 1, 0, 1000, 1000, "KOV_USER") +
                TimerLine(kOwnDump, " ", 1, 0, 7, 7, "KOV_IO") + kAggregates);
  EXPECT_FALSE(kovtest::FileExists(File("temp.0.0.0")));
}

// With its group switched off the dump's own activation is linked in but not timed: its
// timer reads no call, and it takes nothing off the routine it runs in.
TEST_F(DumpTest, UnmeasuredOwnActivationAddsNothing) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo child("child", " ", kov::KOV_USER, "KOV_USER", false, 0);
  PlatformLayer::GroupOff(kov::KOV_IO);
  {
    Profiler outer(&foo, kov::KOV_USER, false, 0);
    fake::AdvanceTicks(500);
    {
      Profiler inner(&child, kov::KOV_USER, false, 0);
      fake::AdvanceTicks(1000);
    }
    fake::AdvanceTicks(3500);
    fake::SetAutoAdvance(7);
    EXPECT_EQ(kov::DumpDatabase(false, 0, "dump"), 1);
    fake::SetAutoAdvance(0);
    EXPECT_EQ(Profiler::CurrentProfiler(0), &outer);
  }
  PlatformLayer::GroupOn(kov::KOV_IO);
  EXPECT_EQ(kovtest::ReadFile(File("dump.0.0.0")),
            HeaderLines(3) + TimerLine("foo", " ", 1, 1, 4000, 5000, "KOV_USER") +
                TimerLine("child", " ", 1, 0, 1000, 1000, "KOV_USER") +
                TimerLine(kOwnDump, " ", 0, 0, 0, 0, "KOV_IO") + kAggregates);
}

// foo -> bar -> foo -> dump: the inclusive time grows by the outer foo only, the exclusive
// time by each foo up to the start of the activation inside it.
TEST_F(DumpTest, RecursionCountsOuterActivationOnceInInclusiveTime) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo bar("bar", " ", kov::KOV_USER, "KOV_USER", false, 0);
  {
    Profiler outerFoo(&foo, kov::KOV_USER, false, 0);
    fake::AdvanceTicks(100);
    Profiler middle(&bar, kov::KOV_USER, false, 0);
    fake::AdvanceTicks(200);
    Profiler innerFoo(&foo, kov::KOV_USER, false, 0);
    fake::AdvanceTicks(700);
    EXPECT_EQ(kov::DumpDatabase(false, 0, "dump"), 1);
  }
  EXPECT_EQ(kovtest::ReadFile(File("dump.0.0.0")),
            HeaderLines(3) + TimerLine("foo", " ", 2, 2, 100 + 700, 1000, "KOV_USER") +
                TimerLine("bar", " ", 1, 1, 200, 900, "KOV_USER") +
                TimerLine(kOwnDump, " ", 1, 0, 0, 0, "KOV_IO") + kAggregates);
}

// Values stored by finished activations are what a dump outside any activation shows; the
// event section follows the aggregate line as in profile files.
TEST_F(DumpTest, DatabaseDumpOutsideActivationsShowsStoredValuesAndEvents) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo idle("idle", "", kov::KOV_USER, "KOV_USER", false, 0);
  kov::UserEvent event("sizes");
  kov::UserEvent elsewhere("elsewhere");
  {
    Profiler a(&foo, kov::KOV_USER, false, 0);
    fake::AdvanceTicks(250);
  }
  event.RecordValue(2.0, 0);
  event.RecordValue(4.0, 0);
  elsewhere.RecordValue(1.0, 3);
  ASSERT_EQ(kov::DumpDatabase(false, 0, "dump"), 1);
  ASSERT_EQ(kov::DumpDatabase(false, 0, "again"), 1);
  const std::string expectedFirst = HeaderLines(3) +
                                    TimerLine("foo", " ", 1, 0, 250, 250, "KOV_USER") +
                                    TimerLine("idle", "", 0, 0, 0, 0, "KOV_USER") +
                                    TimerLine(kOwnDump, " ", 1, 0, 0, 0, "KOV_IO") + kAggregates +
                                    "1 userevents\n# eventname numevents max min mean sumsqr\n" +
                                    kovtest::EventLine("sizes", 2, 4, 2, 3, 20);
  EXPECT_EQ(kovtest::ReadFile(File("dump.0.0.0")), expectedFirst);
  // The second dump counts its own call on top of the first one's finished call.
  std::string expectedSecond = expectedFirst;
  const std::string firstOwn = TimerLine(kOwnDump, " ", 1, 0, 0, 0, "KOV_IO");
  expectedSecond.replace(expectedSecond.find(firstOwn), firstOwn.size(),
                         TimerLine(kOwnDump, " ", 2, 0, 0, 0, "KOV_IO"));
  EXPECT_EQ(kovtest::ReadFile(File("again.0.0.0")), expectedSecond);
}

// A dump of another slot shows that slot's values; the dump's own activation runs on the
// calling thread's slot and so is not part of them.
TEST_F(DumpTest, DumpOfAnotherSlotShowsThatSlot) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  Profiler a(&foo, kov::KOV_USER, true, 5);
  a.StartTimer(5);
  fake::AdvanceTicks(40);
  a.StopTimer(5);
  ASSERT_EQ(kov::DumpDatabase(false, 5, "dump"), 1);
  EXPECT_EQ(kovtest::ReadFile(File("dump.0.0.5")),
            HeaderLines(2) + TimerLine("foo", " ", 1, 0, 40, 40, "KOV_USER") +
                TimerLine(kOwnDump, " ", 0, 0, 0, 0, "KOV_IO") + kAggregates);
}

// A slot whose owner never finished a change (a signal handler that called exit in the
// middle of one; an owner that changes its stack faster than a copy can be checked) still
// has its running activation counted in a dump of it.
TEST_F(DumpTest, DumpOfASlotInTheMiddleOfAChangeCountsItsRunningActivation) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  Profiler a(&foo, kov::KOV_USER, true, 5);
  a.StartTimer(5);  // at 10000
  fake::AdvanceTicks(300);
  kov::detail::ThreadState& slot = *kov::detail::ExistingState(5);
  kov::detail::BeginChange(slot);
  ASSERT_EQ(kov::DumpDatabase(false, 5, "dump"), 1);
  kov::detail::EndChange(slot);
  EXPECT_EQ(kovtest::ReadFile(File("dump.0.0.5")),
            HeaderLines(2) + TimerLine("foo", " ", 1, 0, 300, 300, "KOV_USER") +
                TimerLine(kOwnDump, " ", 0, 0, 0, 0, "KOV_IO") + kAggregates);
  a.StopTimer(5);
}

// A reader whose moment was taken just before a busy thread started an activation (the exit
// write reaches the threads one after another) counts that activation as having run for no
// time yet, not for a negative time, and the activation below it up to that moment.
TEST_F(DumpTest, AnActivationStartedAfterTheReadersMomentHasRunForNoTimeYet) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo bar("bar", " ", kov::KOV_USER, "KOV_USER", false, 0);
  Profiler outer(&foo, kov::KOV_USER, true, 5);
  outer.StartTimer(5);  // at 10000
  fake::AdvanceTicks(100);
  Profiler inner(&bar, kov::KOV_USER, true, 5);
  inner.StartTimer(5);  // at 10100
  PlatformLayer::LockDatabase();
  const kov::detail::RunningValues running(5, 10050.0);
  const kov::detail::TimerValues fooValues = running.For(foo);
  const kov::detail::TimerValues barValues = running.For(bar);
  PlatformLayer::UnlockDatabase();
  EXPECT_EQ(barValues.exclusive, 0.0);
  EXPECT_EQ(barValues.inclusive, 0.0);
  EXPECT_EQ(fooValues.exclusive, 50.0);
  EXPECT_EQ(fooValues.inclusive, 50.0);
  inner.StopTimer(5);
  outer.StopTimer(5);
}

// A timer destroyed while an activation of it runs is left out of a dump of the slot, like
// any destroyed timer: the slot's records still name it, and nothing reaches into it.
TEST_F(DumpTest, DumpLeavesOutATimerDestroyedWhileItRuns) {
  auto* doomed = new FunctionInfo("doomed", " ", kov::KOV_USER, "KOV_USER", false, 0);
  auto* running = new Profiler(doomed, kov::KOV_USER, true, 5);  // kept: its timer is gone
  running->StartTimer(5);
  fake::AdvanceTicks(300);
  delete doomed;
  ASSERT_EQ(kov::DumpDatabase(false, 5, "dump"), 1);
  EXPECT_EQ(kovtest::ReadFile(File("dump.0.0.5")),
            HeaderLines(1) + TimerLine(kOwnDump, " ", 0, 0, 0, 0, "KOV_IO") + kAggregates);
}

// Which timers a selected dump lists, and what its header counts.
TEST_F(DumpTest, SelectedDumpListsRequestedTimersInDatabaseOrder) {
  FunctionInfo foo("foo", " ", kov::KOV_USER, "KOV_USER", false, 0);
  FunctionInfo bar("bar", "(double)", kov::KOV_USER1, "KOV_USER1", false, 0);
  FunctionInfo twin("foo", "(int)", kov::KOV_USER, "KOV_USER", false, 0);  // same name as foo
  kov::UserEvent event("ev");
  const auto run = [](FunctionInfo& info, int ticks) {
    Profiler a(&info, kov::KOV_DEFAULT, false, 0);
    fake::AdvanceTicks(ticks);
  };
  run(foo, 10);
  run(bar, 20);
  run(bar, 5);
  run(twin, 30);
  const std::string fooLine = TimerLine("foo", " ", 1, 0, 10, 10, "KOV_USER");
  const std::string barLine = TimerLine("bar", "(double)", 2, 0, 25, 25, "KOV_USER1");
  const std::string twinLine = TimerLine("foo", "(int)", 1, 0, 30, 30, "KOV_USER");
  std::vector<std::string> many;  // enough names to take the indexed look-up
  for (int i = 0; i < 40; ++i) many.push_back("nosuch" + std::to_string(i));
  many.push_back("bar");
  many.push_back("bar");

  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool nullNames;
    int n;
    std::string lines;
  };
  const Case cases[] = {
      {"match and miss", {"bar", "nosuch"}, false, 2, barLine},
      {"both timers of a shared name, once each", {"foo", "foo"}, false, 2, fooLine + twinLine},
      {"database order, not request order", {"bar", "foo"}, false, 2, fooLine + barLine + twinLine},
      {"names compared whole and by case", {"fo", "BAR", "bar "}, false, 3, ""},
      {"null names keep the count passed", {}, true, 4, ""},
      {"no names", {}, false, 0, ""},
      {"many names", many, false, static_cast<int>(many.size()), barLine},
      {"a negative count selects nothing", {"bar"}, false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kovtest::TempDir dir;
    kovtest::ScopedEnv profileDir("PROFILEDIR", dir.path().c_str());
    std::vector<const char*> names;
    for (const std::string& name : c.names) names.push_back(name.c_str());
    event.RecordValue(1.5, 0);
    ASSERT_EQ(
        kov::DumpSelectedFunctions(c.nullNames ? nullptr : names.data(), c.n, false, 0, "dump"), 1);
    const int count = event.CountFor(0);
    EXPECT_EQ(kovtest::ReadFile(dir.File("dump.0.0.0")),
              HeaderLines(c.n < 0 ? 0 : c.n) + c.lines + kAggregates +
                  "1 userevents\n# eventname numevents max min mean sumsqr\n" +
                  kovtest::EventLine("ev", count, 1.5, 1.5, 1.5, 2.25 * count));
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"dump.0.0.0"});
  }
}

// The selected dump's own timer is counted as running when it is itself asked for.
TEST_F(DumpTest, SelectedDumpCountsItsOwnRunningCall) {
  const char* names[] = {kOwnSelected};
  ASSERT_EQ(kov::DumpSelectedFunctions(names, 1, false, 0, "sel"), 1);
  ASSERT_EQ(kov::DumpSelectedFunctions(names, 1, false, 0, "sel"), 1);
  EXPECT_EQ(kovtest::ReadFile(File("sel.0.0.0")),
            HeaderLines(1) + TimerLine(kOwnSelected, " ", 2, 0, 0, 0, "KOV_IO") + kAggregates);
}

class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& path) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedCurrentDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Without PROFILEDIR the dumps go to the current directory, and an undated dump of either
// kind reuses "<prefix>.<node>.<context>.<thread>".
TEST_F(DumpTest, UndatedDumpsInCurrentDirectoryReplaceEachOther) {
  kovtest::TempDir cwd;
  kovtest::ScopedEnv unset("PROFILEDIR", nullptr);
  const std::string path = cwd.File("dump.0.0.0");
  {
    ScopedCurrentDirectory inside(cwd.path());
    ASSERT_EQ(kov::DumpDatabase(false, 0, "dump"), 1);
  }
  EXPECT_EQ(kovtest::ReadFile(path),
            HeaderLines(1) + TimerLine(kOwnDump, " ", 1, 0, 0, 0, "KOV_IO") + kAggregates);
  {
    ScopedCurrentDirectory inside(cwd.path());
    ASSERT_EQ(kov::DumpDatabase(false, 0, "dump"), 1);
  }
  EXPECT_EQ(kovtest::ReadFile(path),
            HeaderLines(1) + TimerLine(kOwnDump, " ", 2, 0, 0, 0, "KOV_IO") + kAggregates);
  {
    ScopedCurrentDirectory inside(cwd.path());
    const char* names[] = {kOwnDump};
    ASSERT_EQ(kov::DumpSelectedFunctions(names, 1, false, 0, "dump"), 1);
  }
  EXPECT_EQ(kovtest::ReadFile(path),
            HeaderLines(1) + TimerLine(kOwnDump, " ", 2, 0, 0, 0, "KOV_IO") + kAggregates);
  EXPECT_EQ(FilesIn(cwd.path()), std::set<std::string>{"dump.0.0.0"});
}

// The ids in every dump name are the process's node and context and the dumped slot.
TEST_F(DumpTest, NamesCarryNodeContextAndSlot) {
  PlatformLayer::SetNodeId(-1);
  PlatformLayer::SetContextId(12);
  ASSERT_EQ(kov::DumpDatabase(false, 3, "pre"), 1);
  PlatformLayer::SetNodeId(7);
  PlatformLayer::SetContextId(0);
  ASSERT_EQ(kov::DumpSelectedFunctions(nullptr, 0, false, 127, "x"), 1);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"pre.-1.12.3", "x.7.0.127"}));
}

std::string DateTextNow() {
  const std::time_t now = std::time(nullptr);
  return kov::detail::DateText(std::ctime(&now));
}

// Dated dumps put the time of the dump between the prefix and the ids; only the dated
// selected dump is marked "sel_".
TEST_F(DumpTest, DatedDumpsCarryTheDateOfTheRun) {
  struct Case {
    const char* what;
    bool selected;
    const char* prefix;
    std::string front;
  };
  const Case cases[] = {
      {"database", false, "dump", "dump__"},
      {"selected", true, "dump", "sel_dump__"},
      {"own prefix", false, "mine", "mine__"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kovtest::TempDir dir;
    kovtest::ScopedEnv profileDir("PROFILEDIR", dir.path().c_str());
    const std::string before = DateTextNow();
    const int written = c.selected ? kov::DumpSelectedFunctions(nullptr, 0, true, 0, c.prefix)
                                   : kov::DumpDatabase(true, 0, c.prefix);
    const std::string after = DateTextNow();
    ASSERT_EQ(written, 1);
    const std::set<std::string> files = FilesIn(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string& name = *files.begin();
    EXPECT_TRUE(name == c.front + before + "__.0.0.0" || name == c.front + after + "__.0.0.0")
        << name << " is not " << c.front << before << "__.0.0.0";
  }
}

TEST(DateTextTest, JoinsTheFiveWordsOfTheCtimeText) {
  struct Case {
    const char* ctimeText;
    const char* dateText;
  };
  const Case cases[] = {
      {"Thu Mar 14 09:26:53 2024\n", "Thu-Mar-14-09:26:53-2024"},
      {"Mon Mar  4 00:00:00 2024\n", "Mon-Mar-4-00:00:00-2024"},
      {"Sun Dec 31 23:59:59 1999\n", "Sun-Dec-31-23:59:59-1999"},
      {"Wed Jan  1 12:00:00 12345\n", "Wed-Jan-1-12:00:00-1234"},  // year cut to 4
      {"Fri Feb 29 01:02:03 2028", "Fri-Feb-29-01:02:03-2028"},    // no line end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kov::detail::DateText(c.ctimeText), c.dateText) << c.ctimeText;
  }
}

// A temporary file that cannot be created is reported with its path; nothing is left, the
// own activation has stopped and the lock is free.
TEST_F(DumpTest, MissingDirectoryIsReportedAndReturnsZero) {
  const std::string missing = dir_.File("missing");
  {
    kovtest::ScopedEnv profileDir("PROFILEDIR", missing.c_str());
    for (const bool selected : {false, true}) {
      SCOPED_TRACE(selected ? "selected" : "database");
      kovtest::StartCapturingStderr();
      const int written = selected ? kov::DumpSelectedFunctions(nullptr, 1, false, 0, "dump")
                                   : kov::DumpDatabase(true, 0, "dump");
      const std::string errors = kovtest::StopCapturingStderr();
      EXPECT_EQ(written, 0);
      EXPECT_EQ(errors, "Error: Could not create " + missing +
                            "/temp.0.0.0: " + kovtest::ErrorText(ENOENT) + "\n");
      EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
      EXPECT_TRUE(LockIsFree());
    }
  }
  EXPECT_FALSE(kovtest::FileExists(missing));
  // The next dump, on another thread, works.
  std::thread other([] { EXPECT_EQ(kov::DumpDatabase(false, 0, "later"), 1); });
  other.join();
  EXPECT_TRUE(kovtest::FileExists(File("later.0.0.0")));
}

// A final name the system cannot take is refused, and leaves nothing behind.
TEST_F(DumpTest, OverlongPrefixIsRefusedAsCreationFailure) {
  const std::string prefix(2000, 'p');
  for (const bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "selected" : "database");
    kovtest::StartCapturingStderr();
    const int written = selected ? kov::DumpSelectedFunctions(nullptr, 0, false, 0, prefix.c_str())
                                 : kov::DumpDatabase(false, 0, prefix.c_str());
    const std::string errors = kovtest::StopCapturingStderr();
    EXPECT_EQ(written, 0);
    EXPECT_EQ(errors, "Error: Could not create " + File(prefix + ".0.0.0") + ": " +
                          kovtest::ErrorText(ENAMETOOLONG) + "\n");
    EXPECT_TRUE(FilesIn(dir_.path()).empty());
    EXPECT_EQ(Profiler::CurrentProfiler(0), nullptr);
  }
}

// Threads dumping at the same time each leave their own complete files, one per prefix.
TEST_F(DumpTest, ConcurrentDumpsLeaveOneCompleteFilePerThreadAndPrefix) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  FunctionInfo work("work", " ", kov::KOV_USER, "KOV_USER", false, 0);
  // The own timers exist before the threads start, so every dump has the same header.
  ASSERT_EQ(kov::DumpDatabase(false, 0, "warm"), 1);
  ASSERT_EQ(kov::DumpSelectedFunctions(nullptr, 0, false, 0, "warm"), 1);
  std::vector<int> ids(kThreads, -1);
  std::atomic<int> failures{0};
  kovtest::RunRegisteredThreadsTogether(kThreads, [&](int i, int t) {
    ids[i] = t;
    Profiler activation(&work, kov::KOV_USER, false, t);
    const char* names[] = {"work", kOwnDump};
    for (int round = 0; round < kRounds; ++round) {
      if (kov::DumpDatabase(false, t, "alpha") != 1) ++failures;
      if (kov::DumpSelectedFunctions(names, 2, false, t, "beta") != 1) ++failures;
    }
  });
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> expectedFiles{"warm.0.0.0"};
  for (const int t : ids) {
    SCOPED_TRACE(t);
    ASSERT_GT(t, 0);
    expectedFiles.insert("alpha.0.0." + std::to_string(t));
    expectedFiles.insert("beta.0.0." + std::to_string(t));
    EXPECT_EQ(kovtest::ReadFile(File("alpha.0.0." + std::to_string(t))),
              HeaderLines(3) + TimerLine("work", " ", 1, 2 * kRounds - 1, 0, 0, "KOV_USER") +
                  TimerLine(kOwnDump, " ", kRounds, 0, 0, 0, "KOV_IO") +
                  TimerLine(kOwnSelected, " ", kRounds - 1, 0, 0, 0, "KOV_IO") + kAggregates);
    EXPECT_EQ(kovtest::ReadFile(File("beta.0.0." + std::to_string(t))),
              HeaderLines(2) + TimerLine("work", " ", 1, 2 * kRounds, 0, 0, "KOV_USER") +
                  TimerLine(kOwnDump, " ", kRounds, 0, 0, 0, "KOV_IO") + kAggregates);
  }
  EXPECT_EQ(FilesIn(dir_.path()), expectedFiles);
}

}  // namespace
