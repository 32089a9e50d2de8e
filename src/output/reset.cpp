#include "core/timer_stack.h"
#include "platform/database_lock.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/user_event.h"

namespace kov {

void ResetThreadValues(int threadId) {
  detail::DatabaseLock lock;
  for (FunctionInfo* info : FunctionInfo::FunctionDatabase()) {
    if (info == nullptr) continue;
    detail::ZeroCountsAndTimes(info->slot(threadId));
  }
  // A renumbering another thread made may still be waiting to restart this slot's running
  // activations. On its own slot the caller applies it now, which recounts them as well;
  // recounting alone would let the pending restart count every activation a second time.
  if (threadId == PlatformLayer::ThreadId() &&
      detail::slotStacks[threadId].seenRestart.load(std::memory_order_relaxed) !=
          detail::restartNumber.load(std::memory_order_acquire)) {
    detail::CatchUpRestart(threadId);
  } else {
    detail::RecountRunningActivations(threadId, nullptr);
  }
  for (UserEvent* event : UserEvent::EventDatabase()) {
    if (event != nullptr) event->ResetThread(threadId);
  }
}

}  // namespace kov
