// A bare per-thread timer accumulator, for comparing the instructions of KOV's timer pair
// with what the same statistics cost with nothing else kept (make bench-instructions builds
// it once for each level and counts one nested pair under callgrind). Each level adds one
// behaviour KOV keeps (-DLEVEL=0..5):
//   0  a thread-local frame stack and a flat table of values per thread: calls, child
//      calls, exclusive and inclusive ticks, recursion counted once; start and stop inline
//   1  + the start and stop out of line, as a library's entry points are
//   2  + the thread found from the id the caller passes (bounds check, table of states),
//      and the id asked anew at the stop
//   3  + the switches: a restart number, the group mask and the instrumentation switch,
//      tested at the start and at the stop
//   4  + readers on other threads: frames as relaxed atomics published by the depth, a
//      sequence stepped around each stop, the stop checking that it is the innermost
//   5  + values in memory grown per thread (index -> chunk -> slot), counts that stay at
//      the largest 32-bit value, times as double microseconds (-DTICKS: as integer ticks)
// Usage: instruction_floor COUNT (runs COUNT pairs nested in an outer frame).
#include <x86intrin.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef LEVEL
#define LEVEL 0
#endif
#if LEVEL >= 1
#define ENTRY __attribute__((noinline))
#else
#define ENTRY inline __attribute__((always_inline))
#endif

struct Info {
  std::uint32_t index;
  std::uint32_t group;
};

#if LEVEL >= 5 && defined(TICKS)
using Count = std::atomic<std::int32_t>;
using Time = std::atomic<std::int64_t>;
#elif LEVEL >= 5
using Count = std::atomic<std::int32_t>;
using Time = std::atomic<double>;
#elif LEVEL >= 4
using Count = std::atomic<std::int64_t>;
using Time = std::atomic<std::int64_t>;
#else
using Count = std::int64_t;
using Time = std::int64_t;
#endif
#if LEVEL >= 4
template <typename T>
using Shared = std::atomic<T>;
template <typename T>
T Get(const std::atomic<T>& v) {
  return v.load(std::memory_order_relaxed);
}
template <typename T, typename U>
void Set(std::atomic<T>& v, U x) {
  v.store(static_cast<T>(x), std::memory_order_relaxed);
}
#else
template <typename T>
using Shared = T;
template <typename T>
T Get(const T& v) {
  return v;
}
template <typename T, typename U>
void Set(T& v, U x) {
  v = static_cast<T>(x);
}
#endif

struct Slot {
  Count calls{0}, childCalls{0};
  Time excl{0}, incl{0};
  Shared<bool> active{false};
};
struct Frame {
  Shared<const Info*> info{nullptr};
  Shared<std::uint64_t> start{0};
  Shared<std::uint64_t> child{0};
  Shared<const void*> owner{nullptr};
  Shared<bool> addsIncl{false};
};
struct State {
  std::atomic<std::uint32_t> depth{0};
  std::atomic<std::uint32_t> seq{0};
  std::uint32_t seen = 0;
  Frame frames[128];
#if LEVEL >= 5
  Slot* chunks[256] = {};
#else
  Slot slots[1024];
#endif
};

thread_local State* tls;
thread_local int tid = 0;
State* states[1024];
std::atomic<std::uint32_t> epoch{0};
std::atomic<std::uint32_t> mask{~0u};
std::atomic<bool> on{true};

inline Slot* SlotOf(State* s, std::uint32_t i) {
#if LEVEL >= 5
  Slot* c = s->chunks[i >> 8];
  return c != nullptr ? &c[i & 255] : nullptr;
#else
  return &s->slots[i];
#endif
}
inline void CountOne(Count& c) {
#if LEVEL >= 5
  std::int32_t n;
  if (__builtin_add_overflow(Get(c), 1, &n)) n = 0x7fffffff;
  Set(c, n);
#else
  Set(c, Get(c) + 1);
#endif
}
#if LEVEL >= 5 && !defined(TICKS)
inline double Value(std::uint64_t ticks) {
  return static_cast<double>(static_cast<std::int64_t>(ticks)) * 0.0003;
}
#else
inline std::uint64_t Value(std::uint64_t ticks) { return ticks; }
#endif
inline bool SwitchesOn(const State* s, const Info* i) {
#if LEVEL >= 3
  return s->seen == epoch.load(std::memory_order_acquire) &&
         (i->group & mask.load(std::memory_order_relaxed)) != 0 &&
         on.load(std::memory_order_relaxed);
#else
  (void)s, (void)i;
  return true;
#endif
}

struct Scope {
  const Info* info;
  std::uint32_t d = ~0u;
#if LEVEL >= 2
  ENTRY Scope(const Info* i, int t) : info(i) {
    if (static_cast<unsigned>(t) >= 1024u) return;
    State* s = states[t];
    if (s == nullptr) return;
#else
  ENTRY explicit Scope(const Info* i) : info(i) {
    State* s = tls;
#endif
    if (!SwitchesOn(s, i)) return;
    const std::uint32_t dd = s->depth.load(std::memory_order_relaxed);
    if (dd >= 128) return;
    Slot* sl = SlotOf(s, i->index);
    if (sl == nullptr) return;
    d = dd;
    Frame& f = s->frames[dd];
    const bool adds = !Get(sl->active);
    if (adds) Set(sl->active, true);
    Set(f.info, i);
    Set(f.child, 0);
    Set(f.addsIncl, adds);
#if LEVEL >= 4
    Set(f.owner, this);
#endif
    Set(f.start, __rdtsc());
    s->depth.store(dd + 1, LEVEL >= 4 ? std::memory_order_release : std::memory_order_relaxed);
  }
  ENTRY ~Scope() {
#if LEVEL >= 2
    State* s = states[tid];
#else
    State* s = tls;
#endif
    if (d == ~0u) return;
    if (!SwitchesOn(s, info)) return;
    if (s->depth.load(std::memory_order_relaxed) != d + 1) return;
    Frame& f = s->frames[d];
#if LEVEL >= 4
    if (Get(f.owner) != this) return;
    s->seq.store(s->seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
#endif
    const std::uint64_t e = __rdtsc() - Get(f.start);
    Slot* sl = SlotOf(s, info->index);
    CountOne(sl->calls);
    if (Get(f.addsIncl)) {
      Set(sl->active, false);
      Set(sl->incl, Get(sl->incl) + Value(e));
    }
    Set(sl->excl, Get(sl->excl) + Value(e - Get(f.child)));
    if (d > 0) {
      Frame& up = s->frames[d - 1];
      Set(up.child, Get(up.child) + e);
      CountOne(SlotOf(s, Get(up.info)->index)->childCalls);
    }
    s->depth.store(d, std::memory_order_relaxed);
#if LEVEL >= 4
    s->seq.store(s->seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
#endif
  }
};

__attribute__((noinline)) void Pair(const Info* i) {
#if LEVEL >= 2
  Scope scope(i, tid);
#else
  Scope scope(i);
#endif
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long n = std::strtol(argv[1], nullptr, 10);
  State* s = new State();
  tls = s;
  states[0] = s;
#if LEVEL >= 5
  s->chunks[0] = new Slot[256];
#endif
  static Info outer{0, ~0u}, inner{1, ~0u};
  Set(s->frames[0].info, &outer);  // the pairs run nested in an outer activation
  s->depth.store(1);
  for (long k = 0; k < n; ++k) Pair(&inner);
  std::printf("%lld\n", static_cast<long long>(Get(SlotOf(s, 1)->calls)));
  return 0;
}
