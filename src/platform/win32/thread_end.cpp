// The end of a thread, told by fiber-local storage's callback. Kept apart from the rest of
// the backend so that the tests' fake backend uses the same mechanism.
// Fiber-local storage's callbacks came with Windows Vista.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>

#include "platform/kernel.h"

namespace kov {
namespace kernel {

namespace {
void (*threadEndCallback)(void*) = nullptr;
void NTAPI OnFiberLocalEnd(void* value) {
  if (value != nullptr && threadEndCallback != nullptr) threadEndCallback(value);
}
}  // namespace

bool ThreadEndNotify(void (*atEnd)(void* value), void* value) {
  // Fiber-local storage calls its callback with a thread's value as the thread ends. One
  // index for the process, made by the first call (the thread registry's, the one caller).
  static const DWORD index = [atEnd] {
    threadEndCallback = atEnd;
    return ::FlsAlloc(&OnFiberLocalEnd);
  }();
  return index != FLS_OUT_OF_INDEXES && value != nullptr && ::FlsSetValue(index, value) != 0;
}

}  // namespace kernel
}  // namespace kov
