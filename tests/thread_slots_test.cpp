// Tests threads as real programs run them: workers that never register, a full thread table,
// readers of other threads' slots, coalesced profile writes and the exit path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/thread_state.h"
#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/prof.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"
#include "kov/user_event.h"
#include "test_support.h"
#include "timer_fixtures.h"

#ifdef _WIN32
#include <windows.h>  // after the library's own headers, which its macros would reach
#endif

namespace {

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;

constexpr kov::ProfileGroup kAll = 0xffffffffu;

const auto& Timer = kovtest::LastingTimer;

std::string ProfileName(int t) {
  return "profile." + std::to_string(PlatformLayer::NodeId()) + "." +
         std::to_string(PlatformLayer::ContextId()) + "." + std::to_string(t);
}

// Nested pairs on the calling thread's own slot, as instrumented code makes them.
void TimeNested(FunctionInfo& outer, FunctionInfo& inner, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    Profiler a(&outer, kAll, false, PlatformLayer::ThreadId());
    Profiler b(&inner, kAll, false, PlatformLayer::ThreadId());
  }
}

class ThreadSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override { kovtest::QuietClock(1000); }
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir{"PROFILEDIR", dir.path().c_str()};
};

// Workers that never register, from std::thread and from an OpenMP team: each times on a
// slot of its own, with exactly the calls it made, and leaves a file of its own.
TEST_F(ThreadSlotsTest, UnregisteredWorkersTimeOnSlotsOfTheirOwn) {
  FunctionInfo::WritingAllowed().store(true);
  constexpr int kWorkers = 16;
  FunctionInfo& outer = Timer("worker");
  FunctionInfo& inner = Timer("step");
  std::vector<int> ids(kWorkers, -1);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      ids[w] = PlatformLayer::ThreadId();
      TimeNested(outer, inner, 100 + w);
    });
  }
  for (auto& thread : threads) thread.join();
#ifdef _OPENMP
  std::vector<int> ompIds(4, -1);
#pragma omp parallel num_threads(4)
  {
    const int n = omp_get_thread_num();
    ompIds[n] = PlatformLayer::ThreadId();
    TimeNested(outer, inner, 50 + n);
  }
  for (int n = 0; n < 4; ++n) {
    ASSERT_GE(ompIds[n], 0);
    // The team's first thread is this one: its slot holds its own calls only.
    EXPECT_EQ(outer.callCount(ompIds[n]), 50 + n);
  }
#endif
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_GT(ids[w], 0);
    EXPECT_EQ(outer.callCount(ids[w]), 100 + w);
    EXPECT_EQ(inner.callCount(ids[w]), 100 + w);
    EXPECT_EQ(outer.childCallCount(ids[w]), 100 + w);
    EXPECT_TRUE(kovtest::FileExists(dir.File(ProfileName(ids[w]))));
  }
}

// With the table nearly full, 200 threads time at once: those that got an id are measured
// exactly, the rest not at all, each refused thread reported once, and nothing crashes.
// A thread name longer than the 255 bytes kept is cut at the start of a character, so that a
// UTF-8 name stays UTF-8.
TEST_F(ThreadSlotsTest, ALongThreadNameIsCutBetweenCharacters) {
  auto repeated = [](const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  struct Case {
    const char* label;
    std::string name;
    std::string kept;
  };
  const Case cases[] = {
      {"ASCII", std::string(300, 'a'), std::string(255, 'a')},
      {"two-byte characters", repeated("\xc3\xa9", 150), repeated("\xc3\xa9", 127)},
      {"three-byte characters", "a" + repeated("\xe2\x82\xac", 150),
       "a" + repeated("\xe2\x82\xac", 84)},
      {"exactly 255 bytes", "a" + repeated("\xc3\xa9", 127), "a" + repeated("\xc3\xa9", 127)},
  };
  const int t = PlatformLayer::ThreadId();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PlatformLayer::SetThreadName(c.name.c_str());
    EXPECT_EQ(std::string(kov::detail::ExistingState(t)->name), c.kept);
  }
}

TEST_F(ThreadSlotsTest, FullTableLeavesLateThreadsUnmeasured) {
  constexpr int kFree = 60;
  constexpr int kThreads = 200;
  constexpr int kPairs = 500;
  FunctionInfo& outer = Timer("late");
  FunctionInfo& inner = Timer("late step");
  kov::UserEvent event("late event");
  // Use up all but kFree ids; ids are never reused.
  for (int used = 1; used < kov::MaxThreads - kFree; used += 50) {
    std::vector<std::thread> burners;
    for (int i = used; i < std::min(used + 50, kov::MaxThreads - kFree); ++i) {
      burners.emplace_back([] { PlatformLayer::ThreadId(); });
    }
    for (auto& b : burners) b.join();
  }
  kovtest::StartCapturingStdout();
  std::vector<int> ids(kThreads, -2);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ids[i] = PlatformLayer::ThreadId();
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      TimeNested(outer, inner, kPairs);
      for (int k = 0; k < kPairs; ++k) event.RecordValue(1.0, PlatformLayer::ThreadId());
      if (ids[i] == kov::NoSlot) kov::ResetThreadValues(PlatformLayer::ThreadId());
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string output = kovtest::StopCapturingStdout();
  int measured = 0;
  int refused = 0;
  for (int id : ids) {
    if (id == kov::NoSlot) {
      ++refused;
      continue;
    }
    ++measured;
    EXPECT_EQ(outer.callCount(id), kPairs);
    EXPECT_EQ(inner.callCount(id), kPairs);
    EXPECT_EQ(event.CountFor(id), kPairs);
  }
  EXPECT_EQ(measured, kFree);
  EXPECT_EQ(refused, kThreads - kFree);
  std::size_t lines = 0;
  for (std::size_t at = output.find("Thread table full"); at != std::string::npos;
       at = output.find("Thread table full", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads - kFree));
  // "No slot" reads as nothing everywhere.
  EXPECT_EQ(outer.callCount(kov::NoSlot), 0);
  EXPECT_EQ(event.CountFor(kov::NoSlot), 0);
  EXPECT_EQ(Profiler::CurrentProfiler(kov::NoSlot), nullptr);
}

// Resets from another thread, one after another while the slot's thread times inside an
// activation that runs throughout: each reset counts that activation once, however the
// thread's catching up with the resets falls between them.
TEST_F(ThreadSlotsTest, ResetsInARowFromAnotherThreadCountARunningTimerOnce) {
  FunctionInfo& outer = Timer("long outer");
  FunctionInfo& inner = Timer("reset inner");
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> slot{-1};
    std::atomic<bool> resetsDone{false};
    int outerCalls = -1;
    std::thread owner([&] {
      const int t = PlatformLayer::ThreadId();
      Profiler running(&outer, kAll, false, t);
      slot = t;
      while (!resetsDone.load()) Profiler pair(&inner, kAll, false, t);
      Profiler caughtUp(&inner, kAll, false, t);  // catches up with the last reset
      outerCalls = outer.callCount(t);
    });
    while (slot.load() < 0) std::this_thread::yield();
    for (int k = 0; k < 2000; ++k) kov::ResetThreadValues(slot);
    resetsDone = true;
    owner.join();
    ASSERT_EQ(outerCalls, 1) << "round " << round;
  }
}

// Other threads dump and reset a slot while its thread times nested and recursive timers:
// the readers only ever copy what the slot owns, and a reset done from another thread
// once the owner is idle leaves exactly what the owner times afterwards.
TEST_F(ThreadSlotsTest, OtherThreadsDumpAndResetASlotWhileItTimes) {
  FunctionInfo& outer = Timer("busy outer");
  FunctionInfo& recursive = Timer("busy recursive");
  fake::SetAutoAdvance(1);
  std::atomic<int> slot{-1};
  std::atomic<bool> started{false};
  std::atomic<bool> stop{false};
  std::atomic<int> phase{0};
  std::thread owner([&] {
    slot = PlatformLayer::ThreadId();
    started = true;
    while (!stop.load()) {
      Profiler a(&outer, kAll, false, PlatformLayer::ThreadId());
      Profiler b(&recursive, kAll, false, PlatformLayer::ThreadId());
      Profiler c(&recursive, kAll, false, PlatformLayer::ThreadId());
    }
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    TimeNested(outer, recursive, 7);
    phase = 3;
  });
  while (!started.load()) std::this_thread::yield();
  const int t = slot.load();
  if (t < 0) {
    stop = true;
    phase = 2;
    owner.join();
    FAIL() << "no thread id left for the timing thread";
  }
  for (int round = 0; round < 300; ++round) {
    EXPECT_EQ(kov::DumpDatabase(false, t, "busy"), 1);
    kov::ResetThreadValues(t);
  }
  stop = true;
  while (phase.load() != 1) std::this_thread::yield();
  kov::ResetThreadValues(t);
  EXPECT_EQ(outer.callCount(t), 0);
  phase = 2;
  while (phase.load() != 3) std::this_thread::yield();
  owner.join();
  EXPECT_EQ(outer.callCount(t), 7);
  EXPECT_EQ(recursive.callCount(t), 7);
  EXPECT_EQ(outer.childCallCount(t), 7);
  EXPECT_GE(outer.inclusiveTime(t), recursive.inclusiveTime(t));
}

// An activation measured when it started counts as running in a dump even while
// instrumentation is switched off, as its stop will charge it in full.
TEST_F(ThreadSlotsTest, RunningValuesFollowHowAnActivationStarted) {
  FunctionInfo& a = Timer("long");
  const int t = PlatformLayer::ThreadId();
  Profiler running(&a, kAll, true, t);
  running.StartTimer(t);
  fake::AdvanceTicks(30000);
  PlatformLayer::InstrumentationOn().store(false);
  double** exclusive = nullptr;
  double** inclusive = nullptr;
  int* calls = nullptr;
  int* childCalls = nullptr;
  const char** counters = nullptr;
  int counterCount = 0;
  const char* names[] = {"long"};
  kov::GetFunctionValues(names, 1, &exclusive, &inclusive, &calls, &childCalls, &counters,
                         &counterCount, t);
  PlatformLayer::InstrumentationOn().store(true);
  EXPECT_EQ(calls[0], 1);
  EXPECT_GE(inclusive[0][0], 30000.0);
  std::free(exclusive[0]);
  std::free(inclusive[0]);
  std::free(exclusive);
  std::free(inclusive);
  std::free(calls);
  std::free(childCalls);
  std::free(counters);
  running.StopTimer(t);
}

// A run of the coalesced-write cases: the write interval given in milliseconds (read once
// per process, so one interval per case), files in a directory of its own, the clock
// standing still and writing on.
struct WritingRun {
  explicit WritingRun(const char* intervalMs)
      : interval("KOV_WRITE_INTERVAL_MS", intervalMs),
        profileDir("PROFILEDIR", dir.path().c_str()) {
    kovtest::QuietClock(1000);
    FunctionInfo::WritingAllowed().store(true);
  }
  std::string File(int t) const { return dir.File(ProfileName(t)); }

  kovtest::ScopedEnv interval;
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir;
};

// A pool of 8 threads, each ending its outermost activation tasks times, under the write
// interval given in milliseconds (read once per process, so one interval per case).
// Answers how many files were written (waiting for the expected number to be reached);
// every thread's file holds exact counts.
int RunPool(const char* intervalMs, int tasks, int expectedWrites) {
  const WritingRun run(intervalMs);
  constexpr int kThreads = 8;
  FunctionInfo& task = Timer("task");
  const int before = fake::FilesCreated();
  std::vector<int> ids(kThreads, -1);
  std::vector<std::thread> pool;
  for (int w = 0; w < kThreads; ++w) {
    pool.emplace_back([&, w] {
      ids[w] = PlatformLayer::ThreadId();
      for (int k = 0; k < tasks; ++k) Profiler outermost(&task, kAll, false, ids[w]);
    });
  }
  for (auto& thread : pool) thread.join();
  // The write at a thread's end runs as the OS ends the thread, which may be told to a
  // joining thread a moment earlier: wait for the writes, up to ten seconds.
  for (int i = 0; i < 1000 && fake::FilesCreated() - before < expectedWrites; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int w = 0; w < kThreads; ++w) {
    const std::string text = kovtest::ReadFile(run.File(ids[w]));
    EXPECT_NE(text.find("\"task  \" " + std::to_string(tasks) + " 0 "), std::string::npos) << text;
  }
  return fake::FilesCreated() - before;
}

// The clock stands still, so after the first write every end falls within the interval:
// one write at once, one more as the thread ends.
TEST(CoalescedWrites, PoolThreadsWriteAtOnceThenAtTheirEnd) {
  EXPECT_EQ(RunPool("100", 10000, 2 * 8), 2 * 8);
}

TEST(CoalescedWrites, IntervalZeroWritesAtEveryOutermostEnd) {
  EXPECT_EQ(RunPool("0", 200, 200 * 8), 200 * 8);
}

// What the other thread of DueWriteMeetingAnotherStaysPending does inside the main
// thread's due write: its own due end, which must not wait for that write.
std::atomic<bool> otherMayEnd{false};
std::atomic<bool> otherEnded{false};
std::atomic<bool> otherEndedDuringWrite{false};

void LetTheOtherThreadEnd() {
  otherMayEnd = true;
  for (int i = 0; i < 500 && !otherEnded; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  otherEndedDuringWrite = otherEnded.load();
}

// A due write that finds another thread's due write under way stays pending instead of
// queueing behind it, and is written at the next flush.
TEST(CoalescedWrites, DueWriteMeetingAnotherStaysPending) {
  const WritingRun run("100");
  FunctionInfo& task = Timer("task");
  const int t = PlatformLayer::ThreadId();
  std::atomic<int> other{-1};
  std::atomic<bool> finish{false};
  std::thread worker([&] {
    const int id = PlatformLayer::ThreadId();
    { Profiler first(&task, kAll, false, id); }  // its first end writes at once
    other = id;
    while (!otherMayEnd) std::this_thread::yield();
    { Profiler due(&task, kAll, false, id); }
    otherEnded = true;
    while (!finish) std::this_thread::yield();
  });
  { Profiler first(&task, kAll, false, t); }
  while (other < 0) std::this_thread::yield();
  fake::AdvanceTicks(200000);  // both threads' last writes are 200 ms old
  fake::OnNextFileCreate(&LetTheOtherThreadEnd);
  { Profiler due(&task, kAll, false, t); }
  EXPECT_TRUE(otherEndedDuringWrite);
  const std::string path = run.File(other);
  EXPECT_NE(kovtest::ReadFile(path).find("\"task  \" 1 0 "), std::string::npos);
  EXPECT_EQ(kov::FlushProfileFiles(), 1);
  EXPECT_NE(kovtest::ReadFile(path).find("\"task  \" 2 0 "), std::string::npos);
  finish = true;
  worker.join();
}

// A write that takes 50 ms (the clock moves on while the file is made) puts the thread's
// next due write a second later, twenty times as long, instead of 100 ms later.
void TakeFiftyMilliseconds() { fake::AdvanceTicks(50000); }

TEST(CoalescedWrites, AFileSlowToWriteWaitsTwentyTimesItsWriting) {
  const WritingRun run("100");
  FunctionInfo& task = Timer("task");
  const int t = PlatformLayer::ThreadId();
  const int before = fake::FilesCreated();
  fake::OnNextFileCreate(&TakeFiftyMilliseconds);
  { Profiler first(&task, kAll, false, t); }  // written at once
  fake::AdvanceTicks(200000);                 // 250 ms after the first write began
  { Profiler early(&task, kAll, false, t); }
  EXPECT_EQ(fake::FilesCreated() - before, 1) << "a write 250 ms after one that took 50 ms";
  fake::AdvanceTicks(760000);  // 1010 ms after
  { Profiler due(&task, kAll, false, t); }
  EXPECT_EQ(fake::FilesCreated() - before, 2);
  EXPECT_NE(kovtest::ReadFile(run.File(t)).find("\"task  \" 3 0 "), std::string::npos);
}

// Due writes into a missing directory: each failure doubles the wait before the next try
// (100 ms, then 200, 400, 800), so 16 ends 100 ms apart try 4 times, not 16; once the
// directory exists, the next due end writes, and the waits are 100 ms again.
TEST(CoalescedWrites, FailingWritesWaitTwiceAsLongEachTime) {
  const WritingRun run("100");
  const std::string missing = run.dir.File("later");
  kovtest::ScopedEnv profileDir("PROFILEDIR", missing.c_str());
  FunctionInfo& task = Timer("task");
  const int t = PlatformLayer::ThreadId();
  const int before = fake::FilesCreated();
  ::testing::internal::CaptureStderr();
  for (int k = 0; k < 16; ++k) {
    { Profiler end(&task, kAll, false, t); }
    fake::AdvanceTicks(100000);
  }
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake::FilesCreated() - before, 4);
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 4) << reported;
  std::filesystem::create_directory(missing);
  fake::AdvanceTicks(1400000);  // 3 s after the first try, 1.6 s after the last
  { Profiler due(&task, kAll, false, t); }
  EXPECT_EQ(fake::FilesCreated() - before, 5);
  EXPECT_NE(kovtest::ReadFile(missing + "/" + ProfileName(t)).find("\"task  \" 17 0 "),
            std::string::npos);
  fake::AdvanceTicks(100000);
  { Profiler next(&task, kAll, false, t); }
  EXPECT_EQ(fake::FilesCreated() - before, 6);
}

// A write that failed stays due: a flush tries it again, and answers 0 while it still
// fails, 1 once the file is written (not 1 for a file that was never written).
TEST(CoalescedWrites, AFailedWriteIsTriedAgainByTheNextFlush) {
  const WritingRun run("100");
  const std::string missing = run.dir.File("made late");
  kovtest::ScopedEnv profileDir("PROFILEDIR", missing.c_str());
  FunctionInfo& task = Timer("task");
  const int t = PlatformLayer::ThreadId();
  ::testing::internal::CaptureStderr();
  { Profiler first(&task, kAll, false, t); }  // its first end writes at once, and fails
  EXPECT_EQ(kov::FlushProfileFiles(), 0);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 2) << reported;
  std::filesystem::create_directory(missing);
  EXPECT_EQ(kov::FlushProfileFiles(), 1);
  EXPECT_NE(kovtest::ReadFile(missing + "/" + ProfileName(t)).find("\"task  \" 1 0 "),
            std::string::npos);
  EXPECT_EQ(kov::FlushProfileFiles(), 1);  // nothing left to write
}

// A program that reads errno after a call of its own that failed reads its own value, though
// a timer stopped in between wrote the thread's file or failed to, on both interfaces.
TEST(CoalescedWrites, AStopThatWritesLeavesTheProgramsErrnoAlone) {
  const WritingRun run("0");  // every outermost end writes
  FunctionInfo& task = Timer("task");
  KovTimer* cTask = prof_create_timer("c task", " ", kAll, "G");
  const int t = PlatformLayer::ThreadId();
  const std::string missing = run.dir.File("missing");
  struct Case {
    const char* label;
    bool directoryExists;
    bool fromC;
  };
  const Case cases[] = {{"C++, written", true, false},
                        {"C++, not written", false, false},
                        {"C, written", true, true},
                        {"C, not written", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kovtest::ScopedEnv profileDir("PROFILEDIR",
                                  c.directoryExists ? run.dir.path().c_str() : missing.c_str());
    const int before = fake::FilesCreated();
    ::testing::internal::CaptureStderr();
    if (c.fromC) prof_start_timer(cTask);
    errno = ENOTTY;  // what the program's own failed call left
    if (c.fromC) {
      prof_stop_timer(cTask);
    } else {
      Profiler outermost(&task, kAll, false, t);
      errno = ENOTTY;
    }
    EXPECT_EQ(errno, ENOTTY);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake::FilesCreated() - before, 1);
    EXPECT_EQ(reported.empty(), c.directoryExists) << reported;
  }
}

// A thread that renames itself between its last two ends, the last one within the interval,
// leaves the name it ended with beside the file its end writes.
TEST(CoalescedWrites, TheFileWrittenAtAThreadsEndCarriesItsLastName) {
  const WritingRun run("100");
  FunctionInfo& task = Timer("task");
  std::atomic<int> id{-1};
  std::thread worker([&] {
    id = PlatformLayer::ThreadId();
    fake::SetOsThreadName("first");
    { Profiler first(&task, kAll, false, id); }  // written at once
    fake::SetOsThreadName("second");
    { Profiler due(&task, kAll, false, id); }  // pending until the thread ends
  });
  worker.join();
  const std::string suffix = ProfileName(id).substr(std::string("profile").size());
  EXPECT_NE(kovtest::ReadFile(run.File(id)).find("\"task  \" 2 0 "), std::string::npos);
  EXPECT_EQ(kovtest::ReadFile(run.dir.File("threadname" + suffix)), "second\n");
}

#ifdef _WIN32
// A fiber that makes its thread's first call of the library, times a job and hands back.
struct FiberRun {
  void* back;
  FunctionInfo* job;
  std::atomic<int>* id;
};
VOID CALLBACK TimeJobInFiber(LPVOID argument) {
  auto* run = static_cast<FiberRun*>(argument);
  *run->id = PlatformLayer::ThreadId();
  { Profiler job(run->job, kAll, false, *run->id); }
  SwitchToFiber(run->back);
}

// Windows reports the deletion of a fiber as it reports a thread's end: a thread whose first
// call came from a fiber it deletes later is not taken as ended then (its running timer
// counts on), and its real end still writes its file.
TEST(CoalescedWrites, DeletingAFiberIsNotTheEndOfItsThread) {
  const WritingRun run("100");
  FunctionInfo& job = Timer("job");
  FunctionInfo& outer = Timer("main");
  std::atomic<int> id{-1};
  bool endedAtTheDeletion = true;
  std::thread worker([&] {
    FiberRun fiberRun{ConvertThreadToFiber(nullptr), &job, &id};
    void* fiber = CreateFiber(0, &TimeJobInFiber, &fiberRun);
    SwitchToFiber(fiber);
    {
      Profiler running(&outer, kAll, true, id);
      running.StartTimer(id);
      DeleteFiber(fiber);
      endedAtTheDeletion = kov::detail::ExistingState(id)->endedRunning;
      fake::AdvanceTicks(300);
    }  // within the interval of the job's write: pending until the thread ends
    ConvertFiberToThread();
  });
  worker.join();
  EXPECT_FALSE(endedAtTheDeletion);
  EXPECT_NE(kovtest::ReadFile(run.File(id)).find("\"main  \" 1 0 300 300 "), std::string::npos)
      << kovtest::ReadFile(run.File(id));
}
#endif

// Stopping every activation at once (prof_exit's way) writes what is pending.
TEST(CoalescedWrites, StopAllTimersWritesThePendingFile) {
  const WritingRun run("100");
  FunctionInfo& task = Timer("task");
  const int t = PlatformLayer::ThreadId();
  for (int k = 0; k < 5; ++k) Profiler outermost(&task, kAll, false, t);  // 1 written, 4 pending
  Profiler last(&task, kAll, true, t);
  last.StartTimer(t);
  Profiler::StopAllTimers("done", t);
  const std::string text = kovtest::ReadFile(run.File(t));
  EXPECT_NE(text.find("\"task  \" 6 0 "), std::string::npos) << text;
}

// What the exit write lets a worker do from inside its first file: end an activation, and
// wait (for at most 5 s) until the worker has asked for its file to be written.
std::atomic<int> exitPhase{0};
std::atomic<kov::detail::ThreadState*> endingWorker{nullptr};
void LetTheWorkerEndDuringTheExitWrite() {
  exitPhase = 1;
  for (int i = 0; i < 500 && !endingWorker.load()->writePending.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A worker whose activation ends while the exit write runs, and which asks for its file then,
// leaves that write to the exit write: its file holds the last call, and no file is made
// after the exit write (a late write would be filling a stream while the C library ends
// them all, and would write a file without the timers destroyed by then).
TEST(ExitPath, AWriteAskedForDuringTheExitWriteIsLeftToIt) {
  const WritingRun run("0");  // every end writes at once
  FunctionInfo& task = Timer("task");
  const int t = PlatformLayer::ThreadId();
  Profiler running(&task, kAll, true, t);  // the exit write has the main slot's file to make
  running.StartTimer(t);
  std::atomic<int> worker{-1};
  std::thread thread([&] {
    const int id = PlatformLayer::ThreadId();
    { Profiler first(&task, kAll, false, id); }  // written at once
    endingWorker = kov::detail::ExistingState(id);
    worker = id;
    while (exitPhase.load() == 0) std::this_thread::yield();
    { Profiler last(&task, kAll, false, id); }
  });
  while (worker.load() < 0) std::this_thread::yield();
  ASSERT_GT(worker.load(), t);  // the exit write takes the main slot first
  fake::OnNextFileCreate(&LetTheWorkerEndDuringTheExitWrite);
  delete new FunctionInfo("destroyed", " ", kAll, "G", false, t);  // the process's exit
  const int afterExit = fake::FilesCreated();
  thread.join();
  EXPECT_EQ(fake::FilesCreated(), afterExit);
  const std::string text = kovtest::ReadFile(run.File(worker));
  EXPECT_NE(text.find("\"task  \" 2 0 "), std::string::npos) << text;
}

// A thread that ends inside a timer (ExitThread or _endthreadex from a timed routine, a C
// timer left running at its return) has the activation end with it: its file is written at
// its end, and the exit write counts the activation until then, not until the exit.
TEST(ExitPath, AThreadEndingInsideATimerIsChargedUntilItsEnd) {
  const WritingRun run("100");
  FunctionInfo& task = Timer("task");
  const int t = PlatformLayer::ThreadId();
  int worker = -1;
  std::thread([&] {
    worker = PlatformLayer::ThreadId();
    auto* left = new Profiler(&task, kAll, true, worker);  // never stopped, never destroyed
    left->StartTimer(worker);
    fake::AdvanceTicks(300);
  }).join();
  const std::string atEnd = kovtest::ReadFile(run.File(worker));
  EXPECT_NE(atEnd.find("\"task  \" 1 0 300 300 "), std::string::npos) << atEnd;
  fake::AdvanceTicks(1000000);
  delete new FunctionInfo("destroyed", " ", kAll, "G", false, t);  // the process's exit
  const std::string atExit = kovtest::ReadFile(run.File(worker));
  EXPECT_NE(atExit.find("\"task  \" 1 0 300 300 "), std::string::npos) << atExit;
}

// exit() from three levels deep, in main and in a worker: both files are written with the
// calls made and the time still running.
void Deep(FunctionInfo& a, FunctionInfo& b, FunctionInfo& c, bool exitHere) {
  Profiler one(&a, kAll, false, PlatformLayer::ThreadId());
  Profiler two(&b, kAll, false, PlatformLayer::ThreadId());
  Profiler three(&c, kAll, false, PlatformLayer::ThreadId());
  fake::AdvanceTicks(500);
  if (exitHere) std::exit(0);
}

// An exit handler the program registers before its first timer runs before the exit write:
// the timer it runs is in the file.
void TimeAtExit() { Profiler cleanup(&Timer("cleanup"), kAll, false, PlatformLayer::ThreadId()); }

TEST(ExitPath, AnExitHandlerRegisteredBeforeTheFirstTimerIsMeasured) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "kov-thread-slots-early-handler").string();
  std::filesystem::create_directories(path);
  std::filesystem::remove(std::filesystem::path(path) / "profile.-1.0.0");
  kovtest::ScopedEnv profileDir("PROFILEDIR", path.c_str());
  EXPECT_EXIT(
      {
        std::atexit(&TimeAtExit);
        kovtest::QuietClock(1000);
        FunctionInfo::WritingAllowed().store(true);
        Profiler run(&Timer("run"), kAll, true, PlatformLayer::ThreadId());
        run.StartTimer(PlatformLayer::ThreadId());
        std::exit(0);  // run still runs: cleanup is its child, and the exit write counts both
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = kovtest::ReadFile(path + "/profile.-1.0.0");
  EXPECT_NE(text.find("\"run  \" 1 1 "), std::string::npos) << text;
  EXPECT_NE(text.find("\"cleanup  \" 1 0 "), std::string::npos) << text;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

TEST(ExitPath, ExitFromDeepInsideTimersKeepsEveryThreadsFile) {
  // A directory of a fixed name: where death tests start a new process (Windows) the child
  // runs this body again and must write where the parent looks.
  const std::string path =
      (std::filesystem::temp_directory_path() / "kov-thread-slots-exit-path").string();
  std::filesystem::create_directories(path);
  for (const char* name : {"profile.-1.0.0", "profile.-1.0.1"}) {
    std::filesystem::remove(std::filesystem::path(path) / name);
  }
  kovtest::ScopedEnv profileDir("PROFILEDIR", path.c_str());
  EXPECT_EXIT(
      {
        kovtest::QuietClock(1000);
        FunctionInfo::WritingAllowed().store(true);
        FunctionInfo& a = Timer("level 1");
        FunctionInfo& b = Timer("level 2");
        FunctionInfo& c = Timer("level 3");
        std::atomic<bool> deep{false};
        std::thread worker([&] {
          Profiler one(&a, kAll, false, PlatformLayer::ThreadId());
          Profiler two(&b, kAll, false, PlatformLayer::ThreadId());
          Profiler three(&c, kAll, false, PlatformLayer::ThreadId());
          deep = true;
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        worker.detach();
        while (!deep.load()) std::this_thread::yield();
        Deep(a, b, c, true);
      },
      ::testing::ExitedWithCode(0), "");
  for (int t : {0, 1}) {
    const std::string text = kovtest::ReadFile(path + "/profile.-1.0." + std::to_string(t));
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("\"level 1  \" 1 1 "), std::string::npos);
    EXPECT_NE(text.find("\"level 3  \" 1 0 "), std::string::npos);
  }
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace
