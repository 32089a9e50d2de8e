// Helpers for tests that time activations over the fake clock: a quiet starting state and
// a timer slot's four values as one comparable record.
#ifndef KOV_TESTS_SUPPORT_TIMER_FIXTURES_H_
#define KOV_TESTS_SUPPORT_TIMER_FIXTURES_H_

#include <atomic>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "test_support.h"

namespace kovtest {

// A timer's calls, child calls, exclusive and inclusive time on one slot.
struct SlotValues {
  int calls;
  int childCalls;
  double exclusive;
  double inclusive;
  bool operator==(const SlotValues& o) const {
    return calls == o.calls && childCalls == o.childCalls && exclusive == o.exclusive &&
           inclusive == o.inclusive;
  }
};

inline std::ostream& operator<<(std::ostream& out, const SlotValues& v) {
  return out << "{" << v.calls << ", " << v.childCalls << ", " << v.exclusive << ", " << v.inclusive
             << "}";
}

inline SlotValues ReadSlot(const kov::FunctionInfo& info, int t) {
  return SlotValues{info.callCount(t), info.childCallCount(t), info.exclusiveTime(t),
                    info.inclusiveTime(t)};
}

// A timer of type " " in every group, labelled "G", that lives until the process ends
// (destroying a timer would end profile writing).
inline kov::FunctionInfo& LastingTimer(const char* name) {
  return *new kov::FunctionInfo(name, " ", 0xffffffffu, "G", false, 0);
}

// The state these tests start from, in a fresh process: the thread registry set up (the
// main thread keeps id 0), no profile files written by outermost stops, a clock at
// startTicks that moves only when the test moves it, and the clock's first reading (with
// its announcement line) already taken.
inline void QuietClock(std::int64_t startTicks) {
  kov::PlatformLayer::ThreadId();
  kov::FunctionInfo::WritingAllowed().store(false);
  fake::SetAutoAdvance(0);
  fake::SetTicks(startTicks);
  StartCapturingStdout();
  kov::PlatformLayer::CurrentTime(0);
  StopCapturingStdout();
}

// Runs body(index, threadId) on n new threads, each registered first; the bodies start
// together, once every thread has its id, and the call returns when all have ended.
template <typename Body>
void RunRegisteredThreadsTogether(int n, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      kov::PlatformLayer::RegisterThread();
      const int t = kov::PlatformLayer::ThreadId();
      ++ready;
      while (ready.load() < n) std::this_thread::yield();
      body(i, t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace kovtest

#endif  // KOV_TESTS_SUPPORT_TIMER_FIXTURES_H_
