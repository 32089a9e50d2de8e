// Stress test of the timer stack, user events and the profile writer on many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profiler.h"
#include "kov/user_event.h"
#include "test_support.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;
using kov::UserEvent;

constexpr kov::ProfileGroup kAllGroups = 0xffffffffu;
constexpr int kThreads = 16;
constexpr int kRounds = 40;  // outermost activations per thread, each rewriting its file
constexpr int kCalls = 25;   // calls of each inner routine per round
constexpr int kDepth = 3;    // recursion depth of the recursive routine

// Routines with function-local static timers, first entered by all threads together.
FunctionInfo& TopTimer() {
  static FunctionInfo timer("Top", " ", kAllGroups, "G", false, PlatformLayer::ThreadId());
  return timer;
}
FunctionInfo& LeafTimer() {
  static FunctionInfo timer("Leaf", "void (int)", kAllGroups, "G", false,
                            PlatformLayer::ThreadId());
  return timer;
}
FunctionInfo& RecursiveTimer() {
  static FunctionInfo timer("Recursive", " ", kAllGroups, "G", false, PlatformLayer::ThreadId());
  return timer;
}
UserEvent& SharedEvent() {
  static UserEvent event("Shared event");
  return event;
}

void Leaf(int k) {
  const int t = PlatformLayer::ThreadId();
  Profiler activation(&LeafTimer(), kAllGroups, false, t);
  SharedEvent().RecordValue(k, t);
}

void Recursive(int depth) {
  Profiler activation(&RecursiveTimer(), kAllGroups, false, PlatformLayer::ThreadId());
  if (depth > 1) Recursive(depth - 1);
}

void Worker(std::atomic<bool>* go) {
  PlatformLayer::RegisterThread();
  const int t = PlatformLayer::ThreadId();
  while (!go->load()) std::this_thread::yield();
  // Per-thread timer and event, registered while other threads are writing their files.
  auto* own = new FunctionInfo("Own " + std::to_string(t), " ", kAllGroups, "G", false, t);
  auto* ownEvent = new UserEvent(("Own event " + std::to_string(t)).c_str());
  for (int round = 0; round < kRounds; ++round) {
    Profiler top(&TopTimer(), kAllGroups, false, t);
    ownEvent->RecordValue(t, t);
    for (int k = 0; k < kCalls; ++k) {
      {
        Profiler mine(own, kAllGroups, false, t);
        Leaf(k);
      }
      Recursive(kDepth);
    }
  }
}

struct TimerRecord {
  std::string name;
  long calls = 0;
  long childCalls = 0;
  double exclusive = 0.0;
  double inclusive = 0.0;
};

// The timer lines of a profile file; false when the file does not have the profile format.
bool ParseProfile(const std::string& text, std::vector<TimerRecord>* timers,
                  std::vector<std::string>* rest) {
  std::istringstream in(text);
  std::string line;
  int count = -1;
  if (!std::getline(in, line) || std::sscanf(line.c_str(), "%d", &count) != 1) return false;
  if (line != std::to_string(count) + " templated_functions") return false;
  if (!std::getline(in, line) || line != "# Name Calls Subrs Excl Incl ProfileCalls") {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (!std::getline(in, line) || line.size() < 2 || line[0] != '"') return false;
    const std::size_t close = line.find('"', 1);
    if (close == std::string::npos) return false;
    TimerRecord record;
    record.name = line.substr(1, close - 1);
    char group[64] = {};
    if (std::sscanf(line.c_str() + close + 1, " %ld %ld %lf %lf 0 GROUP=\"%63[^\"]\" ",
                    &record.calls, &record.childCalls, &record.exclusive, &record.inclusive,
                    group) != 5 ||
        std::string(group) != "G" || line.back() != ' ') {
      return false;
    }
    timers->push_back(record);
  }
  while (std::getline(in, line)) rest->push_back(line);
  return true;
}

TEST(TimerStress, ManyThreadsTimeNestedRoutinesAndWriteTheirOwnFiles) {
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir("PROFILEDIR", dir.path().c_str());
  kovtest::StartCapturingStdout();
  PlatformLayer::ThreadId();
  PlatformLayer::SetNodeId(0);
  PlatformLayer::CurrentTime(0);
  SharedEvent();            // listed before every thread's own event
  fake::SetAutoAdvance(1);  // every reading moves the shared clock on
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(Worker, &go);
  go = true;
  for (auto& thread : threads) thread.join();
  fake::SetAutoAdvance(0);
  EXPECT_EQ(kovtest::StopCapturingStdout().find("Overlapping"), std::string::npos);

  const long perRound = kCalls;
  for (int t = 1; t <= kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    const std::string text = kovtest::ReadFile(dir.File("profile.0.0." + std::to_string(t)));
    std::vector<TimerRecord> timers;
    std::vector<std::string> rest;
    ASSERT_TRUE(ParseProfile(text, &timers, &rest)) << text;
    int seenOwn = 0;
    int seenShared = 0;
    for (const TimerRecord& r : timers) {
      SCOPED_TRACE(r.name);
      EXPECT_GE(r.exclusive, 0.0);
      EXPECT_GE(r.inclusive, r.exclusive);
      if (r.name == "Top  ") {
        ++seenShared;
        EXPECT_EQ(r.calls, kRounds);
        EXPECT_EQ(r.childCalls, 2 * kRounds * perRound);
        EXPECT_GT(r.exclusive, 0.0);
      } else if (r.name == "Leaf void (int)") {
        ++seenShared;
        EXPECT_EQ(r.calls, kRounds * perRound);
        EXPECT_EQ(r.childCalls, 0);
        EXPECT_EQ(r.exclusive, r.inclusive);
      } else if (r.name == "Recursive  ") {
        ++seenShared;
        EXPECT_EQ(r.calls, kDepth * kRounds * perRound);
        EXPECT_EQ(r.childCalls, (kDepth - 1) * kRounds * perRound);
        // Nested activations of the same timer: counted once, so both equal the outermost's.
        EXPECT_EQ(r.exclusive, r.inclusive);
      } else if (r.name == "Own " + std::to_string(t) + "  ") {
        ++seenOwn;
        EXPECT_EQ(r.calls, kRounds * perRound);
        EXPECT_EQ(r.childCalls, kRounds * perRound);
      } else {
        // Another thread's timer: nothing of it ran on this slot.
        EXPECT_EQ(r.calls, 0);
        EXPECT_EQ(r.childCalls, 0);
        EXPECT_EQ(r.exclusive, 0.0);
        EXPECT_EQ(r.inclusive, 0.0);
      }
    }
    EXPECT_EQ(seenShared, 3);
    EXPECT_EQ(seenOwn, 1);

    double sumOfSquares = 0.0;
    for (int k = 0; k < kCalls; ++k) sumOfSquares += static_cast<double>(k) * k;
    auto withoutNewline = [](std::string line) {
      line.pop_back();
      return line;
    };
    const std::vector<std::string> expectedRest = {
        "0 aggregates", "2 userevents", "# eventname numevents max min mean sumsqr",
        withoutNewline(kovtest::EventLine("Shared event", kRounds * perRound, kCalls - 1, 0,
                                          (kCalls - 1) / 2.0, kRounds * sumOfSquares)),
        withoutNewline(kovtest::EventLine("Own event " + std::to_string(t), kRounds, t, t, t,
                                          static_cast<double>(kRounds) * t * t))};
    EXPECT_EQ(rest, expectedRest);
  }
}

// One thread keeps ending its outermost activation, rewriting its slot's file, while
// another records that slot's first values into many events. Every file must still
// announce exactly as many event lines as it holds.
TEST(TimerStress, ProfileStaysConsistentWhileItsSlotGetsFirstValues) {
  constexpr int kEvents = 20000;
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir("PROFILEDIR", dir.path().c_str());
  static FunctionInfo top("Shared slot top", " ", kAllGroups, "G", false, 0);
  std::vector<UserEvent*> events;
  for (int i = 0; i < kEvents; ++i) events.push_back(new UserEvent("fresh"));
  std::atomic<int> writerSlot{-1};
  std::atomic<bool> recorded{false};
  int inconsistent = 0;
  int files = 0;
  std::thread writer([&] {
    const int t = PlatformLayer::ThreadId();
    const std::string path =
        dir.File("profile." + std::to_string(PlatformLayer::NodeId()) + "." +
                 std::to_string(PlatformLayer::ContextId()) + "." + std::to_string(t));
    writerSlot = t;
    while (!recorded.load()) {
      { Profiler outermost(&top, kAllGroups, false, t); }
      // Only this thread writes the file, so it can be read back between its own writes.
      const std::string text = kovtest::ReadFile(path);
      std::vector<TimerRecord> timers;
      std::vector<std::string> rest;
      ASSERT_TRUE(ParseProfile(text, &timers, &rest)) << text;
      ++files;
      int announced = 0;
      if (rest.size() > 1) std::sscanf(rest[1].c_str(), "%d userevents", &announced);
      const int lines = rest.size() > 3 ? static_cast<int>(rest.size()) - 3 : 0;
      if (announced != lines) ++inconsistent;
    }
  });
  std::thread recorder([&] {
    while (writerSlot.load() < 0) std::this_thread::yield();
    // Slow enough that first values keep arriving while files are being written.
    for (UserEvent* event : events) {
      event->RecordValue(1.0, writerSlot.load());
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    recorded = true;
  });
  recorder.join();
  writer.join();
  EXPECT_GT(files, 0);
  EXPECT_EQ(inconsistent, 0);
}

}  // namespace
