// Runs one timing operation a given number of times, for counting its instructions under
// callgrind: two runs at different counts, their difference over the difference of the
// counts, cancel every one-time cost. Usage: kov_instructions cpp|c|record|counter|path|fanout
// COUNT (path: the C++ pair with call paths on; fanout: the same, the pairs going round 1,000
// distinct timers called from one caller).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/prof.h"
#include "kov/profiler.h"
#include "kov/user_event.h"
#include "platform/kernel.h"

namespace {

constexpr kov::ProfileGroup kGroup = 0xffffffffu;
constexpr int kFanout = 1000;

KOV_BENCH_NOINLINE void CppPair(kov::FunctionInfo* timer) {
  kov::Profiler activation(timer, kGroup, false, kov::PlatformLayer::ThreadId());
}

KOV_BENCH_NOINLINE void CPair(KovTimer* timer) {
  prof_start_timer(timer);
  prof_stop_timer(timer);
}

KOV_BENCH_NOINLINE void CounterPair(std::int64_t* sink) {
  std::int64_t a = 0;
  std::int64_t b = 0;
  kov::kernel::CounterRead(&a);
  kov::kernel::CounterRead(&b);
  *sink += b - a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s cpp|c|record|counter|path|fanout COUNT\n", argv[0]);
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  const char* what = argv[1];
  const bool fanout = std::strcmp(what, "fanout") == 0;
  if (std::strcmp(what, "path") == 0 || fanout) kov::PlatformLayer::SetCallPaths(true);
  // Every measured pair runs nested inside an outer activation, as an instrumented call
  // does, so no profile file is written.
  static kov::FunctionInfo outer("outer", " ", kGroup, "KOV_DEFAULT", false, 0);
  kov::Profiler session(&outer, kGroup, true, kov::PlatformLayer::ThreadId());
  session.StartTimer(kov::PlatformLayer::ThreadId());
  static kov::FunctionInfo timer("pair", " ", kGroup, "KOV_DEFAULT", false, 0);
  KovTimer* cTimer = prof_create_timer("c pair", " ", kGroup, "KOV_DEFAULT");
  kov::UserEvent event("event");
  std::int64_t sink = 0;
  if (std::strcmp(what, "cpp") == 0 || std::strcmp(what, "path") == 0) {
    for (long i = 0; i < count; ++i) CppPair(&timer);
  } else if (fanout) {
    std::vector<kov::FunctionInfo*> leaves;
    for (int i = 0; i < kFanout; ++i) {
      leaves.push_back(
          new kov::FunctionInfo("leaf " + std::to_string(i), " ", kGroup, "KOV_DEFAULT", false, 0));
    }
    for (long i = 0; i < count; ++i) CppPair(leaves[static_cast<std::size_t>(i % kFanout)]);
  } else if (std::strcmp(what, "c") == 0) {
    for (long i = 0; i < count; ++i) CPair(cTimer);
  } else if (std::strcmp(what, "record") == 0) {
    for (long i = 0; i < count; ++i) event.RecordValue(static_cast<double>(i), 0);
  } else {
    for (long i = 0; i < count; ++i) CounterPair(&sink);
  }
  std::printf("%lld\n", static_cast<long long>(sink));
  kov::FunctionInfo::WritingAllowed().store(false);
  return 0;
}
