// The threaded demo: checks what one real run of the `threads` program printed and wrote.
// demo_test.cmake runs the program in a fresh directory and then this checker with
//   demo_test <profile directory> <captured standard output> <all|group1>
// where group1 means the run was given "--profile 1".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "format/profile_format.h"
#include "test_support.h"

namespace {

std::string profileDir;
std::string stdoutFile;
bool onlyGroup1 = false;

constexpr int kWorkers = 3;
constexpr const char* kMultiplierLine = "The value of the multiplier is: ";

// The demo's five timers as the profile files show them.
struct Timer {
  const char* name;
  const char* type;
  const char* group;
};
const Timer kMain{"int main(int, char **)", " ", "KOV_DEFAULT"};
const Timer kThreadProc{"ThreadProc", "void (void*)", "KOV_USER1"};
const Timer kFoo{"int foo(int, int)", " ", "KOV_USER"};
const Timer kBar{"int bar(int, int, int)", " ", "KOV_USER1"};
const Timer kBaz{"int baz(int, int, int)", " ", "KOV_USER2"};
const Timer* const kTimers[] = {&kMain, &kThreadProc, &kFoo, &kBar, &kBaz};

struct Row {
  std::string quoted;  // the name, a blank and the type, as between the quotes
  std::int64_t calls = 0;
  std::int64_t childCalls = 0;
  double exclusive = 0;
  double inclusive = 0;
  std::string group;
};

// One profile file as the format's parser reads it; ToText() writes it again in the format,
// so a file that reads but is not written byte for byte as the format says differs from it.
struct Profile {
  bool parsed = false;
  std::string problem;
  kov::format::ProfileContents contents;
  std::vector<Row> rows;

  const Row* Find(const Timer& timer) const {
    const std::string quoted = std::string(timer.name) + " " + timer.type;
    for (const Row& row : rows) {
      if (row.quoted == quoted) return &row;
    }
    return nullptr;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Row& row : rows) names.push_back(row.quoted);
    return names;
  }
  std::string ToText() const {
    return kov::format::ProfileText(contents.declaredTimers, contents.timers, contents.events);
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

Profile Parse(const std::string& text) {
  Profile profile;
  int line = 0;
  profile.parsed = kov::format::ParseProfile(text, kov::format::CountRule::kExact,
                                             &profile.contents, &profile.problem, &line);
  if (!profile.parsed) profile.problem = "line " + std::to_string(line) + ": " + profile.problem;
  for (const kov::format::TimerRecord& timer : profile.contents.timers) {
    profile.rows.push_back(Row{timer.name + " " + timer.type, timer.calls, timer.childCalls,
                               timer.exclusive, timer.inclusive, timer.group});
  }
  return profile;
}

std::string ProfilePath(int thread) {
  return profileDir + "/profile.0.0." + std::to_string(thread);
}

Profile ReadProfile(int thread) { return Parse(kovtest::ReadFile(ProfilePath(thread))); }

void ExpectWellFormed(int thread, const Profile& profile) {
  ASSERT_TRUE(profile.parsed) << ProfilePath(thread) << ": " << profile.problem << "\n"
                              << kovtest::ReadFile(ProfilePath(thread));
  EXPECT_EQ(profile.ToText(), kovtest::ReadFile(ProfilePath(thread))) << ProfilePath(thread);
}

void ExpectZeros(const Row* row) {
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->calls, 0) << row->quoted;
  EXPECT_EQ(row->childCalls, 0) << row->quoted;
  EXPECT_EQ(row->exclusive, 0.0) << row->quoted;
  EXPECT_EQ(row->inclusive, 0.0) << row->quoted;
}

TEST(DemoOutputTest, PrintsTheClockLineFirstAndThreeGreetings) {
  const std::vector<std::string> lines = Lines(kovtest::ReadFile(stdoutFile));
  ASSERT_EQ(lines.size(), 1u + kWorkers) << kovtest::ReadFile(stdoutFile);
  ASSERT_EQ(lines[0].compare(0, std::string(kMultiplierLine).size(), kMultiplierLine), 0)
      << lines[0];
  EXPECT_GT(std::atof(lines[0].c_str() + std::string(kMultiplierLine).size()), 0.0) << lines[0];
  std::vector<std::string> greetings(lines.begin() + 1, lines.end());
  std::sort(greetings.begin(), greetings.end());
  EXPECT_EQ(greetings,
            (std::vector<std::string>{"Thread 1 here", "Thread 2 here", "Thread 3 here"}));
}

TEST(DemoFilesTest, LeavesOneProfileFilePerThread) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(profileDir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"profile.0.0.0", "profile.0.0.1", "profile.0.0.2",
                                             "profile.0.0.3"}));
}

TEST(DemoFilesTest, MainThreadsProfileListsEveryTimerInRegistrationOrder) {
  const Profile main = ReadProfile(0);
  ExpectWellFormed(0, main);
  const std::vector<std::string> names = main.Names();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "int main(int, char **)  ");
  for (const Timer* timer : kTimers) {
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(timer->name) + " " + timer->type),
              1)
        << timer->name;
  }
  const auto at = [&](const Timer& timer) {
    return std::find(names.begin(), names.end(), std::string(timer.name) + " " + timer.type) -
           names.begin();
  };
  EXPECT_LT(at(kFoo), at(kBar));
  EXPECT_LT(at(kBar), at(kBaz));
}

TEST(DemoFilesTest, MainThreadsProfileHoldsItsCalls) {
  const Profile profile = ReadProfile(0);
  ExpectWellFormed(0, profile);
  const Row* main = profile.Find(kMain);
  const Row* foo = profile.Find(kFoo);
  const Row* bar = profile.Find(kBar);
  const Row* baz = profile.Find(kBaz);
  ASSERT_TRUE(main && foo && bar && baz);
  for (const Timer* timer : kTimers) {
    const Row* row = profile.Find(*timer);
    ASSERT_NE(row, nullptr) << timer->name;
    EXPECT_EQ(row->group, timer->group) << timer->name;
  }
  ExpectZeros(profile.Find(kThreadProc));
  // The main routine waits for the worker that sleeps three seconds.
  EXPECT_GE(main->inclusive, 2.9e6);
  EXPECT_EQ(main->calls, 1);
  EXPECT_EQ(bar->calls, 1);
  EXPECT_EQ(bar->childCalls, 0);
  EXPECT_GT(bar->inclusive, 0.0);
  EXPECT_EQ(bar->exclusive, bar->inclusive);
  if (!onlyGroup1) {
    EXPECT_EQ(main->childCalls, 2);
    EXPECT_EQ(foo->calls, 1);
    EXPECT_EQ(foo->childCalls, 2);
    EXPECT_EQ(baz->calls, 2);
    EXPECT_EQ(baz->childCalls, 0);
    EXPECT_EQ(baz->exclusive, baz->inclusive);
    EXPECT_GE(main->inclusive, foo->inclusive);
    EXPECT_GE(foo->inclusive, bar->inclusive);
    EXPECT_LE(foo->exclusive, foo->inclusive - bar->inclusive + 1.0);
    EXPECT_LE(main->exclusive, main->inclusive - foo->inclusive + 1.0);
  } else {
    // Only group 1 and the main routine (every group) are measured. foo's activation is
    // not, yet it is still the parent of bar's: it gets bar's child call and loses bar's
    // time from its exclusive time, but no call of its own.
    EXPECT_EQ(main->childCalls, 0);
    EXPECT_EQ(main->exclusive, main->inclusive);
    EXPECT_EQ(foo->calls, 0);
    EXPECT_EQ(foo->childCalls, 1);
    EXPECT_EQ(foo->inclusive, 0.0);
    EXPECT_EQ(foo->exclusive, -bar->inclusive);
    ExpectZeros(baz);
  }
}

TEST(DemoFilesTest, EachWorkersProfileHoldsOneThreadProcCall) {
  const std::vector<std::string> mainNames = ReadProfile(0).Names();
  std::vector<double> sleeps;
  for (int thread = 1; thread <= kWorkers; ++thread) {
    SCOPED_TRACE(ProfilePath(thread));
    const Profile profile = ReadProfile(thread);
    ExpectWellFormed(thread, profile);
    // A worker's file lists the timers registered by the time it ended: the first ones
    // of the final list.
    const std::vector<std::string> names = profile.Names();
    ASSERT_LE(names.size(), mainNames.size());
    EXPECT_TRUE(std::equal(names.begin(), names.end(), mainNames.begin()));
    const Row* proc = profile.Find(kThreadProc);
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->calls, 1);
    EXPECT_EQ(proc->childCalls, 0);
    EXPECT_EQ(proc->exclusive, proc->inclusive);
    sleeps.push_back(proc->inclusive);
    for (const Row& row : profile.rows) {
      if (&row != proc) ExpectZeros(&row);
    }
  }
  // The workers sleep one, two and three seconds, in whichever slots they registered.
  std::sort(sleeps.begin(), sleeps.end());
  for (int k = 0; k < kWorkers; ++k) EXPECT_GE(sleeps[k], (k + 1) * 0.95e6) << k;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <profile directory> <standard output file> <all|group1>\n",
                 argv[0]);
    return 2;
  }
  profileDir = argv[1];
  stdoutFile = argv[2];
  onlyGroup1 = std::string(argv[3]) == "group1";
  return RUN_ALL_TESTS();
}
