#include "../core/timer_stack.h"
#include "../platform/database_lock.h"
#include "kov/function_info.h"
#include "kov/profile_output.h"
#include "kov/user_event.h"

namespace kov {

void ResetThreadValues(int threadId) {
  detail::DatabaseLock lock;
  for (FunctionInfo* info : FunctionInfo::FunctionDatabase()) {
    if (info == nullptr) continue;
    detail::ZeroCountsAndTimes(info->slot(threadId));
  }
  detail::RecountRunningActivations(threadId, nullptr);
  for (UserEvent* event : UserEvent::EventDatabase()) {
    if (event != nullptr) event->ResetThread(threadId);
  }
}

}  // namespace kov
