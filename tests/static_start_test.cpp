// A program whose own static constructor times before main, as a global object of a real
// program may: the library's first clock reading and its announcement line then come before
// the library's own files have run their static initialisation. Deliberately without
// <iostream> and without GoogleTest, whose headers would make the standard streams early.
#include <cstdio>

#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profiler.h"

namespace {

kov::FunctionInfo& FibTimer() {
  static kov::FunctionInfo info("fib", " ", kov::KOV_DEFAULT, "KOV_DEFAULT", false, 0);
  return info;
}
kov::FunctionInfo& EarlyTimer() {
  static kov::FunctionInfo info("before main", " ", kov::KOV_DEFAULT, "KOV_DEFAULT", false, 0);
  return info;
}

int Fib(int n) {
  kov::Profiler activation(&FibTimer(), kov::KOV_DEFAULT, false, kov::PlatformLayer::ThreadId());
  return n < 2 ? n : Fib(n - 1) + Fib(n - 2);
}

struct TimedBeforeMain {
  TimedBeforeMain() {
    kov::Profiler activation(&EarlyTimer(), kov::KOV_DEFAULT, false,
                             kov::PlatformLayer::ThreadId());
    result = Fib(10);
  }
  int result = 0;
};

TimedBeforeMain early;

}  // namespace

int main() {
  const int t = kov::PlatformLayer::ThreadId();
  const long before = EarlyTimer().callCount(t);
  const long fib = FibTimer().callCount(t);
  // Fib(10) makes 177 calls.
  if (early.result != 55 || before != 1 || fib != 177) {
    std::fprintf(stderr, "static_start_test: result %d, 'before main' %ld calls, 'fib' %ld\n",
                 early.result, before, fib);
    return 1;
  }
  return 0;
}
