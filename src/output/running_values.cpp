#include "output/running_values.h"

#include "core/timer_stack.h"
#include "kov/profiler.h"

namespace kov {
namespace detail {

RunningValues::RunningValues(int t, double now) : t_(t) {
  for (const Profiler* a = Profiler::CurrentProfiler(t); a != nullptr; a = a->ParentProfiler) {
    // A stop charges only a measured activation with a timer and a start time (one that
    // was measured when it started); the others would only be popped.
    if (!Measured(a->group) || a->functionInfo == nullptr || !a->measuredAtStart) continue;
    const double elapsed = now - a->startedAt;
    Adjustment& own = Find(a->functionInfo);
    own.exclusive += elapsed;
    if (a->addsInclusive) own.inclusive += elapsed;
    if (a->ParentProfiler != nullptr && a->ParentProfiler->functionInfo != nullptr) {
      Find(a->ParentProfiler->functionInfo).exclusive -= elapsed;
    }
  }
}

RunningValues::Adjustment& RunningValues::Find(const FunctionInfo* info) {
  for (Adjustment& adjustment : adjustments_) {
    if (adjustment.info == info) return adjustment;
  }
  adjustments_.push_back(Adjustment{info, 0.0, 0.0});
  return adjustments_.back();
}

TimerValues RunningValues::For(const FunctionInfo& info) const {
  TimerValues values = StoredValues(info, t_);
  for (const Adjustment& adjustment : adjustments_) {
    if (adjustment.info != &info) continue;
    values.exclusive += adjustment.exclusive;
    values.inclusive += adjustment.inclusive;
  }
  return values;
}

}  // namespace detail
}  // namespace kov
