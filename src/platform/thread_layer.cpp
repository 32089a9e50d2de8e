#include <atomic>
#include <string>

#include "platform/diagnostics.h"
#include "platform/kernel.h"
#include "kov/platform_layer.h"

namespace kov {
namespace {

constexpr const char* kMutexAbandoned = "The mutex was abandoned";
constexpr const char* kTlsSetProblem = "There was a problem setting the thread specific ID";
constexpr const char* kThreadTableFull =
    "Thread table full: at most 128 thread ids (0 to 127); registration refused, "
    "the thread keeps id ";

std::atomic<bool> registryReady{false};
kernel::TlsKey threadIdKey = 0;  // written once, before registryReady is published
std::atomic<kernel::Mutex> threadIdLock{nullptr};
int lastThreadId = 0;  // guarded by threadIdLock
// The id records: a registered thread's key value points at the record of its id. Ids are
// never reused, so each record is written once, by the registering thread.
int idRecords[MaxThreads];

std::atomic<kernel::Mutex> databaseLock{nullptr};

// The calling thread's id as last read from, or stored into, its key value; -1 until then.
// Only RegisterThread changes a thread's key value, so the copy never goes stale, and the
// timing path (two ThreadId calls per instrumented call) skips the OS lookup.
thread_local int knownThreadId = -1;

void SetUpRegistry() {
  // A function-local static makes the one-time set-up safe even if threads race into it.
  static const bool done = [] {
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

}  // namespace

int ThreadLayer::ThreadId() {
  if (knownThreadId >= 0) return knownThreadId;
  if (!registryReady.load(std::memory_order_acquire)) SetUpRegistry();
  const void* record = kernel::TlsGetValue(threadIdKey);
  knownThreadId = record == nullptr ? 0 : *static_cast<const int*>(record);
  return knownThreadId;
}

int ThreadLayer::RegisterThread() {
  // Before the first ThreadId call there is no lock yet: the wait fails and is reported.
  const kernel::Mutex lock = threadIdLock.load(std::memory_order_acquire);
  if (kernel::MutexWait(lock) != 0) {
    detail::WriteLine(kMutexAbandoned);
    return 0;
  }
  if (lastThreadId >= MaxThreads - 1) {
    kernel::MutexRelease(lock);
    detail::WriteLine(kThreadTableFull + std::to_string(ThreadId()));
    return 0;
  }
  const int id = ++lastThreadId;
  idRecords[id] = id;
  kernel::MutexRelease(lock);
  if (kernel::TlsSetValue(threadIdKey, &idRecords[id])) {
    knownThreadId = id;
  } else {
    detail::WriteLine(kTlsSetProblem);
  }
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
