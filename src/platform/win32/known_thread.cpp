// The calling thread's known id and slot state on Windows: two thread-local storage slots of
// the OS, which the timing path reads straight from the thread's environment block.
#include <windows.h>

#include <cstdint>

#include "platform/thread_id.h"

namespace kov {
namespace detail {

std::atomic<std::uint32_t> knownIdSlot{kNoTlsSlot};
std::atomic<std::uint32_t> knownStateSlot{kNoTlsSlot};

namespace {

// The two slots, made once, before the first id is kept. When the OS has none left, nothing
// is kept and every question takes the slow way.
void MakeKnownSlots() {
  static const bool made = [] {
    const DWORD id = ::TlsAlloc();
    const DWORD state = ::TlsAlloc();
    if (id == TLS_OUT_OF_INDEXES || state == TLS_OUT_OF_INDEXES) return false;
    knownStateSlot.store(state, std::memory_order_relaxed);
    knownIdSlot.store(id, std::memory_order_release);
    return true;
  }();
  (void)made;
}

}  // namespace

void* ReadExpansionSlot(std::uint32_t slot) {
  if (slot == kNoTlsSlot) return nullptr;  // not made (yet): nothing kept
  return ::TlsGetValue(slot);
}

void SetKnownThreadId(int id) {
  MakeKnownSlots();
  const std::uint32_t idSlot = knownIdSlot.load(std::memory_order_acquire);
  if (idSlot == kNoTlsSlot) return;
  ::TlsSetValue(idSlot, reinterpret_cast<void*>(static_cast<std::intptr_t>(id) + 3));
  ::TlsSetValue(knownStateSlot.load(std::memory_order_relaxed), nullptr);
}

void SetKnownThreadState(void* state) {
  const std::uint32_t stateSlot = knownStateSlot.load(std::memory_order_acquire);
  if (stateSlot != kNoTlsSlot) ::TlsSetValue(stateSlot, state);
}

}  // namespace detail
}  // namespace kov
