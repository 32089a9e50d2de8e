// The calling thread's id on the timing path: a thread-local copy of what its registration
// stored, read in place.
#ifndef KOV_SRC_PLATFORM_THREAD_ID_H_
#define KOV_SRC_PLATFORM_THREAD_ID_H_

#include <atomic>
#include <cstdint>

namespace kov {
namespace detail {

// Only registration changes a thread's key value, so a copy of the id never goes stale.
constexpr int kThreadIdUnknown = -2;

// A constant-initialised thread-local of the compiler's own kind needs no initialisation
// check where it is read in another file; the initial-exec model keeps the read a single
// instruction in a shared library too.
#if defined(__GNUC__) && defined(__ELF__)
#define KOV_THREAD_ID_LOCAL __thread __attribute__((tls_model("initial-exec")))
#elif defined(__GNUC__)
#define KOV_THREAD_ID_LOCAL __thread
#else
#define KOV_THREAD_ID_LOCAL thread_local
#endif

// The calling thread's id as last read from, or stored into, its key value (kThreadIdUnknown
// until then), and the state of its slot once the timing core has found it (null until
// then, and again whenever the id changes). Both are read in place on the timing path.
#if defined(_WIN32) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
// Windows: in two thread-local storage slots of the OS, read straight from the thread's
// environment block (the compiler's own thread-locals go through an emulation that costs a
// call and a lock at every read). The id is kept plus 3, so that a slot never written reads
// as unknown.
#define KOV_KNOWN_THREAD_IN_TEB 1
// The two slots' numbers; kNoTlsSlot until they are made (and for good when the OS has
// none left).
extern std::atomic<std::uint32_t> knownIdSlot;
extern std::atomic<std::uint32_t> knownStateSlot;
constexpr std::uint32_t kNoTlsSlot = 0xFFFFFFFFu;
// The slots the environment block holds in place; others are read through the OS.
constexpr std::uint32_t kTebSlots = 64;
void* ReadExpansionSlot(std::uint32_t slot);

inline void* ReadKnownSlot(const std::atomic<std::uint32_t>& which) {
  const std::uint32_t slot = which.load(std::memory_order_relaxed);
  if (slot >= kTebSlots) return ReadExpansionSlot(slot);
  // The environment block's own slots: at 0x1480 (64-bit) or 0xE10 (32-bit), one pointer
  // each, where TlsGetValue reads them too.
  void* value;
#if defined(__x86_64__)
  __asm__ __volatile__("movq %%gs:0x1480(,%q1,8), %0" : "=r"(value) : "r"(slot));
#else
  __asm__ __volatile__("movl %%fs:0xE10(,%1,4), %0" : "=r"(value) : "r"(slot));
#endif
  return value;
}

inline int KnownThreadId() {
  const auto kept = reinterpret_cast<std::intptr_t>(ReadKnownSlot(knownIdSlot));
  return kept == 0 ? kThreadIdUnknown : static_cast<int>(kept - 3);
}
inline void* KnownThreadState() { return ReadKnownSlot(knownStateSlot); }
// Stores the calling thread's id; the slot state found for the old one is forgotten.
void SetKnownThreadId(int id);
void SetKnownThreadState(void* state);
#else
struct KnownThread {
  int id;
  void* state;
};
extern KOV_THREAD_ID_LOCAL KnownThread knownThread;

inline int KnownThreadId() { return knownThread.id; }
inline void* KnownThreadState() { return knownThread.state; }
// Stores the calling thread's id; the slot state found for the old one is forgotten.
inline void SetKnownThreadId(int id) {
  knownThread.id = id;
  knownThread.state = nullptr;
}
inline void SetKnownThreadState(void* state) { knownThread.state = state; }
#endif

// The answer for a thread without a known id: registers it on its first use.
int FirstThreadId();

// The calling thread's id, as PlatformLayer::ThreadId answers it.
inline int CallingThreadId() {
  const int known = KnownThreadId();
  return known != kThreadIdUnknown ? known : FirstThreadId();
}

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_THREAD_ID_H_
