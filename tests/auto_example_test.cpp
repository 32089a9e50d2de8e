// Tests the profile files of one run of examples/auto (a program profiled through
// -finstrument-functions and kov::auto alone): the names, the counts and the nesting of
// the times. The run's directory comes in KOV_AUTO_DIR; KOV_AUTO_NAMES=addresses checks
// names as module offsets (Windows), anything else the demangled symbols.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/profile_format.h"

namespace {

struct Row {
  std::string object;
  long calls = 0;
  long childCalls = 0;
  double exclusive = 0;
  double inclusive = 0;
  std::string group;
};
using Profile = std::map<std::string, Row>;  // by timer name

// One function of the example: where it lives, its counts on the main thread and on the
// worker that was handed n (fixed + perN * n), and its caller.
struct Function {
  const char* name;
  bool inLibrary;
  long mainCalls, mainChildCalls;
  long workerCalls, workerCallsPerN, workerChildCallsPerN;
  const char* caller;
};
const Function kFunctions[] = {
    {"main", false, 1, 11, 0, 0, 0, nullptr},
    {"Mix(int)", false, 3, 3, 0, 0, 0, "main"},
    {"int (anonymous namespace)::Twice<int>(int)", false, 3, 0, 0, 0, 0, "Mix(int)"},
    {"(anonymous namespace)::Accumulator<int>::Add(int)", false, 4, 0, 0, 0, 0, "main"},
    {"(anonymous namespace)::Accumulator<int>::Total() const", false, 1, 0, 0, 0, 0, "main"},
    {"shapes::Polygon::Polygon(int)", true, 1, 0, 0, 0, 0, "main"},
    {"shapes::Polygon::Perimeter(double) const", true, 2, 0, 0, 0, 0, "main"},
    {"Work(int)", false, 0, 0, 1, 0, 20, nullptr},
    {"shapes::Area(int, double)", true, 0, 0, 0, 10, 10, "Work(int)"},
    {"(anonymous namespace)::Apothem(int, double)", true, 0, 0, 0, 10, 0,
     "shapes::Area(int, double)"},
    {"double (anonymous namespace)::Twice<double>(double)", false, 0, 0, 0, 10, 0, "Work(int)"},
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool AddressNames() { return Env("KOV_AUTO_NAMES") == "addresses"; }

// The timers of one profile file, read as kov-report reads it; fails the test on a file
// that breaks the format.
Profile Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  kov::format::ProfileContents contents;
  std::string problem;
  int line = 0;
  if (!kov::format::ParseProfile(text.str(), kov::format::CountRule::kExact, &contents, &problem,
                                 &line)) {
    ADD_FAILURE() << path << ":" << line << ": " << problem;
  }
  // The hooks write the function's name and, as the type, its object's: the label's last
  // word is the object.
  Profile profile;
  for (const kov::format::TimerRecord& t : contents.timers) {
    const std::string label = t.Label();
    const std::size_t blank = label.rfind(' ');
    if (blank == std::string::npos) {
      ADD_FAILURE() << path << ":" << t.line << ": no object in " << label;
      continue;
    }
    profile[label.substr(0, blank)] = {label.substr(blank + 1),
                                       static_cast<long>(t.calls),
                                       static_cast<long>(t.childCalls),
                                       t.exclusive,
                                       t.inclusive,
                                       t.group};
  }
  return profile;
}

// Whether a name is an offset as names without a symbol are written: 0x and hex digits.
bool IsOffset(const std::string& name) {
  return name.size() > 2 && name.compare(0, 2, "0x") == 0 &&
         name.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

// The three files of the run: the main thread's and the two workers', by thread id.
class AutoExample : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = Env("KOV_AUTO_DIR");
    ASSERT_FALSE(dir.empty()) << "KOV_AUTO_DIR names no directory";
    std::ifstream list(dir + "/files.txt");
    std::string file;
    while (std::getline(list, file)) {
      if (!file.empty() && file.back() == '\r') file.pop_back();
      if (!file.empty()) files.push_back(file);
    }
    ASSERT_EQ(files.size(), 3u) << "expected the files of the main thread and two workers";
    for (const std::string& name : files) {
      kov::format::FileName parsed;
      ASSERT_TRUE(kov::format::ParseFileName(name, &parsed) &&
                  parsed.kind == kov::format::FileKind::kProfile && parsed.context == 0 &&
                  parsed.thread >= 0 && parsed.thread <= 2)
          << name;
      threads[parsed.thread] = Read(dir + "/" + name);
    }
    ASSERT_EQ(threads.size(), 3u);
    ASSERT_FALSE(threads[0].empty());
    // The workers registered in either order: worker n's Work makes 20 * n child calls.
    for (int t = 1; t <= 2; ++t) {
      long most = 0;
      for (const auto& [name, row] : threads[t]) most = std::max(most, row.childCalls);
      workerN[t] = most / 20;
    }
    ASSERT_EQ(workerN[1] + workerN[2], 3) << "the workers' files are not those of n = 1 and 2";
    // Each function's timer: by name, or (names as addresses) by its object and counts.
    for (const Function& f : kFunctions) timers[f.name] = Find(f);
  }

  std::string Object(const Function& f) const {
    if (AddressNames()) return f.inLibrary ? "libauto_shapes.dll" : "auto_example.exe";
    return f.inLibrary ? "libauto_shapes.so" : "auto_example";
  }

  Row Values(int t, const std::string& timer) const {
    const Profile& profile = threads.at(t);
    auto found = profile.find(timer);
    return found == profile.end() ? Row() : found->second;
  }

  bool Matches(const Function& f, const std::string& timer) const {
    if (Values(0, timer).object != Object(f)) return false;
    if (Values(0, timer).calls != f.mainCalls) return false;
    if (Values(0, timer).childCalls != f.mainChildCalls) return false;
    for (int t = 1; t <= 2; ++t) {
      const long n = workerN.at(t);
      if (Values(t, timer).calls != f.workerCalls + f.workerCallsPerN * n) return false;
      if (Values(t, timer).childCalls != f.workerChildCallsPerN * n) return false;
    }
    return true;
  }

  std::string Find(const Function& f) const {
    if (!AddressNames()) return f.name;
    for (const auto& [name, row] : threads.at(0)) {
      if (Matches(f, name)) return name;
    }
    return "";
  }

  std::vector<std::string> files;
  std::map<int, Profile> threads;
  std::map<int, long> workerN;
  std::map<std::string, std::string> timers;  // function -> timer name
};

TEST_F(AutoExample, EveryFunctionHasOneTimerNamedAfterIt) {
  EXPECT_EQ(threads[0].size(), std::size(kFunctions)) << "timers other than the example's";
  for (const Function& f : kFunctions) {
    const std::string& timer = timers[f.name];
    ASSERT_TRUE(threads[0].count(timer)) << "no timer for " << f.name;
    const Row& row = threads[0][timer];
    EXPECT_EQ(row.object, Object(f)) << f.name;
    EXPECT_EQ(row.group, "KOV_DEFAULT") << f.name;
    if (AddressNames()) {
      EXPECT_TRUE(IsOffset(timer)) << timer;
    }
  }
  // Names are the same on every thread's file.
  for (int t = 1; t <= 2; ++t) {
    for (const auto& [name, row] : threads[t]) EXPECT_TRUE(threads[0].count(name)) << name;
  }
}

TEST_F(AutoExample, CountsPerThread) {
  for (const Function& f : kFunctions) {
    const std::string& timer = timers[f.name];
    EXPECT_EQ(Values(0, timer).calls, f.mainCalls) << f.name << " on the main thread";
    EXPECT_EQ(Values(0, timer).childCalls, f.mainChildCalls) << f.name << " on the main thread";
    for (int t = 1; t <= 2; ++t) {
      const long n = workerN[t];
      EXPECT_EQ(Values(t, timer).calls, f.workerCalls + f.workerCallsPerN * n)
          << f.name << " on worker " << n;
      EXPECT_EQ(Values(t, timer).childCalls, f.workerChildCallsPerN * n)
          << f.name << " on worker " << n;
    }
  }
}

TEST_F(AutoExample, InclusiveTimesNest) {
  for (int t = 0; t <= 2; ++t) {
    std::map<std::string, double> childTime;
    for (const Function& f : kFunctions) {
      const Row row = Values(t, timers[f.name]);
      EXPECT_GE(row.exclusive, 0.0) << f.name << " on thread " << t;
      EXPECT_LE(row.exclusive, row.inclusive) << f.name << " on thread " << t;
      if (row.calls > 0) {
        EXPECT_GT(row.inclusive, 0.0) << f.name << " on thread " << t;
      }
      if (f.caller != nullptr) childTime[f.caller] += row.inclusive;
    }
    for (const auto& [caller, time] : childTime) {
      const double callerTime = Values(t, timers[caller]).inclusive;
      EXPECT_LE(time, callerTime * (1 + 1e-9))
          << "the callees of " << caller << " take longer than it on thread " << t;
    }
  }
}

}  // namespace
