// Tests of kov::auto's hooks over the real library: one timer per function however many
// threads enter it first together, the group the program chose, the files kept when the
// program exits from below main, and (ELF systems) how addresses are named.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "auto/function_names.h"
#include "auto_targets.h"
#include "kov/auto.h"
#include "kov/prof.h"

namespace {

// The name kov::auto gives the function's timer (an offset where symbols are not at hand).
template <typename... Arguments>
std::string TimerName(void (*function)(Arguments...)) {
  return kov::detail::NameFunction(reinterpret_cast<const void*>(function)).name;
}

// How many registered timers carry this name.
int TimersNamed(const std::string& name) {
  const char** names = nullptr;
  int count = 0;
  prof_timer_names(&names, &count);
  int found = 0;
  for (int i = 0; i < count; ++i) found += name == names[i];
  std::free(names);
  return found;
}

struct Counts {
  int calls;
  int childCalls;
  bool operator==(const Counts& other) const {
    return calls == other.calls && childCalls == other.childCalls;
  }
};
std::ostream& operator<<(std::ostream& out, const Counts& counts) {
  return out << counts.calls << " calls, " << counts.childCalls << " child calls";
}

// The calling thread's call and child-call counts of the named timer.
Counts CountsOf(const std::string& name) {
  double** exclusive = nullptr;
  double** inclusive = nullptr;
  int* calls = nullptr;
  int* childCalls = nullptr;
  const char** counters = nullptr;
  int counterCount = 0;
  const char* names[] = {name.c_str()};
  prof_get_timer_values(names, 1, &exclusive, &inclusive, &calls, &childCalls, &counters,
                        &counterCount);
  const Counts result{calls != nullptr ? calls[0] : -1, childCalls != nullptr ? childCalls[0] : -1};
  if (exclusive != nullptr) std::free(exclusive[0]);
  if (inclusive != nullptr) std::free(inclusive[0]);
  std::free(exclusive);
  std::free(inclusive);
  std::free(calls);
  std::free(childCalls);
  std::free(counters);
  return result;
}

int CallsOf(const std::string& name) { return CountsOf(name).calls; }

// Keeps an activation running on the main thread, so that the targets are nested calls
// and no profile file is written at each of their ends.
class AutoHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    prof_set_node(0);
    static KovTimer* outer = prof_create_timer("auto test outer", " ", 0xffffffffu, "KOV_DEFAULT");
    outerTimer = outer;
    prof_start_timer(outerTimer);
  }
  void TearDown() override { prof_stop_timer(outerTimer); }
  KovTimer* outerTimer = nullptr;
};

TEST_F(AutoHooks, ThreadsEnteringAFunctionFirstTogetherShareOneTimer) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 100;
  std::atomic<int> ready{0};
  std::atomic<int> wrongCounts{0};
  const std::string race = TimerName(&RaceTarget);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      prof_start_timer(outerTimer);  // one file per thread, at its end
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int c = 0; c < kCalls; ++c) RaceTarget();
      if (CallsOf(race) != kCalls) wrongCounts.fetch_add(1);
      prof_stop_timer(outerTimer);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(TimersNamed(race), 1);
  EXPECT_EQ(wrongCounts.load(), 0) << "threads whose own count is not " << kCalls;
}

TEST_F(AutoHooks, TimersGoToTheGroupChosenBeforeTheirFirstEntry) {
  DefaultTarget();  // created in KOV_DEFAULT
  const KovGroup chosen = prof_group_for_name("AUTO_TEST");
  prof_auto_set_group(chosen, "AUTO_TEST");
  GroupedTarget();  // created in AUTO_TEST, measured
  prof_auto_set_group(0xffffffffu, "KOV_DEFAULT");
  prof_disable_group(chosen);
  GroupedTarget();  // not measured
  DefaultTarget();  // measured: its group has other bits
  prof_enable_group(chosen);
  EXPECT_EQ(CallsOf(TimerName(&GroupedTarget)), 1);
  EXPECT_EQ(CallsOf(TimerName(&DefaultTarget)), 2);
}

// A longjmp past two timed functions ends their activations at the next hook: the calls
// after it nest where the program runs, and nothing is reported as an overlap.
TEST_F(AutoHooks, FunctionsLeftByLongjmpEndWhereTheProgramGoesOn) {
  constexpr int kCalls = 100;  // the even ones jump back from JumpLeaf, past JumpMiddle's Touch
  const std::string leaf = TimerName(&JumpLeaf);
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < kCalls; ++i) JumpGuard(i);
  const Counts leafAfterLoop = CountsOf(leaf);
  DefaultTarget();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(CountsOf(TimerName(&JumpGuard)), (Counts{kCalls, kCalls}));
  EXPECT_EQ(CountsOf(TimerName(&JumpMiddle)), (Counts{kCalls, kCalls + kCalls / 2}));
  EXPECT_EQ(leafAfterLoop, (Counts{kCalls, kCalls}));  // each calls Touch
  EXPECT_EQ(CountsOf(leaf), leafAfterLoop) << "a later call nested in an abandoned JumpLeaf";
}

// A loop that longjmps back to where it calls a function again enters it at the frame of its
// abandoned activation each time: that activation ends there, so the calls do not nest.
TEST_F(AutoHooks, AFunctionEnteredAgainAtTheFrameItWasLeftAtEndsItsLastCall) {
  constexpr int kPasses = 200;
  ::testing::internal::CaptureStdout();
  LoopThroughLongjmp(kPasses);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(CountsOf(TimerName(&LoopThroughLongjmp)), (Counts{1, kPasses}));
  EXPECT_EQ(CountsOf(TimerName(&JumpBackToTheLoop)), (Counts{kPasses, kPasses}));  // Touch
}

// An exit hook with nothing the hooks started on the thread (its entry came before the
// thread's hooks did) stops nothing: not the program's own innermost timer, and it says
// nothing.
TEST_F(AutoHooks, AnExitWithoutItsEntryStopsNothing) {
  DefaultTarget();  // its timer is made and cached
  const std::string name = TimerName(&DefaultTarget);
  const int before = CallsOf(name);
  ::testing::internal::CaptureStdout();
  __cyg_profile_func_exit(reinterpret_cast<void*>(&DefaultTarget), nullptr);
  EXPECT_EQ(CallsOf(name), before);
  DefaultTarget();
  EXPECT_EQ(CallsOf(name), before + 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // no overlap with the test's timer
}

// With no activation around it: the timed functions are the thread's outermost.
TEST(AutoHooksExit, ExitBelowMainKeepsTheThreadsFile) {
  const char* dir = std::getenv("PROFILEDIR");
  ASSERT_NE(dir, nullptr) << "the test needs PROFILEDIR";
  prof_set_node(0);
  const std::string file = std::string(dir) + "/profile.0.0.0";
  std::remove(file.c_str());
  // exit() from two timed functions deep: both are stopped on the way out, and the outer
  // one, the thread's outermost, writes the file. The death test's child is forked, so it
  // would write under a context of its own: it takes this process's.
  EXPECT_EXIT(
      {
        prof_set_context(0);
        CallLeaveThroughExit();
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(file);
  ASSERT_TRUE(in) << "exit left no " << file;
  std::stringstream text;
  text << in.rdbuf();
  const std::string line = "\"" + TimerName(&CallLeaveThroughExit) + " ";
  const std::size_t at = text.str().find(line);
  ASSERT_NE(at, std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("\" 1 1 ", at), text.str().find('"', at + 1)) << text.str();
}

#ifndef _WIN32
// A thread reads an object's tables to name a function when another forks: the child, which
// does not have that thread, names its own first functions all the same.
TEST(AutoHooksFork, AChildForkedWhileAFunctionIsNamedNamesItsOwn) {
  DefaultTarget();  // kov-auto has been entered: it watches forks from now on
  std::atomic<bool> held{false};
  std::thread naming([&] {
    kov::detail::LockNames();
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kov::detail::UnlockNames();
  });
  while (!held.load()) std::this_thread::yield();
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a lock left held hangs the first entry: the child dies of the alarm
    ForkTarget();
    std::_Exit(CountsOf(TimerName(&ForkTarget)).calls == 1 ? 0 : 1);
  }
  naming.join();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

}  // namespace
