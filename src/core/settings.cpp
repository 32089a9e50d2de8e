// The per-slot name and the call-path switches of PlatformLayer.
#include <cstring>

#include "core/timer_stack.h"
#include "kov/platform_layer.h"
#include "platform/database_lock.h"

namespace kov {

void PlatformLayer::SetThreadName(const char* name) {
  detail::ThreadState* s = detail::StateFor(ThreadId());
  if (s == nullptr) return;
  // The side-file writer reads the name under the same lock.
  detail::DatabaseLock lock;
  s->named.store(false, std::memory_order_release);
  if (name == nullptr || name[0] == '\0') {
    s->name[0] = '\0';
    return;
  }
  std::size_t n = 0;
  for (; n < detail::kThreadNameMax && name[n] != '\0'; ++n) {
    s->name[n] = name[n] == '\n' || name[n] == '\r' ? ' ' : name[n];
  }
  // A name cut inside a UTF-8 character loses the whole character, not half of it.
  if (name[n] != '\0') {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0u) == 0x80u) --n;
  }
  s->name[n] = '\0';
  s->named.store(true, std::memory_order_release);
}

void PlatformLayer::SetCallPaths(bool on) {
  detail::CallPaths();  // the environment's choice first, so that this call overrides it
  detail::SetCallPathsOn(on);
}

void PlatformLayer::SetCallPathLimits(int depth, int nodes) {
  detail::SetCallPathLimits(depth, nodes);
}

}  // namespace kov
