#include "output/running_values.h"

#include <algorithm>

#include "core/thread_state.h"
#include "core/timer_stack.h"

namespace kov {
namespace detail {
namespace {

// A reader that keeps losing the race to a busy owner takes its last copy without the
// check after this many tries.
constexpr int kCopyTries = 64;

// One copy of the records up to the published depth, and the stored values of their timers.
void CopyRecords(const ThreadState& s, std::vector<RunningActivation>* running,
                 std::vector<TimerValues>* stored) {
  running->clear();
  stored->clear();
  // Acquire: a start publishes its activation by the depth, once its record is complete.
  const std::uint32_t depth = std::min(s.depth.load(std::memory_order_acquire), kRecordDepth);
  for (std::uint32_t d = 0; d < depth; ++d) {
    const ActivationRecord& r = s.records[d];
    const FunctionInfo* info = r.info.load(std::memory_order_relaxed);
    if (info != nullptr && IsRetired(info)) info = nullptr;  // destroyed while it ran
    // An activation another thread destroyed runs no more, though its slot's thread has not
    // taken it off yet.
    if (RecordGone(r)) info = nullptr;
    running->push_back(RunningActivation{info, r.startedAt.load(std::memory_order_relaxed),
                                         r.flags.load(std::memory_order_relaxed),
                                         r.node.load(std::memory_order_relaxed)});
    stored->push_back(info != nullptr ? ValuesIn(s.timers.Find(info->index())) : TimerValues{});
  }
}

}  // namespace

void CopyRunning(const ThreadState& s, std::vector<RunningActivation>* running,
                 std::vector<TimerValues>* stored) {
  for (int attempt = 0; attempt < kCopyTries; ++attempt) {
    const std::uint32_t before = s.sequence.load(std::memory_order_acquire);
    if ((before & 1u) != 0) continue;
    CopyRecords(s, running, stored);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s.sequence.load(std::memory_order_relaxed) == before) return;
  }
  // An owner that starts and stops timers without a pause wins nearly every race, and one
  // interrupted inside a change for good (a signal handler that exits) never ends it.
  // Every field is read whole, so an unchecked copy at worst mixes two neighbouring states
  // of the stack (one activation counted as both stopped and running): far nearer the truth
  // than leaving the running activations out.
  CopyRecords(s, running, stored);
}

RunningValues::RunningValues(int t, double now) : t_(t), now_(now) {
  const ThreadState* s = ExistingState(t);
  std::vector<TimerValues> stored;
  if (s == nullptr) return;
  CopyRunning(*s, &running_, &stored);
  for (std::size_t i = 0; i < running_.size(); ++i) {
    if (running_[i].info != nullptr) Find(running_[i].info).stored = stored[i];
  }
  for (std::size_t i = 0; i < running_.size(); ++i) {
    const RunningActivation& a = running_[i];
    // Only an activation measured when it started has a start time; its stop charges it
    // whatever the switches say now.
    if ((a.flags & kRecordMeasured) == 0 || a.info == nullptr) continue;
    const double elapsed = ElapsedAt(a, now);
    Adjustment& own = Find(a.info);
    own.exclusive += elapsed;
    if ((a.flags & kRecordAddsInclusive) != 0) own.inclusive += elapsed;
    if (i > 0 && running_[i - 1].info != nullptr) Find(running_[i - 1].info).exclusive -= elapsed;
  }
}

RunningValues::Adjustment& RunningValues::Find(const FunctionInfo* info) {
  for (Adjustment& adjustment : adjustments_) {
    if (adjustment.info == info) return adjustment;
  }
  adjustments_.push_back(Adjustment{info, TimerValues{}, 0.0, 0.0});
  return adjustments_.back();
}

TimerValues RunningValues::For(const FunctionInfo& info) const {
  for (const Adjustment& adjustment : adjustments_) {
    if (adjustment.info != &info) continue;
    TimerValues values = adjustment.stored;
    values.exclusive += adjustment.exclusive;
    values.inclusive += adjustment.inclusive;
    return values;
  }
  return StoredValues(info, t_);
}

}  // namespace detail
}  // namespace kov
