#include <atomic>
#include <string>

#include "kov/platform_layer.h"
#include "platform/diagnostics.h"
#include "platform/fork_guard.h"
#include "platform/kernel.h"
#include "platform/lifecycle.h"
#include "platform/thread_id.h"

namespace kov {
namespace {

constexpr const char* kMutexAbandoned = "The mutex was abandoned";
constexpr const char* kTlsSetProblem = "There was a problem setting the thread specific ID";
constexpr const char* kThreadTableFullStart = "Thread table full: at most ";
constexpr const char* kThreadTableFullEnd =
    " thread ids; this thread is not measured (raise KOV_MAX_THREADS to measure more)";

std::atomic<bool> registryReady{false};
kernel::TlsKey threadIdKey = 0;  // written once, before registryReady is published
std::atomic<kernel::Mutex> threadIdLock{nullptr};
int lastThreadId = 0;  // guarded by threadIdLock
// Slot 0 belongs to the first thread that uses KOV without registering.
std::atomic<bool> slotZeroTaken{false};
// The id records: a registered thread's key value points at the record of its id. Ids are
// never reused, so each record is written once, by the registering thread.
int idRecords[MaxThreads];
// The record of every refused thread; never written.
int refusedRecord = NoSlot;

std::atomic<kernel::Mutex> databaseLock{nullptr};

constexpr int kUnknown = detail::kThreadIdUnknown;

// Announces the end of a thread that holds a slot; the OS calls it with the thread's id
// record as the thread ends.
void OnThreadEnd(void* record) {
  const int id = *static_cast<const int*>(record);
  if (id >= 0 && id < MaxThreads) detail::lifecycle.threadEnded(id);
}

void WatchThreadEnd(int* record) { kernel::ThreadEndNotify(&OnThreadEnd, record); }

// Forks. A child inherits every lock in the state it had at the fork, and only the forking
// thread: a lock another thread held then would never be released in the child, whose first
// write (at its exit, say) would wait for it for good. So the forking thread takes every
// lock first and gives each back on both sides.
using GuardAction = void (*)();
// A guard is complete once its take is published; a fork meanwhile passes it over.
struct ForkGuard {
  std::atomic<GuardAction> take{nullptr};
  std::atomic<GuardAction> give{nullptr};
};
constexpr int kMostForkGuards = 8;
ForkGuard forkGuards[kMostForkGuards];
std::atomic<int> forkGuardsClaimed{0};
// The forking thread's own (two threads may fork at once): which locks it holds across the
// fork.
thread_local bool forkGuardTaken[kMostForkGuards] = {};
thread_local bool forkHeldDatabase = false;
thread_local bool forkHeldIds = false;

kernel::Mutex DatabaseLock();

void BeforeFork() {
  const int claimed = forkGuardsClaimed.load(std::memory_order_acquire);
  for (int i = 0; i < kMostForkGuards; ++i) {
    const GuardAction take =
        i < claimed ? forkGuards[i].take.load(std::memory_order_acquire) : nullptr;
    forkGuardTaken[i] = take != nullptr;
    if (take != nullptr) take();
  }
  forkHeldDatabase = kernel::MutexWait(DatabaseLock()) == 0;
  forkHeldIds = kernel::MutexWait(threadIdLock.load(std::memory_order_acquire)) == 0;
}

void GiveGuards() {
  for (int i = kMostForkGuards; i > 0; --i) {
    if (forkGuardTaken[i - 1]) forkGuards[i - 1].give.load(std::memory_order_relaxed)();
  }
}

void GivePlatformLocks() {
  if (forkHeldIds) kernel::MutexRelease(threadIdLock.load(std::memory_order_relaxed));
  if (forkHeldDatabase) kernel::MutexRelease(DatabaseLock());
}

void GiveLocksAfterFork() {
  GivePlatformLocks();
  GiveGuards();
}

// The child's files must not replace the parent's: each process within the node has a
// context of its own, and the child takes its process id for it.
void AfterForkInChild() {
  GivePlatformLocks();
  PlatformLayer::SetContextId(static_cast<int>(kernel::ProcessId()));
  detail::lifecycle.forked();
  GiveGuards();
}

void WatchForks() {
  static const bool watched =
      kernel::ForkHandlers(&BeforeFork, &GiveLocksAfterFork, &AfterForkInChild);
  (void)watched;
}

void SetUpRegistry() {
  // A function-local static makes the one-time set-up safe even if threads race into it.
  static const bool done = [] {
    WatchForks();
    threadIdKey = kernel::TlsAlloc();
    threadIdLock.store(kernel::MutexCreate(), std::memory_order_release);
    registryReady.store(true, std::memory_order_release);
    return true;
  }();
  (void)done;
}

kernel::Mutex DatabaseLock() {
  static const kernel::Mutex mutex = [] {
    const kernel::Mutex created = kernel::MutexCreate();
    databaseLock.store(created, std::memory_order_release);
    return created;
  }();
  return mutex;
}

// Stores the thread's id record in its key value; false (reported) when that fails.
bool Keep(int* record) {
  if (kernel::TlsSetValue(threadIdKey, record)) {
    detail::SetKnownThreadId(*record);
    if (*record >= 0) WatchThreadEnd(record);
    return true;
  }
  detail::WriteLine(kTlsSetProblem);
  return false;
}

// Hands out the next id under the thread-id lock; NoSlot once every id is taken, and
// kUnknown when the lock failed (reported).
int NextId() {
  const kernel::Mutex lock = threadIdLock.load(std::memory_order_acquire);
  if (kernel::MutexWait(lock) != 0) {
    detail::WriteLine(kMutexAbandoned);
    return kUnknown;
  }
  int id = NoSlot;
  if (lastThreadId < MaxThreads - 1) {
    id = ++lastThreadId;
    idRecords[id] = id;
  }
  kernel::MutexRelease(lock);
  return id;
}

// Said by a thread that is refused an id and has none: from now on it is not measured.
void ReportRefused() {
  detail::WriteLine(kThreadTableFullStart + std::to_string(MaxThreads) + kThreadTableFullEnd);
}

int* RecordOf(int id) { return id == NoSlot ? &refusedRecord : &idRecords[id]; }

// First use by a thread that never registered: slot 0 for the first such thread, the next
// id for every other one, exactly as if it had registered.
int RegisterOnFirstUse() {
  bool expected = false;
  if (slotZeroTaken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    idRecords[0] = 0;
    if (Keep(&idRecords[0])) return 0;
    return NoSlot;
  }
  const int id = NextId();
  if (id == kUnknown) return NoSlot;
  if (id == NoSlot) ReportRefused();
  // A thread whose key value could not be stored keeps asking; it is not measured meanwhile.
  if (!Keep(RecordOf(id))) return NoSlot;
  return id;
}

}  // namespace

namespace detail {

// On Windows the known id and state live in the OS's slots (win32/known_thread.cpp).
#if !defined(KOV_KNOWN_THREAD_IN_TEB)
KOV_THREAD_ID_LOCAL KnownThread knownThread = {kThreadIdUnknown, nullptr};
#endif

// A thread's first question, and every question of a thread whose key value could not be
// stored: out of line, so that the common answer takes a few instructions.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
int FirstThreadId() {
  const kernel::KeptErrors kept;
  if (!registryReady.load(std::memory_order_acquire)) SetUpRegistry();
  const void* record = kernel::TlsGetValue(threadIdKey);
  if (record != nullptr) {
    const int id = *static_cast<const int*>(record);
    SetKnownThreadId(id);
    return id;
  }
  return RegisterOnFirstUse();
}

void GuardAcrossFork(void (*take)(), void (*give)()) {
  if (!registryReady.load(std::memory_order_acquire)) SetUpRegistry();
  const int i = forkGuardsClaimed.fetch_add(1, std::memory_order_acq_rel);
  if (i >= kMostForkGuards) return;  // more than the library has
  forkGuards[i].give.store(give, std::memory_order_relaxed);
  forkGuards[i].take.store(take, std::memory_order_release);
}

}  // namespace detail

int ThreadLayer::ThreadId() { return detail::CallingThreadId(); }

int ThreadLayer::RegisterThread() {
  if (!registryReady.load(std::memory_order_acquire)) SetUpRegistry();
  const int id = NextId();
  if (id == kUnknown) return 0;
  if (id == NoSlot) {
    // A refused thread that already has a slot keeps it, and one refused before was told so;
    // any other is not measured from now on.
    const void* record = kernel::TlsGetValue(threadIdKey);
    if (record != nullptr) return 0;
    ReportRefused();
  }
  Keep(RecordOf(id));
  return 0;
}

int ThreadLayer::LockDatabase() {
  if (kernel::MutexWait(DatabaseLock()) != 0) {
    detail::WriteLine(kMutexAbandoned);
    return 0;
  }
  return 1;
}

int ThreadLayer::UnlockDatabase() {
  kernel::MutexRelease(databaseLock.load(std::memory_order_acquire));
  return 1;
}

int PlatformLayer::ThreadId() { return ThreadLayer::ThreadId(); }
int PlatformLayer::RegisterThread() { return ThreadLayer::RegisterThread(); }
int PlatformLayer::LockDatabase() { return ThreadLayer::LockDatabase(); }
int PlatformLayer::UnlockDatabase() { return ThreadLayer::UnlockDatabase(); }

}  // namespace kov
