// The end of a thread, told by fiber-local storage's callback. Kept apart from the rest of
// the backend so that the tests' fake backend uses the same mechanism.
// Fiber-local storage's callbacks came with Windows Vista.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/kernel.h"

namespace kov {
namespace kernel {

namespace {
std::atomic<void (*)(void*)> threadEndCallback{nullptr};

// One index for the process, made by the first call (the thread registry's, the one caller).
std::atomic<DWORD> fiberIndex{FLS_OUT_OF_INDEXES};

// What the index holds for a fiber: the caller's value, and the fiber it was stored in (null
// when the thread was no fiber then).
struct FiberValue {
  void* value;
  void* fiber;
};

// The running fiber, read from the thread's environment block as GetCurrentFiber reads it
// (whose own reading in the headers trips the compiler's array-bounds warning).
void* RunningFiber() {
  if (!::IsThreadAFiber()) return nullptr;
  void* fiber = nullptr;
#if defined(__x86_64__)
  __asm__ __volatile__("movq %%gs:0x20, %0" : "=r"(fiber));
#elif defined(__i386__)
  __asm__ __volatile__("movl %%fs:0x10, %0" : "=r"(fiber));
#else
  fiber = ::GetCurrentFiber();
#endif
  return fiber;
}

// Stores value for the running fiber, in place of what it held; false on failure.
bool StoreForRunningFiber(DWORD index, void* value) {
  auto* kept = new (std::nothrow) FiberValue{value, RunningFiber()};
  if (kept == nullptr) return false;
  auto* old = static_cast<FiberValue*>(::FlsGetValue(index));
  if (::FlsSetValue(index, kept) == 0) {
    delete kept;
    return false;
  }
  delete old;
  return true;
}

// Windows calls this as a thread ends, for the fiber it then runs (or for the thread, once
// it is a fiber no more), and also as a program deletes a fiber, for that fiber: a fiber
// other than the running one going is not the thread's end, and the value moves to the
// running fiber, which the thread ends in.
void NTAPI OnFiberLocalEnd(void* data) {
  auto* const kept = static_cast<FiberValue*>(data);
  if (kept == nullptr) return;
  void* const value = kept->value;
  void* const fiber = kept->fiber;
  delete kept;
  void (*const atEnd)(void*) = threadEndCallback.load(std::memory_order_acquire);
  if (value == nullptr || atEnd == nullptr) return;
  void* const running = RunningFiber();
  if (fiber != nullptr && running != nullptr && running != fiber) {
    const DWORD index = fiberIndex.load(std::memory_order_acquire);
    if (index != FLS_OUT_OF_INDEXES) StoreForRunningFiber(index, value);
    return;
  }
  atEnd(value);
}

// The index goes when this code does (a DLL unloaded, or the process ending): a thread that
// ends later must not be sent to a callback that is no longer there. Freeing the index calls
// the callback for every thread that has a value, so the callback is switched off first.
struct IndexRelease {
  ~IndexRelease() {
    threadEndCallback.store(nullptr, std::memory_order_release);
    const DWORD index = fiberIndex.exchange(FLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
    if (index != FLS_OUT_OF_INDEXES) ::FlsFree(index);
  }
} indexRelease;
}  // namespace

bool ThreadEndNotify(void (*atEnd)(void* value), void* value) {
  // Fiber-local storage calls its callback with a thread's value as the thread ends.
  static const bool made = [atEnd] {
    threadEndCallback.store(atEnd, std::memory_order_release);
    const DWORD index = ::FlsAlloc(&OnFiberLocalEnd);
    if (index == FLS_OUT_OF_INDEXES) return false;
    fiberIndex.store(index, std::memory_order_release);
    return true;
  }();
  const DWORD index = fiberIndex.load(std::memory_order_acquire);
  return made && index != FLS_OUT_OF_INDEXES && value != nullptr &&
         StoreForRunningFiber(index, value);
}

}  // namespace kernel
}  // namespace kov
