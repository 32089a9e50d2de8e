// The values of a thread's timers as they would read if every running activation of the
// thread stopped now.
#ifndef KOV_SRC_OUTPUT_RUNNING_VALUES_H_
#define KOV_SRC_OUTPUT_RUNNING_VALUES_H_

#include <cstdint>
#include <vector>

#include "kov/function_info.h"
#include "output/profile_format.h"

namespace kov {
namespace detail {

struct ThreadState;

// One running activation as its slot's records tell it, copied out by a reader.
struct RunningActivation {
  const FunctionInfo* info;
  double startedAt;
  std::uint32_t flags;
  std::int32_t node;
};

// How long a running activation has run at now: none yet when it started after now (a
// reader that took its moment just before a busy thread started it).
inline double ElapsedAt(const RunningActivation& a, double now) {
  return now > a.startedAt ? now - a.startedAt : 0.0;
}

// Copies slot t's running activations and the stored values of their timers so that the
// two agree, retrying while the owner changes them. Safe from any thread: it reads only
// memory the slot owns. When no consistent copy could be made in a bounded number of tries
// (the owner kept changing them), the last copy is taken as it comes. An activation of a
// timer destroyed while it ran is copied without its timer.
// Requires: the database lock is held.
void CopyRunning(const ThreadState& s, std::vector<RunningActivation>* running,
                 std::vector<TimerValues>* stored);

class RunningValues {
 public:
  // Reads thread t's running activations once, at the clock reading now.
  RunningValues(int t, double now);
  TimerValues For(const FunctionInfo& info) const;
  const std::vector<RunningActivation>& Running() const { return running_; }
  double Now() const { return now_; }

 private:
  struct Adjustment {
    const FunctionInfo* info;
    TimerValues stored;  // as read together with the activations
    double exclusive;
    double inclusive;
  };
  Adjustment& Find(const FunctionInfo* info);

  int t_;
  double now_;
  std::vector<RunningActivation> running_;
  std::vector<Adjustment> adjustments_;  // one per timer on the stack; stacks are shallow
};

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_OUTPUT_RUNNING_VALUES_H_
