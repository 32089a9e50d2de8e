// The virtual counter of 64-bit ARM (CNTVCT_EL0) and its ticks per second (CNTFRQ_EL0), read
// directly; KOV_HAVE_VIRTUAL_COUNTER is 1 where they exist.
#ifndef KOV_SRC_PLATFORM_POSIX_VIRTUAL_COUNTER_H_
#define KOV_SRC_PLATFORM_POSIX_VIRTUAL_COUNTER_H_

#include <cstdint>

#if defined(__aarch64__)
#define KOV_HAVE_VIRTUAL_COUNTER 1

namespace kov {
namespace kernel {

// The isb keeps the read from being done ahead of the instructions before it, so that a
// timer's start or stop cannot drift into the code it measures, and two reads on one
// thread never come back in the wrong order.
inline std::int64_t ReadVirtualCounter() {
  std::uint64_t ticks;
  asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(ticks) : : "memory");
  return static_cast<std::int64_t>(ticks);
}

// As the firmware set it (the upper half of the register is reserved); 0 when it never did.
inline std::int64_t VirtualCounterFrequency() {
  std::uint64_t frequency;
  asm volatile("mrs %0, cntfrq_el0" : "=r"(frequency));
  return static_cast<std::int64_t>(frequency & 0xffffffffu);
}

}  // namespace kernel
}  // namespace kov

#else
#define KOV_HAVE_VIRTUAL_COUNTER 0
#endif

#endif  // KOV_SRC_PLATFORM_POSIX_VIRTUAL_COUNTER_H_
