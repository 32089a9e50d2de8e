// Internal state of the timing core shared by the timer stack, the switches, the resets
// and node renumbering.
#ifndef KOV_SRC_CORE_TIMER_STACK_H_
#define KOV_SRC_CORE_TIMER_STACK_H_

#include <atomic>
#include <cstdint>
#include <limits>

#include "core/thread_state.h"
#include "kov/profile_group.h"
#include "kov/profiler.h"

namespace kov {
namespace detail {

extern std::atomic<ProfileGroup> groupMask;
extern std::atomic<bool> instrumentationOn;
// Node renumbering zeroes every slot and then publishes a new restart number together with
// the restart time. Each slot's own thread restarts its running activations when it next
// starts or stops a timer, so no thread ever walks another thread's timer stack.
//
// The epoch holds the restart number in its upper bits and, in its lowest, whether new
// activations keep call paths (set from KOV_CALLPATH or SetCallPaths). A slot keeps the
// restart number it last caught up with, lowest bit clear, so the common start and stop
// compare one word: equal only with no restart pending and call paths off.
extern std::atomic<std::uint32_t> timingEpoch;
extern std::atomic<double> restartTime;
constexpr std::uint32_t kCallPathsBit = 1u;
constexpr std::uint32_t kRestartStep = 2u;
// Set in a slot's restart number by another thread that reset the slot's values: the
// slot's own thread catches up at its next start or stop as for a restart (the epoch never
// reaches this bit).
constexpr std::uint32_t kResetBit = 0x80000000u;

KOV_TIMING_INLINE bool CallPathsOn() {
  return (timingEpoch.load(std::memory_order_relaxed) & kCallPathsBit) != 0;
}

inline void SetCallPathsOn(bool on) {
  if (on) {
    timingEpoch.fetch_or(kCallPathsBit, std::memory_order_relaxed);
  } else {
    timingEpoch.fetch_and(~kCallPathsBit, std::memory_order_relaxed);
  }
}

// The calling thread's id, in *t, and its slot's state, null when the slot has none yet;
// the state is kept beside the id for the timing path's next questions.
ThreadState* FindCallingState(int* t);

// Catches slot s up with what other threads did to its values: a renumbering (its running
// activations restart at the published restart time) or a reset (they count again). Both
// zeroed the values while this thread may have been writing back ones it read before, so
// they are zeroed again first.
// Requires: the caller is the slot's own thread.
void CatchUpRestart(ThreadState& s);

// Whether a renumbering has been published that the slot has not restarted for yet.
KOV_TIMING_INLINE bool RestartPending(const ThreadState& s) {
  return ((s.seenRestart.load(std::memory_order_relaxed) ^
           timingEpoch.load(std::memory_order_acquire)) &
          ~kCallPathsBit) != 0;
}

// Whether the slot is caught up with every restart while call paths are off: the common
// start and stop test this one comparison.
KOV_TIMING_INLINE bool CaughtUp(const ThreadState& s) {
  return s.seenRestart.load(std::memory_order_relaxed) ==
         timingEpoch.load(std::memory_order_acquire);
}

// The bits in which the slot's restart number and the epoch differ: none when the slot is
// caught up with every restart and call paths are off, kCallPathsBit alone when it is
// caught up and call paths are on.
KOV_TIMING_INLINE std::uint32_t EpochDifference(const ThreadState& s) {
  return s.seenRestart.load(std::memory_order_relaxed) ^
         timingEpoch.load(std::memory_order_acquire);
}

// Counts slot s's running activations again: one call for each, one child call for the
// timer of each activation that encloses another. With restartAt, each also restarts then.
// Requires: the caller is the slot's own thread.
void RecountRunningActivations(ThreadState& s, const double* restartAt);

KOV_TIMING_INLINE bool Measured(ProfileGroup group) {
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

// Zeroes every timer's counts and times on the slot, and its call paths' values; the
// on-stack marks and the call-path nodes themselves stay.
inline void ZeroSlotValues(ThreadState& s) {
  s.timers.ForEach([](TimerSlot& slot) { ZeroCountsAndTimes(slot); });
  s.callPaths.ZeroValues();
}

template <typename T, typename U>
KOV_TIMING_INLINE void AddRelaxed(std::atomic<T>& value, U amount) {
  value.store(value.load(std::memory_order_relaxed) + static_cast<T>(amount),
              std::memory_order_relaxed);
}

// Counts one more call: a count stays at the largest value a profile file holds (a routine
// called 2^31 times on one thread) instead of running over into negative numbers.
KOV_TIMING_INLINE void CountOne(std::atomic<std::int32_t>& count) {
  const std::int32_t now = count.load(std::memory_order_relaxed);
  std::int32_t next;
#if defined(__GNUC__)
  // An add and a branch on overflow that is never taken before 2^31 calls.
  if (__builtin_add_overflow(now, 1, &next)) next = std::numeric_limits<std::int32_t>::max();
#else
  next = now < std::numeric_limits<std::int32_t>::max() ? now + 1 : now;
#endif
  count.store(next, std::memory_order_relaxed);
}

// The values of info on slot s, made when the slot first runs the timer; null when they
// cannot be stored (out of memory, or more timers than the table holds).
KOV_TIMING_INLINE TimerSlot* SlotOf(ThreadState& s, const FunctionInfo& info) {
  return s.timers.Get(info.index());
}

// The values of info on slot s as SlotOf, and in *mark its on-stack mark.
KOV_TIMING_INLINE TimerSlot* SlotOf(ThreadState& s, const FunctionInfo& info, OnStackMark** mark) {
  return s.timers.Get(info.index(), mark);
}

// Whether info is a timer destroyed since it was registered. A slot's records may still
// name it as running (an activation of a timer destroyed mid-run), so readers of the records
// test this before they reach into the timer.
// Requires: the database lock is held.
bool IsRetired(const FunctionInfo* info);

// What the rest of the library may know of an activation's private bookkeeping.
struct ProfilerAccess {
  static std::uint32_t Depth(const Profiler& p) { return p.depth_; }
  // Where an activation came from: a C++ scope or object, a C start from the heap, or a
  // C start on spare i of its slot.
  static constexpr std::uint8_t kFromCpp = 0;
  static constexpr std::uint8_t kFromHeap = 1;
  static constexpr std::uint8_t kFromSpare = 2;  // + the spare's index
  static std::uint8_t Origin(const Profiler& p) { return p.origin_; }
  static void SetOrigin(Profiler& p, std::uint8_t origin) { p.origin_ = origin; }
  static Profiler* Spare(ThreadState& s, std::uint32_t i) { return &s.cActivations[i].activation; }
  // A spare that stands for a C start skipped while its timer's group was off: never on the
  // timer stack, it keeps the timer and the stack depth of the skip, so that the start's
  // stop is told for what it is even when the group is on by then.
  static constexpr int kSkippedStart = -3;
  static void MarkSkipped(Profiler& p, FunctionInfo* info, std::uint32_t depth) {
    Renew(p, info, nullptr);
    p.slotThread_ = kSkippedStart;
    p.depth_ = depth;
  }
  static bool IsSkipped(const Profiler& p) { return p.slotThread_ == kSkippedStart; }
  // Makes p a never started activation of info with explicitStart set, whose parent is
  // top: as the constructor makes it, save for the fields every start sets.
  static void Renew(Profiler& p, FunctionInfo* info, Profiler* top) {
    p.startedAt = 0.0;
    p.functionInfo = info;
    p.ParentProfiler = top;
    p.group = info->group();
    p.addsInclusive = false;
    p.measuredAtStart = false;
    p.slot_ = nullptr;
    p.mark_ = nullptr;
    p.slotThread_ = NoSlot;
    p.depth_ = 0;
    p.ownsNode_ = false;
  }
};

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_CORE_TIMER_STACK_H_
