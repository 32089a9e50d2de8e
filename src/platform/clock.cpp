/*
 * Picks the time source on the first reading and gives later readings in microseconds as doubles.
 * ReadClock enters FirstClockReading while clockMode is not ready; the set-up fills clockState and
 * publishes a mode, and the reading is then normally dispatched again by that mode. Counter ticks
 * are scaled by clockState, while the fallback builds its value from the time of day.
 */
#include "platform/clock.h"

#include "kov/platform_layer.h"
#include "platform/diagnostics.h"

namespace kov {
namespace detail {
namespace {

constexpr const char* kMultiplierLine = "The value of the multiplier is: ";
constexpr const char* kCounterProblem =
    "There was a problem with the counter ... should not have happened!!";
constexpr const char* kNoPerformanceClock =
    "No performace clock available ... using millisecond timers.";

// Chooses the source and writes the announcement line; true when the counter reported a
// frequency of 0, whose first reading answers -1.0.
bool SetUpClock() {
  std::int64_t frequency = 0;
  clockState.highResolutionClock = kernel::CounterFrequency(&frequency);
  clockState.counterFrequency = frequency;
  bool frequencyProblem = false;
  if (clockState.highResolutionClock && frequency != 0) {
    // A frequency of 1000000000 gives 0.001, so 5000 ticks read as 5 microseconds.
    clockState.microsecondsPerCount = 1000000.0 / static_cast<double>(frequency);
    WriteLine(kMultiplierLine + FormatDefault(clockState.microsecondsPerCount));
  } else if (clockState.highResolutionClock) {
    WriteLine(kCounterProblem);
    frequencyProblem = true;
  } else {
    WriteLine(kNoPerformanceClock);
  }
  std::uint32_t mode = kClockFallback;
  if (clockState.highResolutionClock) {
    mode =
        KOV_INLINE_TSC && frequency != 0 && kernel::CounterIsCpuTsc() ? kClockTsc : kClockCounter;
  }
  // Stored last, with release: a thread that loads this mode with acquire also sees the finished
  // scale in clockState.
  clockMode.store(mode, std::memory_order_release);
  return frequencyProblem;
}

}  // namespace

std::atomic<std::uint32_t> clockMode{kClockNotReady};
ClockState clockState;

double FirstClockReading() {
  // Threads racing here wait for one set-up; the exchange below then lets a single caller take the
  // -1.0.
  static const bool frequencyProblem = SetUpClock();
  static std::atomic<bool> problemAnswered{false};
  if (frequencyProblem && !problemAnswered.exchange(true)) return -1.0;
  return ReadClock();
}

double CounterReading() {
  std::int64_t ticks;
  if (!kernel::CounterRead(&ticks)) return CounterProblem();
  return static_cast<double>(ticks) * clockState.microsecondsPerCount;
}

double CounterProblem() {
  WriteLine(kCounterProblem);
  return -1.0;
}

double FallbackReading() {
  std::int32_t seconds = 0;
  std::uint16_t milliseconds = 0;
  kernel::TimeOfDay(&seconds, &milliseconds);
  // 2 seconds and 5 milliseconds give 2005000.0.
  return static_cast<double>(seconds) * 1000000.0 + static_cast<double>(milliseconds) * 1000.0;
}

}  // namespace detail

double PlatformLayer::CurrentTime(int /*threadId*/) { return detail::ReadClock(); }

}  // namespace kov
