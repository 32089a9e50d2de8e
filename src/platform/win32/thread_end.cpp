// The end of a thread, told by fiber-local storage's callback. Kept apart from the rest of
// the backend so that the tests' fake backend uses the same mechanism.
// Fiber-local storage's callbacks came with Windows Vista.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>

#include <atomic>

#include "platform/kernel.h"

namespace kov {
namespace kernel {

namespace {
std::atomic<void (*)(void*)> threadEndCallback{nullptr};
void NTAPI OnFiberLocalEnd(void* value) {
  void (*const atEnd)(void*) = threadEndCallback.load(std::memory_order_acquire);
  if (value != nullptr && atEnd != nullptr) atEnd(value);
}

// One index for the process, made by the first call (the thread registry's, the one caller).
std::atomic<DWORD> fiberIndex{FLS_OUT_OF_INDEXES};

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
         ::FlsSetValue(index, value) != 0;
}

}  // namespace kernel
}  // namespace kov
