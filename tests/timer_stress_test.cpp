// Stress test of the timer stack, user events and the profile writer on many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_kernel.h"
#include "format/profile_format.h"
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

// A profile file read by the format's own parser; false (with the fault added as a test
// failure) when the file breaks the format.
bool ParseProfile(const std::string& text, kov::format::ProfileContents* contents) {
  std::string problem;
  int line = 0;
  if (kov::format::ParseProfile(text, kov::format::CountRule::kExact, contents, &problem, &line)) {
    return true;
  }
  ADD_FAILURE() << "line " << line << ": " << problem << "\n" << text;
  return false;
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
    kov::format::ProfileContents contents;
    ASSERT_TRUE(ParseProfile(text, &contents));
    int seenOwn = 0;
    int seenShared = 0;
    for (const kov::format::TimerRecord& r : contents.timers) {
      const std::string quoted = r.name + " " + r.type;
      SCOPED_TRACE(quoted);
      EXPECT_EQ(r.group, "G");
      EXPECT_GE(r.exclusive, 0.0);
      EXPECT_GE(r.inclusive, r.exclusive);
      if (quoted == "Top  ") {
        ++seenShared;
        EXPECT_EQ(r.calls, kRounds);
        EXPECT_EQ(r.childCalls, 2 * kRounds * perRound);
        EXPECT_GT(r.exclusive, 0.0);
      } else if (quoted == "Leaf void (int)") {
        ++seenShared;
        EXPECT_EQ(r.calls, kRounds * perRound);
        EXPECT_EQ(r.childCalls, 0);
        EXPECT_EQ(r.exclusive, r.inclusive);
      } else if (quoted == "Recursive  ") {
        ++seenShared;
        EXPECT_EQ(r.calls, kDepth * kRounds * perRound);
        EXPECT_EQ(r.childCalls, (kDepth - 1) * kRounds * perRound);
        // Nested activations of the same timer: counted once, so both equal the outermost's.
        EXPECT_EQ(r.exclusive, r.inclusive);
      } else if (quoted == "Own " + std::to_string(t) + "  ") {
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
    ASSERT_EQ(contents.events.size(), 2u);
    const kov::format::EventRecord& shared = contents.events[0];
    EXPECT_EQ(shared.name, "Shared event");
    EXPECT_EQ(shared.count, kRounds * perRound);
    EXPECT_EQ(shared.maximum, kCalls - 1);
    EXPECT_EQ(shared.minimum, 0);
    EXPECT_EQ(shared.mean, (kCalls - 1) / 2.0);
    EXPECT_EQ(shared.sumOfSquares, kRounds * sumOfSquares);
    const kov::format::EventRecord& own = contents.events[1];
    EXPECT_EQ(own.name, "Own event " + std::to_string(t));
    EXPECT_EQ(own.count, kRounds);
    EXPECT_EQ(own.maximum, t);
    EXPECT_EQ(own.minimum, t);
    EXPECT_EQ(own.mean, t);
    EXPECT_EQ(own.sumOfSquares, static_cast<double>(kRounds) * t * t);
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
      // The parser refuses an event section whose count differs from its lines.
      kov::format::ProfileContents contents;
      if (!ParseProfile(kovtest::ReadFile(path), &contents)) ++inconsistent;
      ++files;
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
