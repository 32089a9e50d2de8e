// Internal state of the timing core shared by the timer stack, the switches, the resets
// and node renumbering.
#ifndef KOV_SRC_CORE_TIMER_STACK_H_
#define KOV_SRC_CORE_TIMER_STACK_H_

#include <atomic>
#include <cstdint>

#include "kov/profile_group.h"
#include "kov/profiler.h"

namespace kov {
namespace detail {

// The top of one slot's timer stack, on a cache line of its own.
struct alignas(64) SlotStack {
  std::atomic<Profiler*> top{nullptr};
  // The renumbering this slot's running activations have been restarted for.
  std::atomic<std::uint32_t> seenRestart{0};
};

extern SlotStack slotStacks[MaxThreads];
extern std::atomic<ProfileGroup> groupMask;
extern std::atomic<bool> instrumentationOn;

// Node renumbering zeroes every slot and then publishes a new restart number together with
// the restart time. Each slot's own thread restarts its running activations when it next
// starts or stops a timer, so no thread ever walks another thread's timer stack.
extern std::atomic<std::uint32_t> restartNumber;
extern std::atomic<double> restartTime;

// Restarts slot t's running activations at the published restart time.
void CatchUpRestart(int t);

// Counts slot t's running activations again: one call for each, one child call for the
// timer of each activation that encloses another. With restartAt, each also restarts then.
void RecountRunningActivations(int t, const double* restartAt);

inline bool Measured(ProfileGroup group) {
  return (group & groupMask.load(std::memory_order_relaxed)) != 0 &&
         instrumentationOn.load(std::memory_order_relaxed);
}

// Zeroes a slot's counts and times; its on-stack mark stays as it is.
inline void ZeroCountsAndTimes(TimerSlot& slot) {
  slot.callCount.store(0, std::memory_order_relaxed);
  slot.childCallCount.store(0, std::memory_order_relaxed);
  slot.exclusiveTime.store(0.0, std::memory_order_relaxed);
  slot.inclusiveTime.store(0.0, std::memory_order_relaxed);
}

template <typename T, typename U>
inline void AddRelaxed(std::atomic<T>& value, U amount) {
  value.store(value.load(std::memory_order_relaxed) + static_cast<T>(amount),
              std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_CORE_TIMER_STACK_H_
