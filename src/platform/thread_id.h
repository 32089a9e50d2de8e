// The calling thread's id on the timing path: a thread-local copy of what its registration
// stored, read in place.
#ifndef KOV_SRC_PLATFORM_THREAD_ID_H_
#define KOV_SRC_PLATFORM_THREAD_ID_H_

namespace kov {
namespace detail {

// The calling thread's id as last read from, or stored into, its key value; -2 until then.
// Only registration changes a thread's key value, so the copy never goes stale.
constexpr int kThreadIdUnknown = -2;

// The calling thread's id, and the state of its slot once the timing core has found it (null
// until then, and again whenever the id changes), kept together so that one thread-local
// access reaches both.
struct KnownThread {
  int id;
  void* state;
};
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
extern KOV_THREAD_ID_LOCAL KnownThread knownThread;

// Stores the calling thread's id; the slot state found for the old one is forgotten.
inline void SetKnownThreadId(int id) {
  knownThread.id = id;
  knownThread.state = nullptr;
}

// The answer for a thread without a known id: registers it on its first use.
int FirstThreadId();

// The calling thread's id, as PlatformLayer::ThreadId answers it.
inline int CallingThreadId() {
  const int known = knownThread.id;
  return known != kThreadIdUnknown ? known : FirstThreadId();
}

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_THREAD_ID_H_
