// The demo's compute routines: bar's and baz's loop arithmetic and foo's result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "test_support.h"
#include "workload.h"

namespace {

using kov::demo::bar;
using kov::demo::baz;
using kov::demo::foo;

// Low 32 bits of a 64-bit value, read as signed.
std::int64_t Wrap(std::int64_t value) {
  // Masking leaves 0 to 2^32 - 1, and the upper half then drops by 2^32: 4294967301 gives 5,
  // 0x80000000 gives -2147483648. A negative input works too, as its low bits are those of its
  // two's complement form.
  const std::int64_t low = value & 0xffffffffLL;
  return low >= 0x80000000LL ? low - 0x100000000LL : low;
}

// bar's loop written out plainly in 64-bit arithmetic, wrapping after every operation.
std::int64_t Reference(std::int64_t a, std::int64_t b, std::int64_t c, int loopBound) {
  // This start value is the whole result when loopBound is 0 or 1: for 2, 5, 10 it is 2 * 5 * 10 +
  // 2 = 102.
  std::int64_t x = Wrap(Wrap(Wrap(a * b) * c) + a);
  for (int n = 1; n < loopBound; ++n) {
    // Wrapping after each product keeps both factors within 32 bits, so the next product cannot
    // overflow 64 bits.
    const std::int64_t abcbc = Wrap(Wrap(Wrap(Wrap(a * b) * c) * b) * c);
    const double term1 = static_cast<double>(Wrap(Wrap(abcbc + a) + a));
    const double term2 = static_cast<double>(Wrap(b * x)) * 3.1453452345;
    const double term3 = static_cast<double>(Wrap(c * a));
    const double term4 = static_cast<double>(Wrap(Wrap(Wrap(Wrap(b * c) * b) * x) * 1000));
    // The terms are added one by one, left to right: floating-point addition is not associative,
    // and the tests compare for exact equality. For 2, 5, 10 with bound 2 the terms are 5004,
    // about 1604.126, 20 and 25500000, so x becomes 25506628.
    double sum = term1 + term2;
    sum = sum + term3;
    sum = sum + term4;
    const double limit = 9223372036854775808.0;  // 2^63
    // The range is tested before the cast, since converting NaN or a value outside 64 bits is
    // undefined. -2^63 itself still fits; 2^63 does not.
    x = (std::isnan(sum) || sum >= limit || sum < -limit)
            ? 0
            : Wrap(static_cast<std::int64_t>(std::trunc(sum)));
  }
  return x;
}

// Timers end their outermost activations here, so each test writes its profile file into
// a directory of its own.
class WorkloadTest : public ::testing::Test {
 protected:
  kovtest::TempDir dir_;
  // Must stay declared after dir_, whose path its initializer reads; members are built in
  // declaration order.
  kovtest::ScopedEnv profileDir_{"PROFILEDIR", dir_.path().c_str()};
};

struct LoopCase {
  int a, b, c, loopBound;
};

class LoopTest : public WorkloadTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopTest, BarAndBazComputeTheLoopsLastValue) {
  const LoopCase& k = GetParam();
  const std::int64_t expected = Reference(k.a, k.b, k.c, k.loopBound);
  EXPECT_EQ(bar(k.a, k.b, k.c, k.loopBound), expected);
  EXPECT_EQ(baz(k.a, k.b, k.c, k.loopBound), expected);
  EXPECT_EQ(kov::demo::Compute(k.a, k.b, k.c, k.loopBound), expected);
}

constexpr int kMax = std::numeric_limits<std::int32_t>::max();
constexpr int kMin = std::numeric_limits<std::int32_t>::min();

// The extreme rows force wrapping: kMin * -1 is 2^31, which wraps back to kMin, and 40000 * 50000
// still fits but overflows once multiplied by 70000.
INSTANTIATE_TEST_SUITE_P(Table, LoopTest,
                         ::testing::Values(LoopCase{2, 5, 10, 1}, LoopCase{2, 5, 10, 2},
                                           LoopCase{2, 5, 10, 3}, LoopCase{2, 5, 10, 50},
                                           LoopCase{5, 2, 50, 7}, LoopCase{3, 4, 5, 4},
                                           LoopCase{-7, 3, 11, 9}, LoopCase{0, 0, 0, 5},
                                           LoopCase{1, 1, 1, 100}, LoopCase{40000, 50000, 70000, 6},
                                           LoopCase{kMax, kMin, 3, 10},
                                           LoopCase{kMin, -1, kMax, 10}, LoopCase{3, 4, 5, 0}));

TEST_F(WorkloadTest, FooReturnsZero) {
  EXPECT_EQ(foo(2, 5, 3), 0);
  EXPECT_EQ(foo(-3, 7, 5), 0);
  EXPECT_EQ(foo(kMax, kMax, 2), 0);
}

TEST_F(WorkloadTest, FooReturnsZeroOnTheDemosInputs) { EXPECT_EQ(foo(2, 5), 0); }

struct ConversionCase {
  double value;
  std::int32_t result;
};

class ToIntegerTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ToIntegerTest, TruncatesAndKeepsTheLow32Bits) {
  EXPECT_EQ(kov::demo::ToInteger(GetParam().value), GetParam().result) << GetParam().value;
}

// -2147483649 has the low bits 0x7fffffff, hence kMax. -2^63 is in range and gives 0 because its
// low 32 bits are zero, while 2^63, 1e19, infinity and NaN give 0 as values that do not fit.
INSTANTIATE_TEST_SUITE_P(
    Table, ToIntegerTest,
    ::testing::Values(ConversionCase{0.0, 0}, ConversionCase{-0.0, 0}, ConversionCase{1.9, 1},
                      ConversionCase{-1.9, -1}, ConversionCase{4294967301.0, 5},
                      ConversionCase{2147483648.0, kMin}, ConversionCase{-2147483649.0, kMax},
                      ConversionCase{-9223372036854775808.0, 0},
                      ConversionCase{9223372036854775808.0, 0}, ConversionCase{1e19, 0},
                      ConversionCase{-1e19, 0},
                      ConversionCase{std::numeric_limits<double>::infinity(), 0},
                      ConversionCase{std::numeric_limits<double>::quiet_NaN(), 0}));

}  // namespace
