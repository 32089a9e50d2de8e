// Tests the thread registry (ThreadLayer through PlatformLayer) from a fresh process per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fake_kernel.h"
#include "kov/platform_layer.h"
#include "kov/profile_group.h"
#include "test_support.h"

namespace {

using kov::PlatformLayer;

constexpr const char* kMutexAbandoned = "The mutex was abandoned\n";
const std::string kTableFull = "Thread table full: at most " + std::to_string(kov::MaxThreads) +
                               " thread ids; this thread is not measured (raise KOV_MAX_THREADS "
                               "to measure more)\n";

// Registers a new thread and answers the id it reads afterwards.
int RegisterOnNewThread() {
  int id = -1;
  std::thread([&id] {
    PlatformLayer::RegisterThread();
    id = PlatformLayer::ThreadId();
  }).join();
  return id;
}

// Reads the id of a new thread that never registers.
int IdOfUnregisteredThread() {
  int id = -2;
  std::thread([&id] { id = PlatformLayer::ThreadId(); }).join();
  return id;
}

TEST(ThreadRegistry, ThreadsThatNeverRegisterGetIdsOfTheirOwn) {
  EXPECT_EQ(PlatformLayer::ThreadId(), 0);
  std::vector<int> ids(4, -1);
  std::vector<std::thread> threads;
  for (int& id : ids) threads.emplace_back([&id] { id = PlatformLayer::ThreadId(); });
  for (auto& thread : threads) thread.join();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
  // Registering after others were registered on first use takes the next id too.
  EXPECT_EQ(RegisterOnNewThread(), 5);
  EXPECT_EQ(PlatformLayer::ThreadId(), 0);
}

TEST(ThreadRegistry, FirstThreadToUseKovUnregisteredOwnsSlotZero) {
  EXPECT_EQ(IdOfUnregisteredThread(), 0);
  EXPECT_EQ(PlatformLayer::ThreadId(), 1);  // the main thread came second
}

TEST(ThreadRegistry, IdsFollowTheOrderOfRegistration) {
  EXPECT_EQ(PlatformLayer::ThreadId(), 0);
  kovtest::StartCapturingStdout();
  std::atomic<int> step{0};
  int firstResult = -1;
  int firstBefore = -1;
  int firstAfter = -1;
  std::thread first([&] {
    firstResult = PlatformLayer::RegisterThread();
    firstBefore = PlatformLayer::ThreadId();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    firstAfter = PlatformLayer::ThreadId();
  });
  while (step.load() != 1) std::this_thread::yield();
  const int second = RegisterOnNewThread();
  step = 2;
  first.join();
  EXPECT_EQ(kovtest::StopCapturingStdout(), "");
  EXPECT_EQ(firstResult, 0);
  EXPECT_EQ(firstBefore, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(firstAfter, 1);  // a later registration elsewhere changes no one else's id
  EXPECT_EQ(PlatformLayer::ThreadId(), 0);
}

TEST(ThreadRegistry, RegisteringAgainTakesANewIdAndRetiresTheOldOne) {
  PlatformLayer::ThreadId();
  std::vector<int> seen;
  std::thread([&seen] {
    PlatformLayer::RegisterThread();
    seen.push_back(PlatformLayer::ThreadId());
    PlatformLayer::RegisterThread();
    seen.push_back(PlatformLayer::ThreadId());
  }).join();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(RegisterOnNewThread(), 3);
  EXPECT_EQ(PlatformLayer::ThreadId(), 0);
}

TEST(ThreadRegistry, RegistrationBeforeTheFirstThreadIdGetsTheNextId) {
  kovtest::StartCapturingStdout();
  const int early = RegisterOnNewThread();
  EXPECT_EQ(kovtest::StopCapturingStdout(), "");
  EXPECT_EQ(early, 1);
  EXPECT_EQ(PlatformLayer::ThreadId(), 0);  // slot 0 is still the main thread's
  EXPECT_EQ(RegisterOnNewThread(), 2);
}

// Every id handed out once, the rest of the threads refused with one line each. Threads
// run a batch at a time; ids are never reused, so the table fills all the same.
TEST(ThreadRegistry, FullTableRefusesLateThreadsOneLineEach) {
  constexpr int kExtra = 40;
  constexpr int kThreads = kov::MaxThreads - 1 + kExtra;
  constexpr int kBatch = 64;
  PlatformLayer::ThreadId();
  kovtest::StartCapturingStdout();
  std::vector<int> ids(kThreads, -2);
  for (int first = 0; first < kThreads; first += kBatch) {
    std::vector<std::thread> threads;
    for (int t = first; t < std::min(first + kBatch, kThreads); ++t) {
      threads.emplace_back([&ids, t] {
        // Half register, half are registered on first use: both draw from one table.
        if (t % 2 == 0) PlatformLayer::RegisterThread();
        ids[t] = PlatformLayer::ThreadId();
        PlatformLayer::ThreadId();  // asking again prints nothing more
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // A thread that arrives once the table is full is refused as well, with one line however
  // often it registers; a thread that has an id and registers again keeps it, silently.
  int holderAgain = -2;
  std::thread([&] {
    PlatformLayer::RegisterThread();
    PlatformLayer::RegisterThread();
    holderAgain = PlatformLayer::ThreadId();
  }).join();
  PlatformLayer::RegisterThread();
  const std::string output = kovtest::StopCapturingStdout();

  std::vector<int> handedOut;
  for (int id : ids) {
    if (id != kov::NoSlot) handedOut.push_back(id);
  }
  std::sort(handedOut.begin(), handedOut.end());
  std::vector<int> expectedIds(kov::MaxThreads - 1);
  for (int i = 0; i < kov::MaxThreads - 1; ++i) expectedIds[i] = i + 1;
  EXPECT_EQ(handedOut, expectedIds);
  EXPECT_EQ(holderAgain, kov::NoSlot);
  std::string expected;
  for (int i = 0; i < kExtra + 1; ++i) expected += kTableFull;
  EXPECT_EQ(output, expected);
  EXPECT_EQ(PlatformLayer::ThreadId(), 0);
}

}  // namespace
