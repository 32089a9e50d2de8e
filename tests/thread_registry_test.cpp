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
constexpr const char* kTableFull =
    "Thread table full: at most 128 thread ids (0 to 127); registration refused, "
    "the thread keeps id ";

// Registers a new thread and answers the id it reads afterwards.
int RegisterOnNewThread() {
  int id = -1;
  std::thread([&id] {
    PlatformLayer::RegisterThread();
    id = PlatformLayer::ThreadId();
  }).join();
  return id;
}

TEST(ThreadRegistry, EveryThreadReadsZeroBeforeRegistering) {
  EXPECT_EQ(PlatformLayer::ThreadId(), 0);
  std::vector<int> ids(4, -1);
  std::vector<std::thread> threads;
  for (int& id : ids) threads.emplace_back([&id] { id = PlatformLayer::ThreadId(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ids, std::vector<int>(4, 0));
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

TEST(ThreadRegistry, RegistrationBeforeTheFirstThreadIdIsRefused) {
  kovtest::StartCapturingStdout();
  const int early = RegisterOnNewThread();  // finds no thread-id lock yet
  EXPECT_EQ(kovtest::StopCapturingStdout(), kMutexAbandoned);
  EXPECT_EQ(early, 0);
  // The refused registration used up no id.
  EXPECT_EQ(RegisterOnNewThread(), 1);
}

TEST(ThreadRegistry, TableHandsOutIds1To127AndRefusesTheRest) {
  constexpr int kThreads = 200;
  constexpr int kIds = kov::MaxThreads - 1;
  PlatformLayer::ThreadId();
  kovtest::StartCapturingStdout();
  std::vector<int> ids(kThreads, -1);
  std::atomic<bool> go{false};
  std::atomic<int> registered{0};
  int holderOfOneAgain = -1;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      PlatformLayer::RegisterThread();
      ids[t] = PlatformLayer::ThreadId();
      ++registered;
      if (ids[t] != 1) return;
      // With the table full, a thread that holds an id is refused too and keeps it.
      while (registered.load() != kThreads) std::this_thread::yield();
      PlatformLayer::RegisterThread();
      holderOfOneAgain = PlatformLayer::ThreadId();
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  const std::string output = kovtest::StopCapturingStdout();

  std::vector<int> handedOut;
  for (int id : ids) {
    if (id != 0) handedOut.push_back(id);
  }
  std::sort(handedOut.begin(), handedOut.end());
  std::vector<int> expectedIds(kIds);
  for (int i = 0; i < kIds; ++i) expectedIds[i] = i + 1;
  EXPECT_EQ(handedOut, expectedIds);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), kThreads - kIds);
  EXPECT_EQ(holderOfOneAgain, 1);

  std::string expected;
  for (int i = 0; i < kThreads - kIds; ++i) expected += std::string(kTableFull) + "0\n";
  expected += std::string(kTableFull) + "1\n";
  EXPECT_EQ(output, expected);
}

}  // namespace
