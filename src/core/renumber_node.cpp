#include "core/timer_stack.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "platform/clock.h"
#include "platform/database_lock.h"

namespace kov {

void PlatformLayer::RenumberNode(int node, int keepData) {
  SetNodeId(node);
  if (keepData != 0) return;
  const double now = detail::ReadClock();
  detail::ThreadState* self = detail::StateFor(ThreadId());
  {
    detail::DatabaseLock lock;
    detail::ForEachThreadState(detail::ZeroSlotValues);
    detail::restartTime.store(now, std::memory_order_relaxed);
    const std::uint32_t number =
        (detail::timingEpoch.fetch_add(detail::kRestartStep, std::memory_order_acq_rel) +
         detail::kRestartStep) &
        ~detail::kCallPathsBit;
    // The calling thread's own activations restart now; the others' at their next start
    // or stop, on their own thread.
    if (self != nullptr) {
      detail::RecountRunningActivations(*self, &now);
      self->seenRestart.store(number, std::memory_order_relaxed);
    }
  }
}

}  // namespace kov
