// Our own small layer over POSIX that gives Linux the contract of kernel.h.
//
// The high-resolution counter is the one every timer start and stop reads, so it is the
// cheapest reliable source: on x86 with an invariant TSC (constant_tsc and nonstop_tsc in
// /proc/cpuinfo) the TSC itself, calibrated once against CLOCK_MONOTONIC; on aarch64 the
// virtual counter at the ticks per second CNTFRQ_EL0 gives (unless that reads 0); otherwise
// CLOCK_MONOTONIC in nanoseconds. KOV_CLOCK=monotonic forces the latter, KOV_CLOCK=tsc the
// TSC (on x86 only).
#include "platform/kernel.h"

#include <malloc.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define KOV_HAVE_TSC 1
#else
#define KOV_HAVE_TSC 0
#endif

#include "platform/posix/virtual_counter.h"

namespace kov {
namespace kernel {
namespace {

std::atomic<bool> useTsc{false};

std::int64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

#if KOV_HAVE_TSC
bool CpuHasInvariantTsc() {
  std::FILE* cpuinfo = std::fopen("/proc/cpuinfo", "r");
  if (cpuinfo == nullptr) return false;
  char line[4096];
  bool constant = false;
  bool nonstop = false;
  while (std::fgets(line, sizeof line, cpuinfo) != nullptr) {
    if (std::strncmp(line, "flags", 5) != 0) continue;
    constant = std::strstr(line, " constant_tsc") != nullptr;
    nonstop = std::strstr(line, " nonstop_tsc") != nullptr;
    break;
  }
  std::fclose(cpuinfo);
  return constant && nonstop;
}

// One reading of CLOCK_MONOTONIC with the TSC at the same moment: the TSC is read just
// before and just after, and of a few tries the one with the tightest bracket is kept.
struct ClockPair {
  std::int64_t ns;
  double ticks;
};

ClockPair ReadPair() {
  ClockPair best{0, 0.0};
  std::uint64_t bestWidth = ~std::uint64_t{0};
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t before = __rdtsc();
    const std::int64_t ns = MonotonicNanoseconds();
    const std::uint64_t after = __rdtsc();
    if (after - before < bestWidth) {
      bestWidth = after - before;
      best = ClockPair{ns, static_cast<double>(before) + static_cast<double>(after - before) / 2};
    }
  }
  return best;
}

// Ticks per second of the TSC, measured over 2 ms of CLOCK_MONOTONIC. Pairing each end
// tightly keeps the error of either end to a few tens of nanoseconds, about 1e-5 of 2 ms.
std::int64_t CalibrateTsc() {
  const ClockPair start = ReadPair();
  while (MonotonicNanoseconds() - start.ns < 2000000) {
  }
  const ClockPair end = ReadPair();
  return static_cast<std::int64_t>((end.ticks - start.ticks) * 1e9 /
                                   static_cast<double>(end.ns - start.ns));
}
#endif

bool ChooseTsc() {
#if KOV_HAVE_TSC
  const char* forced = std::getenv("KOV_CLOCK");
  if (forced != nullptr && std::strcmp(forced, "monotonic") == 0) return false;
  if (forced != nullptr && std::strcmp(forced, "tsc") == 0) return true;
  return CpuHasInvariantTsc();
#else
  return false;
#endif
}

#if KOV_HAVE_VIRTUAL_COUNTER
std::atomic<bool> useVirtualCounter{false};

// The virtual counter's ticks per second, or 0 when CLOCK_MONOTONIC is to be read instead.
std::int64_t ChooseVirtualCounter() {
  const char* forced = std::getenv("KOV_CLOCK");
  const bool monotonic = forced != nullptr && std::strcmp(forced, "monotonic") == 0;
  const std::int64_t frequency = monotonic ? 0 : VirtualCounterFrequency();
  useVirtualCounter.store(frequency > 0, std::memory_order_relaxed);
  return frequency;
}
#endif

// The first keys live in a plain thread-local array: ThreadId reads one on every timer start
// and stop, and an array slot costs a single load where pthread_getspecific costs a call.
// Keys beyond it fall back to pthread keys, numbered after the array's.
constexpr TlsKey kFastKeys = 16;
constexpr TlsKey kNoKey = static_cast<TlsKey>(-1);
std::atomic<TlsKey> fastKeysTaken{0};
thread_local void* fastValues[kFastKeys];

// A mutex that knows its owner, so that a release by any other thread does nothing. A
// thread is known by the address of its own mark.
struct OwnedMutex {
  pthread_mutex_t mutex;
  std::atomic<const char*> owner{nullptr};
};
thread_local char threadMark;

struct ThreadStartBlock {
  ThreadRoutine routine;
  void* argument;
};

void* RunThread(void* raw) {
  ThreadStartBlock block = *static_cast<ThreadStartBlock*>(raw);
  delete static_cast<ThreadStartBlock*>(raw);
  block.routine(block.argument);
  return nullptr;
}

}  // namespace

TlsKey TlsAlloc() {
  TlsKey fast = fastKeysTaken.load(std::memory_order_relaxed);
  while (fast < kFastKeys) {
    if (fastKeysTaken.compare_exchange_weak(fast, fast + 1, std::memory_order_relaxed)) {
      return fast;
    }
  }
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0 || key >= kNoKey - kFastKeys) return kNoKey;
  return kFastKeys + static_cast<TlsKey>(key);
}

void* TlsGetValue(TlsKey key) {
  if (key < kFastKeys) return fastValues[key];
  if (key == kNoKey) return nullptr;
  return pthread_getspecific(static_cast<pthread_key_t>(key - kFastKeys));
}

bool TlsSetValue(TlsKey key, void* value) {
  if (key < kFastKeys) {
    fastValues[key] = value;
    return true;
  }
  if (key == kNoKey) return false;
  return pthread_setspecific(static_cast<pthread_key_t>(key - kFastKeys), value) == 0;
}

Mutex MutexCreate() {
  auto* mutex = new (std::nothrow) OwnedMutex;
  if (mutex == nullptr) return nullptr;
  if (pthread_mutex_init(&mutex->mutex, nullptr) != 0) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

int MutexWait(Mutex mutex) {
  if (mutex == nullptr) return EINVAL;
  auto* owned = static_cast<OwnedMutex*>(mutex);
  // A second wait by the owner fails instead of deadlocking. The owner is told by its mark
  // rather than by an error-checking mutex, which knows its owner by the thread's id: a
  // child just forked has an id of its own and could never unlock a lock its thread took
  // before the fork, as the fork handlers do.
  if (owned->owner.load(std::memory_order_relaxed) == &threadMark) return EDEADLK;
  const int result = pthread_mutex_lock(&owned->mutex);
  if (result == 0) owned->owner.store(&threadMark, std::memory_order_relaxed);
  return result;
}

void MutexRelease(Mutex mutex) {
  auto* owned = static_cast<OwnedMutex*>(mutex);
  // Only the owner unlocks: a caller whose wait failed goes on and releases anyway, and
  // must not give away a lock another thread holds. Relaxed is enough: only the owner ever
  // stores its own mark, and it clears the mark before it unlocks.
  if (owned == nullptr || owned->owner.load(std::memory_order_relaxed) != &threadMark) return;
  owned->owner.store(nullptr, std::memory_order_relaxed);
  pthread_mutex_unlock(&owned->mutex);
}

bool ForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
  return pthread_atfork(prepare, parent, child) == 0;
}

bool CounterFrequency(std::int64_t* ticksPerSecond) {
#if KOV_HAVE_TSC
  if (ChooseTsc()) {
    *ticksPerSecond = CalibrateTsc();
    useTsc.store(true, std::memory_order_relaxed);
    return true;
  }
#else
  (void)ChooseTsc();
#endif
#if KOV_HAVE_VIRTUAL_COUNTER
  if (const std::int64_t frequency = ChooseVirtualCounter()) {
    *ticksPerSecond = frequency;
    return true;
  }
#endif
  useTsc.store(false, std::memory_order_relaxed);
  *ticksPerSecond = 1000000000;
  return true;
}

bool CounterRead(std::int64_t* ticks) {
#if KOV_HAVE_TSC
  if (useTsc.load(std::memory_order_relaxed)) {
    *ticks = static_cast<std::int64_t>(__rdtsc());
    return true;
  }
#endif
#if KOV_HAVE_VIRTUAL_COUNTER
  if (useVirtualCounter.load(std::memory_order_relaxed)) {
    *ticks = ReadVirtualCounter();
    return true;
  }
#endif
  *ticks = MonotonicNanoseconds();
  return true;
}

bool CounterIsCpuTsc() {
#if KOV_HAVE_TSC
  return useTsc.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void TimeOfDay(std::int32_t* seconds, std::uint16_t* milliseconds) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *seconds = static_cast<std::int32_t>(now.tv_sec);
  *milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
}

int RenameReplace(const char* from, const char* to) {
  return std::rename(from, to) == 0 ? 0 : errno;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(getpid()); }

ErrorNumbers SaveErrors() { return ErrorNumbers{errno, 0}; }
void RestoreErrors(const ErrorNumbers& saved) { errno = saved.error; }

double HeapInUseKB() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  // Blocks above the mmap threshold live outside the arenas; they are in use all the same.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
#else
  return 0.0;
#endif
}

Thread ThreadStart(ThreadRoutine routine, void* argument) {
  auto* block = new (std::nothrow) ThreadStartBlock{routine, argument};
  auto* thread = new (std::nothrow) pthread_t;
  if (block == nullptr || thread == nullptr ||
      pthread_create(thread, nullptr, RunThread, block) != 0) {
    delete block;
    delete thread;
    return nullptr;
  }
  return thread;
}

void ThreadWait(Thread thread) {
  if (thread == nullptr) return;
  auto* handle = static_cast<pthread_t*>(thread);
  pthread_join(*handle, nullptr);
  delete handle;
}

void SleepMilliseconds(unsigned milliseconds) {
  timespec pause{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The name every thread carries until the program names it: the process's own, as the
// system knows it (which differs from argv[0] when the program was started under another
// name, and is the emulator's under qemu-user). Read once.
const char* UnnamedThreadName() {
  static char name[16] = {};
  static const bool read = [] {
    if (std::FILE* comm = std::fopen("/proc/self/comm", "r")) {
      if (std::fgets(name, sizeof name, comm) == nullptr) name[0] = '\0';
      std::fclose(comm);
      name[std::strcspn(name, "\n")] = '\0';
    }
    if (name[0] == '\0') std::strncpy(name, program_invocation_short_name, sizeof name - 1);
    return true;
  }();
  (void)read;
  return name;
}

bool ThreadName(char* name, std::size_t size) {
  char own[16] = {};
  if (size == 0 || pthread_getname_np(pthread_self(), own, sizeof own) != 0) return false;
  if (own[0] == '\0' || std::strcmp(own, UnnamedThreadName()) == 0) return false;
  std::strncpy(name, own, size - 1);
  name[size - 1] = '\0';
  return true;
}

}  // namespace kernel
}  // namespace kov
