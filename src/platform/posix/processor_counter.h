// The processor's own counter, read directly: the TSC on x86, the virtual counter
// CNTVCT_EL0 on aarch64; elsewhere there is none and the reading is 0.
#ifndef KOV_SRC_PLATFORM_POSIX_PROCESSOR_COUNTER_H_
#define KOV_SRC_PLATFORM_POSIX_PROCESSOR_COUNTER_H_

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace kov {
namespace kernel {

#if defined(__x86_64__) || defined(__i386__)
inline std::int64_t ReadProcessorCounter() { return static_cast<std::int64_t>(__rdtsc()); }
#elif defined(__aarch64__)
// The isb keeps the read from being done ahead of the instructions before it, so that a
// timer's start or stop cannot drift into the code it measures, and two reads on one
// thread never come back in the wrong order.
inline std::int64_t ReadProcessorCounter() {
  std::uint64_t ticks;
  asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(ticks) : : "memory");
  return static_cast<std::int64_t>(ticks);
}

// The ticks per second of the virtual counter as the firmware set CNTFRQ_EL0 (its upper
// half is reserved); 0 when it was never programmed.
inline std::int64_t VirtualCounterFrequency() {
  std::uint64_t frequency;
  asm volatile("mrs %0, cntfrq_el0" : "=r"(frequency));
  return static_cast<std::int64_t>(frequency & 0xffffffffu);
}
#else
inline std::int64_t ReadProcessorCounter() { return 0; }
#endif

}  // namespace kernel
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_POSIX_PROCESSOR_COUNTER_H_
