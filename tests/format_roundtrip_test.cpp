// The contract between the library's writers and kov-report's reader: every kind of file the
// library writes, written by the library itself over the fake clock, reads back with the
// values the library holds.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fake_kernel.h"
#include "format/callpath_format.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"
#include "kov/user_event.h"
#include "profile_reader.h"
#include "test_support.h"
#include "timer_fixtures.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;
using kov::UserEvent;
using kov::report::FileKind;
using kov::report::Profile;
using kov::report::ReadError;

constexpr kov::ProfileGroup kAllGroups = 0xffffffffu;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every case runs in a fresh process over the fake clock, on node 0, in a directory of its
// own; outermost stops write no profile file, so the directory holds what the case writes.
class RoundTrip : public ::testing::Test {
 protected:
  RoundTrip() : profileDir_("PROFILEDIR", dir_.path().c_str()) {}
  void SetUp() override {
    kovtest::QuietClock(10000);
    PlatformLayer::SetNodeId(0);
  }

  // The one file of the directory whose name starts with prefix, read by kov-report.
  Profile Read(const std::string& prefix) {
    Profile profile;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      ReadError error;
      EXPECT_TRUE(kov::report::ReadProfileFile(entry.path().generic_string(), &profile, &error))
          << error.Text() << "\n"
          << kovtest::ReadFile(entry.path().generic_string());
      return profile;
    }
    ADD_FAILURE() << "no file " << prefix << "* in " << dir_.path();
    return profile;
  }

  kovtest::TempDir dir_;
  kovtest::ScopedEnv profileDir_;
};

// Times outer (2 calls) around inner (3 calls) on the main thread: 100 us in each inner, 50
// us of outer's own per call.
void TimeTwoLevels(FunctionInfo* outer, FunctionInfo* inner) {
  for (int i = 0; i < 2; ++i) {
    Profiler o(outer, kAllGroups, false, 0);
    fake::AdvanceTicks(50);
    for (int k = 0; k < (i == 0 ? 2 : 1); ++k) {
      Profiler in(inner, kAllGroups, false, 0);
      fake::AdvanceTicks(100);
    }
  }
}

// What the reader found for a timer equals what the library holds on thread 0.
void ExpectTimer(const Profile& profile, const FunctionInfo& info) {
  for (const auto& timer : profile.timers) {
    if (timer.name + " " + timer.type != std::string(info.timerName()) + " " + info.timerType()) {
      continue;
    }
    EXPECT_EQ(timer.group, info.groupLabel());
    EXPECT_EQ(timer.calls, info.callCount(0)) << timer.name;
    EXPECT_EQ(timer.childCalls, info.childCallCount(0)) << timer.name;
    EXPECT_EQ(timer.exclusive, info.exclusiveTime(0)) << timer.name;
    EXPECT_EQ(timer.inclusive, info.inclusiveTime(0)) << timer.name;
    return;
  }
  ADD_FAILURE() << "no timer " << info.timerName() << " in " << profile.path;
}

// The files keep 16 significant digits: a value reads back as itself rounded to them.
double Rounded(double value) {
  if (!std::isfinite(value)) return value;
  char text[40];
  std::snprintf(text, sizeof text, "%.15e", value);
  return std::strtod(text, nullptr);
}

void ExpectSame(double read, double held, const std::string& what) {
  if (std::isnan(held)) {
    EXPECT_TRUE(std::isnan(read)) << what;
  } else {
    EXPECT_EQ(read, Rounded(held)) << what;
    EXPECT_EQ(std::signbit(read), std::signbit(held)) << what;
  }
}

// Events with one, two and many samples, and with the values that have no decimal form.
TEST_F(RoundTrip, ProfileFileWithTimersAndEvents) {
  FunctionInfo outer("int outer(int, char **)", " ", kAllGroups, "KOV_DEFAULT", false, 0);
  FunctionInfo inner("ThreadProc", "void (void*)", kAllGroups, "my \"group\"", false, 0);
  FunctionInfo idle("never entered", " ", kAllGroups, "KOV_USER", false, 0);
  TimeTwoLevels(&outer, &inner);
  UserEvent none("no samples");
  UserEvent one("one sample");
  UserEvent negativeZero("minus zero");
  UserEvent infinite("infinite \"bytes\"");
  UserEvent notANumber("not a number");
  UserEvent many("many samples");
  one.RecordValue(0.1, 0);
  negativeZero.RecordValue(-0.0, 0);
  infinite.RecordValue(kInf, 0);
  infinite.RecordValue(-kInf, 0);
  notANumber.RecordValue(std::nan(""), 0);
  for (int i = 0; i < 1000; ++i) many.RecordValue(i * 1.5, 0);
  ASSERT_EQ(kov::WriteProfileFile(0), 1);

  const Profile profile = Read("profile.");
  EXPECT_EQ(profile.id.kind, FileKind::kProfile);
  EXPECT_EQ(profile.declaredTimers, static_cast<std::int64_t>(profile.timers.size()));
  for (const FunctionInfo* info : {&outer, &inner, &idle}) ExpectTimer(profile, *info);
  std::vector<const UserEvent*> withValues = {&one, &negativeZero, &infinite, &notANumber, &many};
  ASSERT_EQ(profile.events.size(), withValues.size());  // "no samples" is left out
  for (std::size_t i = 0; i < withValues.size(); ++i) {
    const UserEvent& event = *withValues[i];
    const auto& read = profile.events[i];
    EXPECT_EQ(read.name, event.Name());
    EXPECT_EQ(read.count, event.CountFor(0)) << read.name;
    ExpectSame(read.maximum, event.MaximumFor(0), read.name + " maximum");
    ExpectSame(read.minimum, event.MinimumFor(0), read.name + " minimum");
    ExpectSame(read.mean, event.MeanFor(0), read.name + " mean");
    ExpectSame(read.sumOfSquares, event.SumOfSquaresFor(0), read.name + " sum of squares");
  }
}

// Dumps of every timer, undated and dated, and of selected timers, undated and dated, with
// names asked for that no timer has: the header then announces more lines than there are.
TEST_F(RoundTrip, DumpsOfEveryKind) {
  FunctionInfo work("work", " ", kAllGroups, "KOV_USER", false, 0);
  FunctionInfo other("other", "int (int)", kAllGroups, "KOV_USER", false, 0);
  TimeTwoLevels(&work, &other);
  const char* names[] = {"work", "not a timer", "neither"};
  ASSERT_EQ(kov::DumpDatabase(false, 0, "all"), 1);
  ASSERT_EQ(kov::DumpDatabase(true, 0, "dated"), 1);
  ASSERT_EQ(kov::DumpSelectedFunctions(names, 3, false, 0, "mine"), 1);
  ASSERT_EQ(kov::DumpSelectedFunctions(names, 2, true, 0, "picked"), 1);

  const struct {
    const char* prefix;
    FileKind kind;
    std::int64_t declared;
    std::size_t timers;
  } cases[] = {{"all.", FileKind::kDump, -1, 0},
               {"dated__", FileKind::kDatedDump, -1, 0},
               {"mine.", FileKind::kDump, 3, 1},
               {"sel_picked__", FileKind::kSelectedDump, 2, 1}};
  for (const auto& c : cases) {
    const Profile dump = Read(c.prefix);
    EXPECT_EQ(dump.id.kind, c.kind) << c.prefix;
    if (c.declared < 0) {
      // Every timer, the dumps' own among them.
      EXPECT_EQ(dump.declaredTimers, static_cast<std::int64_t>(dump.timers.size())) << c.prefix;
      EXPECT_GE(dump.timers.size(), 2u) << c.prefix;
      ExpectTimer(dump, other);
    } else {
      EXPECT_EQ(dump.declaredTimers, c.declared) << c.prefix;
      EXPECT_EQ(dump.timers.size(), c.timers) << c.prefix;
    }
    ExpectTimer(dump, work);
  }
}

TEST_F(RoundTrip, NameListing) {
  FunctionInfo first("first timer", " ", kAllGroups, "G", false, 0);
  FunctionInfo second("int second(int)", " ", kAllGroups, "G", false, 0);
  kov::DumpFunctionNames();
  const std::string path =
      dir_.File("dump_functionnames_n,c.0." + std::to_string(PlatformLayer::ContextId()));
  kov::report::FileName name;
  ASSERT_TRUE(kov::report::ParseFileName(std::filesystem::path(path).filename().string(), &name));
  EXPECT_EQ(name.kind, FileKind::kNameListing);
  std::vector<std::string> names;
  ReadError error;
  ASSERT_TRUE(kov::report::ReadNameListing(path, &names, &error)) << error.Text();
  EXPECT_EQ(names, (std::vector<std::string>{"first timer", "int second(int)"}));
}

// A line break in a name, type, label or event name is written as a blank: the file stays
// readable and every other timer of the thread with it.
TEST_F(RoundTrip, LineBreaksInNamesLeaveTheFileReadable) {
  FunctionInfo broken("two\nlines", "int\r\n(int)", kAllGroups, "a\rlabel", false, 0);
  FunctionInfo after("after", " ", kAllGroups, "G", false, 0);
  {
    Profiler p(&after, kAllGroups, false, 0);
    fake::AdvanceTicks(7);
  }
  UserEvent event("event\nname");
  event.RecordValue(2.0, 0);
  ASSERT_EQ(kov::WriteProfileFile(0), 1);
  ASSERT_EQ(kov::DumpDatabase(false, 0, "dump"), 1);
  for (const char* prefix : {"profile.", "dump."}) {
    const Profile profile = Read(prefix);
    ASSERT_EQ(static_cast<std::int64_t>(profile.timers.size()), profile.declaredTimers) << prefix;
    EXPECT_EQ(profile.timers[0].Label(), "two lines int  (int)");
    EXPECT_EQ(profile.timers[0].group, "a label");
    EXPECT_EQ(profile.timers[1].name, "after");
    EXPECT_EQ(profile.timers[1].inclusive, 7.0);
    ASSERT_EQ(profile.events.size(), 1u);
    EXPECT_EQ(profile.events[0].name, "event name");
  }
  EXPECT_STREQ(broken.timerName(), "two\nlines");
}

// A name given to a thread, with a line break in it, reaches kov-report beside the thread's
// profile; a thread named only through the OS carries that name; a thread without a name has
// none.
TEST_F(RoundTrip, ThreadNamesReachTheReader) {
  FunctionInfo::WritingAllowed().store(true);
  FunctionInfo& timer = kovtest::LastingTimer("named work");
  int named = -1;
  int osNamed = -1;
  int unnamed = -1;
  std::thread([&] {
    named = PlatformLayer::ThreadId();
    PlatformLayer::SetThreadName("decoder\nthread");
    Profiler run(&timer, kAllGroups, false, named);
  }).join();
  std::thread([&] {
    fake::SetOsThreadName("os-worker");
    osNamed = PlatformLayer::ThreadId();
    Profiler run(&timer, kAllGroups, false, osNamed);
  }).join();
  std::thread([&] {
    unnamed = PlatformLayer::ThreadId();
    Profiler run(&timer, kAllGroups, false, unnamed);
  }).join();
  const kov::report::Collection all = kov::report::CollectProfiles({dir_.path()});
  EXPECT_TRUE(all.errors.empty());
  EXPECT_TRUE(all.warnings.empty());
  int seen = 0;
  for (const Profile& profile : all.profiles) {
    SCOPED_TRACE(profile.path);
    if (profile.id.thread == named) {
      EXPECT_EQ(profile.threadName, "decoder thread");
    } else if (profile.id.thread == osNamed) {
      EXPECT_EQ(profile.threadName, "os-worker");
    } else {
      EXPECT_EQ(profile.id.thread, unnamed);
      EXPECT_EQ(profile.threadName, "");
    }
    ++seen;
  }
  EXPECT_EQ(seen, 3);
}

// A program that takes its locale from the environment (setlocale(LC_ALL, "")) may number
// with a decimal comma; the files it writes keep the decimal point. The counter runs at
// 3 MHz, so times have fractions.
TEST(RoundTripLocale, FilesOfAProgramWithADecimalCommaReadBack) {
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
      comma = name;
      break;
    }
  }
  if (comma == nullptr) GTEST_SKIP() << "this machine has no locale with a decimal comma";
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir("PROFILEDIR", dir.path().c_str());
  fake::SetFrequency(3000000);
  kovtest::QuietClock(10000);
  PlatformLayer::SetNodeId(0);
  PlatformLayer::SetCallPaths(true);
  FunctionInfo outer("outer", " ", kAllGroups, "G", false, 0);
  FunctionInfo inner("inner", " ", kAllGroups, "G", false, 0);
  TimeTwoLevels(&outer, &inner);
  UserEvent event("fraction");
  event.RecordValue(0.25, 0);
  ASSERT_EQ(kov::WriteProfileFile(0), 1);
  std::setlocale(LC_NUMERIC, "C");

  Profile profile;
  ReadError error;
  const std::string profilePath = dir.File("profile.0.0.0");
  ASSERT_TRUE(kov::report::ReadProfileFile(profilePath, &profile, &error))
      << error.Text() << "\n"
      << kovtest::ReadFile(profilePath);
  ASSERT_EQ(profile.timers.size(), 2u);
  EXPECT_EQ(profile.timers[0].name, "outer");
  EXPECT_EQ(profile.timers[0].calls, 2);
  EXPECT_EQ(profile.timers[0].exclusive, Rounded(outer.exclusiveTime(0)));
  EXPECT_EQ(profile.timers[0].inclusive, Rounded(outer.inclusiveTime(0)));
  ASSERT_EQ(profile.events.size(), 1u);
  EXPECT_EQ(profile.events[0].mean, 0.25);

  const std::string pathsPath = dir.File("callpath.0.0.0");
  std::FILE* file = std::fopen(pathsPath.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  kov::format::CallPathReader reader(file);
  kov::format::CallPathNode node;
  std::vector<double> inclusive;
  while (reader.Next(&node)) inclusive.push_back(node.inclusive);
  const bool failed = reader.failed();
  std::fclose(file);
  ASSERT_FALSE(failed) << reader.error() << "\n" << kovtest::ReadFile(pathsPath);
  ASSERT_EQ(inclusive.size(), 2u);
  EXPECT_EQ(inclusive[0], Rounded(outer.inclusiveTime(0)));
  EXPECT_NE(inclusive[0], std::floor(inclusive[0]));  // the times have fractions
}

}  // namespace
