// The demo's compute routines; each keeps one static timer and times its whole body.
#include "workload.h"

#include "kov/profile_group.h"
#include "kov/scope.h"

namespace kov {
namespace demo {
namespace {

// The loops' results reach no output; storing them here keeps them from being optimised away.
volatile std::int32_t loopSink = 0;

}  // namespace

std::int32_t Compute(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t loopBound) {
  std::int32_t x = Signed(Unsigned(a) * Unsigned(b) * Unsigned(c) + Unsigned(a));
  for (std::int32_t i = 1; i < loopBound; ++i) x = LoopPass(a, b, c, x);
  loopSink = x;
  return x;
}

int bar(int a, int b, int c, std::int32_t loopBound) {
  KOV_SCOPE("int bar(int, int, int)", " ", KOV_USER1, "KOV_USER1");
  return Compute(a, b, c, loopBound);
}

int baz(int a, int b, int c, std::int32_t loopBound) {
  KOV_SCOPE("int baz(int, int, int)", " ", KOV_USER2, "KOV_USER2");
  return Compute(a, b, c, loopBound);
}

int foo(int a, int b, std::int32_t loopBound) {
  KOV_SCOPE("int foo(int, int)", " ", KOV_USER, "KOV_USER");
  double x = 0.0;
  for (int i = 0; i < 1; ++i) {
    const std::uint32_t ab = Unsigned(a) * Unsigned(b);
    // bar before baz: the sum's operands are evaluated in this order.
    const std::uint32_t fromBar = Unsigned(bar(a, b, Signed(ab), loopBound));
    const std::uint32_t fromBaz = Unsigned(baz(b, a, Signed(ab * Unsigned(b)), loopBound));
    x = static_cast<double>(Signed(fromBar + fromBaz)) * x;
  }
  return ToInteger(x);
}

}  // namespace demo
}  // namespace kov
