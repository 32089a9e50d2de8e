// The demo's compute routines foo, bar and baz and the 32-bit arithmetic their loops run.
#ifndef KOV_EXAMPLES_THREADS_WORKLOAD_H_
#define KOV_EXAMPLES_THREADS_WORKLOAD_H_

#include <cstdint>

namespace kov {
namespace demo {

/// The passes of bar's and baz's loops in the demo run, 19,999,999 of them (the counter
/// starts at 1 and runs while below this bound).
constexpr std::int32_t kLoopBound = 20000000;

/// 32-bit two's-complement arithmetic: computed as unsigned, read back as signed, so that
/// wrap-around is defined.
inline std::uint32_t Unsigned(std::int32_t value) { return static_cast<std::uint32_t>(value); }
inline std::int32_t Signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }

/// Truncates toward zero to a 64-bit integer and keeps its low 32 bits; a value outside
/// the 64-bit range (or not a number) gives 0.
inline std::int32_t ToInteger(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
  return Signed(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value))));
}

/// One pass of bar's loop: the next x from the current one.
inline std::int32_t LoopPass(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t x) {
  const std::uint32_t ua = Unsigned(a);
  const std::uint32_t ub = Unsigned(b);
  const std::uint32_t uc = Unsigned(c);
  const std::uint32_t ux = Unsigned(x);
  const double first = static_cast<double>(Signed(ua * ub * uc * ub * uc + ua + ua));
  const double second = static_cast<double>(Signed(ub * ux)) * 3.1453452345;
  const double third = static_cast<double>(Signed(uc * ua));
  const double fourth = static_cast<double>(Signed(ub * uc * ub * ux * 1000u));
  return ToInteger(first + second + third + fourth);
}

/// bar's computation without its timer: x = a*b*c + a, then LoopPass for i = 1 while
/// i < loopBound; returns the last x.
std::int32_t Compute(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t loopBound);

/// The instrumented routines. bar and baz run Compute under their own timers; foo calls
/// bar(a, b, a*b) and baz(b, a, a*b*b) once and multiplies their sum by 0.0, so it returns 0.
int bar(int a, int b, int c, std::int32_t loopBound = kLoopBound);
int baz(int a, int b, int c, std::int32_t loopBound = kLoopBound);
int foo(int a, int b, std::int32_t loopBound = kLoopBound);

}  // namespace demo
}  // namespace kov

#endif  // KOV_EXAMPLES_THREADS_WORKLOAD_H_
