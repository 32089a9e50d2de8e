// The clock's fast path, inlined into the timer start and stop.
#ifndef KOV_SRC_PLATFORM_CLOCK_H_
#define KOV_SRC_PLATFORM_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "platform/kernel.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <x86intrin.h>
#define KOV_INLINE_TSC 1
#else
#define KOV_INLINE_TSC 0
#endif

namespace kov {
namespace detail {

// Set once by the first reading of the process, read-only afterwards.
struct ClockState {
  bool highResolutionClock = false;
  std::int64_t counterFrequency = 0;
  double microsecondsPerCount = 0.0;
};

// How a reading is taken: decided by the first reading, published with release.
enum ClockMode : std::uint32_t {
  kClockNotReady = 0,
  kClockCounter = 1,  // through the OS layer's counter
  kClockTsc = 2,      // the time-stamp counter, read here
  kClockFallback = 3  // the millisecond time of day
};

extern std::atomic<std::uint32_t> clockMode;
extern ClockState clockState;

double FirstClockReading();
double CounterProblem();
double FallbackReading();
double CounterReading();

// Whether a reading is the time-stamp counter read in place, by ReadTscClock.
inline bool ClockIsInlineTsc() {
#if KOV_INLINE_TSC
  return clockMode.load(std::memory_order_acquire) == kClockTsc;
#else
  return false;
#endif
}

// A reading of the time-stamp counter in microseconds.
// Requires: ClockIsInlineTsc().
inline double ReadTscClock() {
#if KOV_INLINE_TSC
  return static_cast<double>(static_cast<std::int64_t>(__rdtsc())) *
         clockState.microsecondsPerCount;
#else
  return 0.0;
#endif
}

inline double ReadClock() {
  if (ClockIsInlineTsc()) return ReadTscClock();
  switch (clockMode.load(std::memory_order_acquire)) {
    case kClockNotReady:
      return FirstClockReading();
    case kClockFallback:
      return FallbackReading();
    default:
      return CounterReading();
  }
}

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_CLOCK_H_
