// The threaded demo: three workers greet and sleep while the main thread runs nested
// compute routines; every routine carries a timer, so a run leaves one profile file per
// thread. It uses only KOV's public interface: the macros of kov/scope.h and kov/setup.h.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kov/profile_group.h"
#include "kov/scope.h"
#include "workload.h"

namespace {

constexpr int kWorkers = 3;
constexpr const char* kGreeting = "Thread %d here\n";

// Registers first, so the thread has its own slot before it touches any timer.
void ThreadProc(void* argument) {
  KOV_REGISTER_THREAD();
  KOV_SCOPE("ThreadProc", "void (void*)", kov::KOV_USER1, "KOV_USER1");
  const int n = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
  std::printf(kGreeting, n);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(n));
}

}  // namespace

int main(int argc, char** argv) {
  char** const given = argv;
  KOV_INIT(argc, argv);
  KOV_SET_NODE(0);
  KOV_SCOPE("int main(int, char **)", " ", kov::KOV_DEFAULT, "KOV_DEFAULT");
  KOV_SET_NODE(0);
  std::thread threads[kWorkers];
  for (int i = 0; i < kWorkers; ++i) {
    threads[i] =
        std::thread(ThreadProc, reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)));
  }
  kov::demo::foo(2, 5);
  kov::demo::baz(3, 4, 5);
  for (std::thread& thread : threads) thread.join();
  // The list that KOV_INIT handed back is ours to release.
  if (argv != given) std::free(argv);
  return 0;
}
