// The values of a thread's timers as they would read if every running activation of the
// thread stopped now, innermost first.
#ifndef KOV_SRC_OUTPUT_RUNNING_VALUES_H_
#define KOV_SRC_OUTPUT_RUNNING_VALUES_H_

#include <vector>

#include "kov/function_info.h"
#include "output/profile_format.h"

namespace kov {
namespace detail {

class RunningValues {
 public:
  // Walks thread t's timer stack once, at the clock reading now.
  RunningValues(int t, double now);
  TimerValues For(const FunctionInfo& info) const;

 private:
  struct Adjustment {
    const FunctionInfo* info;
    double exclusive;
    double inclusive;
  };
  Adjustment& Find(const FunctionInfo* info);

  int t_;
  std::vector<Adjustment> adjustments_;  // one per timer on the stack; stacks are shallow
};

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_OUTPUT_RUNNING_VALUES_H_
