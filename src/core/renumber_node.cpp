#include "platform/clock.h"
#include "platform/database_lock.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "core/timer_stack.h"

namespace kov {

void PlatformLayer::RenumberNode(int node, int keepData) {
  SetNodeId(node);
  if (keepData != 0) return;
  const double now = detail::ReadClock();
  const int self = ThreadId();
  {
    detail::DatabaseLock lock;
    for (int k = 0; k < MaxThreads; ++k) {
      for (FunctionInfo* info : FunctionInfo::FunctionDatabase()) {
        if (info != nullptr) detail::ZeroCountsAndTimes(info->slot(k));
      }
    }
    detail::restartTime.store(now, std::memory_order_relaxed);
    const std::uint32_t number =
        detail::restartNumber.fetch_add(1, std::memory_order_acq_rel) + 1;
    // The calling thread's own activations restart now; the others' at their next start
    // or stop, on their own thread.
    detail::RecountRunningActivations(self, &now);
    detail::slotStacks[self].seenRestart.store(number, std::memory_order_relaxed);
  }
}

}  // namespace kov
