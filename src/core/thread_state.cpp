#include "core/thread_state.h"

#include <cstdlib>

#include "core/timer_stack.h"
#include "platform/kernel.h"
#include "platform/lifecycle.h"

namespace kov {
namespace detail {

std::atomic<ThreadState*> threadStates[MaxThreads];

namespace {

// A program that never destroys a timer (the C interface's live until the end) still has
// its files completed at exit.
void AtExit() {
  if (!FunctionInfo::WritingAllowed().load(std::memory_order_relaxed)) return;
  lifecycle.writingEnds(true);
  FunctionInfo::WritingAllowed().store(false, std::memory_order_relaxed);
}

// Exit handlers run in the reverse order of their registration, so the exit write is
// registered as the library is loaded: the handlers a program registers afterwards, even
// before its first timer, run before it, and what they time is in the files. A slot made
// during another file's static initialisation, before this one's, registers it then.
bool SetExitHandler() {
  static const bool set = std::atexit(&AtExit) == 0;
  return set;
}
const bool exitHandlerAtLoad = SetExitHandler();

}  // namespace

ThreadState* CreateThreadState(int t) {
  const kernel::KeptErrors kept;
  SetExitHandler();
  // Call-path accounting is read from the environment once, before any slot times.
  CallPaths();
  auto* made = new (std::nothrow) ThreadState(t);
  if (made == nullptr) return nullptr;
  ThreadState* expected = nullptr;
  if (!threadStates[t].compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    delete made;  // another thread made the slot's state first
    return expected;
  }
  return made;
}

}  // namespace detail
}  // namespace kov
