// The clock's fast path, inlined into the timer start and stop.
#ifndef KOV_SRC_PLATFORM_CLOCK_H_
#define KOV_SRC_PLATFORM_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "platform/kernel.h"

namespace kov {
namespace detail {

// Set once by the first reading of the process, read-only afterwards.
struct ClockState {
  bool highResolutionClock = false;
  std::int64_t counterFrequency = 0;
  double microsecondsPerCount = 0.0;
};

extern std::atomic<bool> clockReady;
extern ClockState clockState;

double FirstClockReading();
double CounterProblem();
double FallbackReading();

inline double ReadClock() {
  if (!clockReady.load(std::memory_order_acquire)) return FirstClockReading();
  if (clockState.highResolutionClock) {
    std::int64_t ticks;
    if (!kernel::CounterRead(&ticks)) return CounterProblem();
    return static_cast<double>(ticks) * clockState.microsecondsPerCount;
  }
  return FallbackReading();
}

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_CLOCK_H_
