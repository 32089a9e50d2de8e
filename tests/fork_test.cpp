// Tests processes that fork without exec: the locks a child inherits, the files it writes
// and what it measures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profiler.h"
#include "kov/user_event.h"
#include "test_support.h"
#include "timer_fixtures.h"

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;

constexpr kov::ProfileGroup kAll = 0xffffffffu;
const auto& Timer = kovtest::LastingTimer;

// A child takes its process id for its context id; the fake backend answers this one.
const std::string kChildContext = std::to_string(fake::kProcessId);

// The child's exit status once it ended, or -1 when it was still running after the limit
// (it is killed then).
int WaitForChild(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

class ForkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovtest::QuietClock(1000);
    FunctionInfo::WritingAllowed().store(true);
  }
  // Forks with nothing of the parent's buffered output left to go out twice.
  static pid_t Fork() {
    std::fflush(nullptr);
    return fork();
  }
  std::string File(const std::string& context, int t) const {
    return dir.File("profile.-1." + context + "." + std::to_string(t));
  }

  kovtest::ScopedEnv interval{"KOV_WRITE_INTERVAL_MS", "0"};  // every end writes at once
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir{"PROFILEDIR", dir.path().c_str()};
};

// A thread holds the database lock (writing a file, say) when another forks: the child's
// copy of the lock must not stay held by a thread the child does not have, or its first
// write waits for good.
TEST_F(ForkTest, AChildForkedWhileAnotherThreadHoldsTheLockStillWrites) {
  FunctionInfo& task = Timer("task");
  std::atomic<bool> held{false};
  std::thread holder([&] {
    PlatformLayer::LockDatabase();
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PlatformLayer::UnlockDatabase();
  });
  while (!held.load()) std::this_thread::yield();
  const pid_t pid = Fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    {
      Profiler child(&task, kAll, false, PlatformLayer::ThreadId());
      fake::AdvanceTicks(40);
    }  // the slot's outermost end: its file is written now
    std::_Exit(0);
  }
  holder.join();
  ASSERT_EQ(WaitForChild(pid), 0) << "the child hung";
  const std::string text = kovtest::ReadFile(File(kChildContext, 0));
  EXPECT_NE(text.find("\"task  \" 1 0 40 40 "), std::string::npos) << text;
}

// Two threads fork at once: each holds the locks across its own fork in turn, and each
// child writes its file.
TEST_F(ForkTest, TwoThreadsForkingAtOnceEachGetAChildThatWrites) {
  FunctionInfo& task = Timer("task");
  std::atomic<int> ready{0};
  int statuses[2] = {-2, -2};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      const pid_t pid = Fork();
      if (pid == 0) {
        { Profiler child(&task, kAll, false, PlatformLayer::ThreadId()); }
        std::_Exit(0);
      }
      statuses[i] = pid < 0 ? -3 : WaitForChild(pid);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
}

// A child that goes on timing and exits inside a timer: its file has a name of its own and
// holds what the child did from the fork on (the running activation restarts there); the
// parent's file is left as it was, and the slot of a parent's worker, which the child does
// not have, gets no file from the child, nor its samples in the child's statistics.
TEST_F(ForkTest, AChildsFilesAreItsOwnAndLeaveTheParentsAlone) {
  FunctionInfo& work = Timer("work");
  FunctionInfo& step = Timer("step");
  FunctionInfo& busy = Timer("busy");
  {
    Profiler before(&work, kAll, false, 0);
    fake::AdvanceTicks(100);
  }
  const std::string parentFile = kovtest::ReadFile(File("0", 0));
  ASSERT_NE(parentFile.find("\"work  \" 1 0 100 100 "), std::string::npos) << parentFile;

  std::atomic<int> worker{-1};
  std::atomic<bool> release{false};
  static kov::UserEvent samples("samples");
  std::thread thread([&] {
    const int id = PlatformLayer::ThreadId();
    samples.RecordValue(2.0, id);
    Profiler running(&busy, kAll, false, id);
    worker = id;
    while (!release.load()) std::this_thread::yield();
  });
  while (worker.load() < 0) std::this_thread::yield();

  Profiler outer(&work, kAll, true, 0);
  outer.StartTimer(0);
  fake::AdvanceTicks(500);
  const pid_t pid = Fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fake::AdvanceTicks(30);
    {
      Profiler inner(&step, kAll, false, PlatformLayer::ThreadId());
      fake::AdvanceTicks(7);
    }
    // The parent's worker's samples are the parent's to report.
    const bool samplesLeft = samples.slot(worker.load()).count.load() != 0;
    std::exit(samplesLeft ? 5 : 0);  // the exit write: work still runs
  }
  const int status = WaitForChild(pid);
  const bool workerFileAfterChild = kovtest::FileExists(File("0", worker.load()));
  const std::string parentAfterChild = kovtest::ReadFile(File("0", 0));
  release = true;
  thread.join();
  outer.StopTimer(0);
  ASSERT_EQ(status, 0);

  EXPECT_EQ(parentAfterChild, parentFile);
  EXPECT_FALSE(workerFileAfterChild) << "the child wrote the parent's worker's file";
  EXPECT_FALSE(kovtest::FileExists(File(kChildContext, worker.load())));
  const std::string child = kovtest::ReadFile(File(kChildContext, 0));
  EXPECT_NE(child.find("\"work  \" 1 1 30 37 "), std::string::npos) << child;
  EXPECT_NE(child.find("\"step  \" 1 0 7 7 "), std::string::npos) << child;
  // The parent measures on as if it had not forked.
  const std::string parent = kovtest::ReadFile(File("0", 0));
  EXPECT_NE(parent.find("\"work  \" 2 0 600 600 "), std::string::npos) << parent;
}

}  // namespace
