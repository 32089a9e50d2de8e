// The threaded demo: three workers greet and sleep while the main thread runs nested
// compute routines; every routine carries a timer, so a run leaves one profile file per
// thread.
#include <cstdint>
#include <cstdio>

#include "kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profiler.h"

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;

namespace {

constexpr int kWorkers = 3;
constexpr std::int32_t kPasses = 20000000;

// The loops' results reach no output; storing them here keeps them from being optimised away.
volatile std::int32_t loopSink = 0;

// 32-bit two's-complement arithmetic, free of signed-overflow undefined behaviour.
std::uint32_t U(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t S(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// Truncates toward zero to 64 bits and keeps the low 32; 0 outside the 64-bit range.
std::int32_t ToInteger(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
  return S(static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value))));
}

std::int32_t Compute(std::int32_t a, std::int32_t b, std::int32_t c) {
  std::int32_t x = S(U(a) * U(b) * U(c) + U(a));
  const double first = static_cast<double>(S(U(a) * U(b) * U(c) * U(b) * U(c) + U(a) + U(a)));
  const double third = static_cast<double>(S(U(c) * U(a)));
  for (std::int32_t i = 1; i < kPasses; ++i) {
    const double second = static_cast<double>(S(U(b) * U(x))) * 3.1453452345;
    const double fourth = static_cast<double>(S(U(b) * U(c) * U(b) * U(x) * 1000u));
    x = ToInteger(first + second + third + fourth);
  }
  loopSink = x;
  return x;
}

int bar(int a, int b, int c) {
  static FunctionInfo timer("int bar(int, int, int)", " ", 0x40000000u, "KOV_USER1", false,
                            PlatformLayer::ThreadId());
  Profiler activation(&timer, 0x40000000u, false, PlatformLayer::ThreadId());
  return Compute(a, b, c);
}

int baz(int a, int b, int c) {
  static FunctionInfo timer("int baz(int, int, int)", " ", 0x20000000u, "KOV_USER2", false,
                            PlatformLayer::ThreadId());
  Profiler activation(&timer, 0x20000000u, false, PlatformLayer::ThreadId());
  return Compute(a, b, c);
}

int foo(int a, int b) {
  static FunctionInfo timer("int foo(int, int)", " ", 0x80000000u, "KOV_USER", false,
                            PlatformLayer::ThreadId());
  Profiler activation(&timer, 0x80000000u, false, PlatformLayer::ThreadId());
  double x = 0.0;
  for (int i = 0; i < 1; ++i) {
    const std::int32_t r = S(U(bar(a, b, S(U(a) * U(b)))) + U(baz(b, a, S(U(a) * U(b) * U(b)))));
    x = static_cast<double>(r) * x;
  }
  return ToInteger(x);
}

void ThreadProc(void* argument) {
  PlatformLayer::RegisterThread();
  static FunctionInfo timer("ThreadProc", "void (void*)", 0x40000000u, "KOV_USER1", false,
                            PlatformLayer::ThreadId());
  Profiler activation(&timer, 0x40000000u, false, PlatformLayer::ThreadId());
  const int n = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
  std::printf("Thread %d here\n", n);
  std::fflush(stdout);
  kov::kernel::SleepMilliseconds(static_cast<unsigned>(n) * 1000u);
}

}  // namespace

int main(int argc, char** argv) {
  PlatformLayer::ProcessCommandLine(argc, argv);
  PlatformLayer::SetNodeId(0);
  static FunctionInfo timer("int main(int, char **)", " ", 0xffffffffu, "KOV_DEFAULT", false,
                            PlatformLayer::ThreadId());
  Profiler activation(&timer, 0xffffffffu, false, PlatformLayer::ThreadId());
  PlatformLayer::SetNodeId(0);
  kov::kernel::Thread threads[kWorkers];
  for (int i = 0; i < kWorkers; ++i) {
    threads[i] = kov::kernel::ThreadStart(ThreadProc, reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)));
  }
  foo(2, 5);
  baz(3, 4, 5);
  for (int i = 0; i < kWorkers; ++i) kov::kernel::ThreadWait(threads[i]);
  return 0;
}
