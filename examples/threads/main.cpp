// The threaded demo: three workers greet and sleep while the main thread runs nested
// compute routines; every routine carries a timer, so a run leaves one profile file per
// thread.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profiler.h"
#include "workload.h"

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;

namespace {

constexpr int kWorkers = 3;
constexpr const char* kGreeting = "Thread %d here\n";

// Registers first, so the thread has its own slot before it touches any timer.
void ThreadProc(void* argument) {
  PlatformLayer::RegisterThread();
  static FunctionInfo timer("ThreadProc", "void (void*)", kov::KOV_USER1, "KOV_USER1", false,
                            PlatformLayer::ThreadId());
  Profiler activation(&timer, kov::KOV_USER1, false, PlatformLayer::ThreadId());
  const int n = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
  std::printf(kGreeting, n);
  std::fflush(stdout);
  kov::kernel::SleepMilliseconds(static_cast<unsigned>(n) * 1000u);
}

}  // namespace

int main(int argc, char** argv) {
  char** const given = argv;
  PlatformLayer::ProcessCommandLine(argc, argv);
  PlatformLayer::SetNodeId(0);
  static FunctionInfo timer("int main(int, char **)", " ", kov::KOV_DEFAULT, "KOV_DEFAULT", false,
                            PlatformLayer::ThreadId());
  Profiler activation(&timer, kov::KOV_DEFAULT, false, PlatformLayer::ThreadId());
  PlatformLayer::SetNodeId(0);
  kov::kernel::Thread threads[kWorkers];
  for (int i = 0; i < kWorkers; ++i) {
    threads[i] = kov::kernel::ThreadStart(
        ThreadProc, reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)));
  }
  kov::demo::foo(2, 5);
  kov::demo::baz(3, 4, 5);
  for (int i = 0; i < kWorkers; ++i) kov::kernel::ThreadWait(threads[i]);
  // The list that ProcessCommandLine handed back is ours to release.
  if (argv != given) std::free(argv);
  return 0;
}
