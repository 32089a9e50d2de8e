#include <vector>

#include "core/timer_stack.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/user_event.h"
#include "output/running_values.h"
#include "platform/database_lock.h"

namespace kov {
namespace {

// Another thread's running activations, recounted from the records its slot keeps: the
// owner's call stack is never touched.
void RecountFromRecords(detail::ThreadState& s) {
  std::vector<detail::RunningActivation> running;
  std::vector<detail::TimerValues> stored;
  detail::CopyRunning(s, &running, &stored);
  for (std::size_t i = 0; i < running.size(); ++i) {
    const FunctionInfo* info = running[i].info;
    detail::TimerSlot* slot = info != nullptr ? s.timers.Find(info->index()) : nullptr;
    if (slot == nullptr) continue;
    detail::CountOne(slot->callCount);
    // Each activation with one above it encloses that one.
    if (i + 1 < running.size()) detail::CountOne(slot->childCallCount);
  }
}

}  // namespace

void ResetThreadValues(int threadId) {
  detail::ThreadState* s = detail::ExistingState(threadId);
  if (s == nullptr) return;  // no slot, or one that never stored anything
  detail::DatabaseLock lock;
  detail::ZeroSlotValues(*s);
  if (threadId == PlatformLayer::ThreadId()) {
    // A renumbering another thread made may still be waiting to restart this slot's
    // running activations. On its own slot the caller applies it now, which recounts them
    // as well; recounting alone would let the pending restart count every activation a
    // second time.
    if (detail::RestartPending(*s)) {
      detail::CatchUpRestart(*s);
    } else {
      detail::RecountRunningActivations(*s, nullptr);
    }
  } else {
    RecountFromRecords(*s);
    // The slot's thread may be writing back values it read before the zeroing: it zeroes
    // and recounts them once more at its next start or stop, and once more again when this
    // reset comes in while it does.
    s->resets.fetch_add(1, std::memory_order_release);
    s->seenRestart.fetch_or(detail::kResetBit, std::memory_order_relaxed);
  }
  for (UserEvent* event : UserEvent::EventDatabase()) {
    if (event != nullptr) event->ResetThread(threadId);
  }
}

}  // namespace kov
