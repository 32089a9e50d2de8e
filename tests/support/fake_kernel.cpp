// A fake of the OS layer: real thread-local storage, mutexes and threads from the C++
// library, a counter and a time of day the test sets, and failures on demand.
#include "fake_kernel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#else
#include <windows.h>
#endif

#include "platform/kernel.h"

namespace {

std::atomic<std::int64_t> frequency{1000000};
std::atomic<bool> counterExists{true};
std::atomic<std::int64_t> ticks{1000000};
std::atomic<std::int64_t> autoAdvance{0};
std::atomic<int> failingReads{0};
std::atomic<std::int32_t> daySeconds{0};
std::atomic<std::uint16_t> dayMilliseconds{0};
std::atomic<int> failingWaits{0};
std::atomic<bool> failTlsSet{false};
std::atomic<int> failingRenames{0};
std::atomic<int> failingCloses{0};
std::atomic<int> closeError{0};
std::atomic<double> heapKB{0.0};
std::atomic<int> filesCreated{0};
std::atomic<void (*)()> nextCreateAction{nullptr};
// Each thread's name, kept as the OS keeps it: still there when the thread's end is
// reported. Plain thread-local bytes are, on Linux; on Windows the compiler's thread-locals
// are gone by then, and the name lives in an OS thread-local slot.
#if defined(_WIN32)
DWORD OsThreadNameSlot() {
  static const DWORD slot = ::TlsAlloc();
  return slot;
}
char* OsThreadName() {
  auto* name = static_cast<char*>(::TlsGetValue(OsThreadNameSlot()));
  if (name == nullptr) {
    name = new char[256]();  // one per named thread, for the tests' run
    ::TlsSetValue(OsThreadNameSlot(), name);
  }
  return name;
}
#else
thread_local char osThreadNameBytes[256];
char* OsThreadName() { return osThreadNameBytes; }
#endif
constexpr std::size_t kOsThreadNameSize = 256;

// The unit tests check the profile write at every outermost end; the tests of coalesced
// writes choose their own interval before the first write.
const bool writeAtEveryEnd = [] {
  if (std::getenv("KOV_WRITE_INTERVAL_MS") == nullptr) {
#ifdef _WIN32
    _putenv_s("KOV_WRITE_INTERVAL_MS", "0");
#else
    setenv("KOV_WRITE_INTERVAL_MS", "0", 0);
#endif
  }
  return true;
}();

constexpr int kMaxKeys = 64;
std::atomic<std::uint32_t> nextKey{0};
thread_local void* tlsValues[kMaxKeys];

struct FakeMutex {
  std::mutex mutex;
  std::atomic<std::thread::id> owner{};
};

// Takes one from a countdown of failures; true when this call is to fail.
bool TakeFailure(std::atomic<int>& countdown) {
  int left = countdown.load();
  while (left > 0) {
    if (countdown.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace

namespace fake {
void SetFrequency(std::int64_t ticksPerSecond, bool exists) {
  frequency = ticksPerSecond;
  counterExists = exists;
}
void SetTicks(std::int64_t value) { ticks = value; }
void AdvanceTicks(std::int64_t value) { ticks += value; }
std::int64_t Ticks() { return ticks.load(); }
void SetAutoAdvance(std::int64_t ticksPerRead) { autoAdvance = ticksPerRead; }
void FailCounterReads(int n) { failingReads = n; }
void SetTimeOfDay(std::int32_t seconds, std::uint16_t milliseconds) {
  daySeconds = seconds;
  dayMilliseconds = milliseconds;
}
void FailMutexWaits(int n) { failingWaits = n; }
void FailTlsSet(bool fail) { failTlsSet = fail; }
int FilesCreated() { return filesCreated.load(); }

void SetOsThreadName(const char* name) {
  std::snprintf(OsThreadName(), kOsThreadNameSize, "%s", name);
}

void FailRenames(int n) { failingRenames = n; }
void OnNextFileCreate(void (*action)()) { nextCreateAction.store(action); }
void FailFileCloses(int n, int error) {
  closeError = error;
  failingCloses = n;
}
void SetHeapInUseKB(double kilobytes) { heapKB = kilobytes; }
}  // namespace fake

namespace kov {
namespace kernel {

TlsKey TlsAlloc() { return nextKey++; }

void* TlsGetValue(TlsKey key) { return key < kMaxKeys ? tlsValues[key] : nullptr; }

bool TlsSetValue(TlsKey key, void* value) {
  if (failTlsSet || key >= kMaxKeys) return false;
  tlsValues[key] = value;
  return true;
}

Mutex MutexCreate() { return new FakeMutex; }

int MutexWait(Mutex mutex) {
  if (mutex == nullptr || TakeFailure(failingWaits)) return 1;
  auto* m = static_cast<FakeMutex*>(mutex);
  m->mutex.lock();
  m->owner = std::this_thread::get_id();
  return 0;
}

void MutexRelease(Mutex mutex) {
  auto* m = static_cast<FakeMutex*>(mutex);
  // Only the owner releases: a caller whose wait failed goes on without the lock.
  if (m == nullptr || m->owner.load() != std::this_thread::get_id()) return;
  m->owner = std::thread::id();
  m->mutex.unlock();
}

// Forks are real where the host has them, so that a test may fork with the fake beneath.
bool ForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
#ifdef _WIN32
  (void)prepare;
  (void)parent;
  (void)child;
  return false;
#else
  return pthread_atfork(prepare, parent, child) == 0;
#endif
}

bool CounterFrequency(std::int64_t* ticksPerSecond) {
  *ticksPerSecond = frequency;
  return counterExists;
}

bool CounterIsCpuTsc() { return false; }

bool CounterRead(std::int64_t* value) {
  if (TakeFailure(failingReads)) return false;
  *value = ticks.fetch_add(autoAdvance.load());
  return true;
}

void TimeOfDay(std::int32_t* seconds, std::uint16_t* milliseconds) {
  *seconds = daySeconds;
  *milliseconds = dayMilliseconds;
}

int FileCreate(const char* path, std::FILE** file) {
  if (void (*action)() = nextCreateAction.exchange(nullptr)) action();
  filesCreated.fetch_add(1);
  *file = std::fopen(path, "w+");
  return *file != nullptr ? 0 : errno;
}

int FileClose(std::FILE* file) {
  const bool lost = std::fflush(file) != 0 || std::ferror(file) != 0;
  const bool closed = std::fclose(file) == 0;
  if (TakeFailure(failingCloses)) return closeError;
  return lost || !closed ? EIO : 0;
}

std::uint32_t ProcessId() { return fake::kProcessId; }

ErrorNumbers SaveErrors() { return ErrorNumbers{errno, 0}; }
void RestoreErrors(const ErrorNumbers& saved) { errno = saved.error; }

int RenameReplace(const char* from, const char* to) {
  if (TakeFailure(failingRenames)) return EACCES;
  std::remove(to);
  return std::rename(from, to) == 0 ? 0 : errno;
}

double HeapInUseKB() { return heapKB; }

Thread ThreadStart(ThreadRoutine routine, void* argument) {
  return new std::thread(routine, argument);
}

void ThreadWait(Thread thread) {
  auto* t = static_cast<std::thread*>(thread);
  if (t == nullptr) return;
  t->join();
  delete t;
}

bool ThreadName(char* name, std::size_t size) {
  const char* const kept = OsThreadName();
  if (kept[0] == '\0' || size == 0) return false;
  std::snprintf(name, size, "%s", kept);
  return true;
}

void SleepMilliseconds(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace kernel
}  // namespace kov
