// The function hooks of -finstrument-functions. A function's first entry anywhere creates its
// timer, once, under a lock; every thread then keeps the timer in a cache of its own, keyed
// by the function's address, so that later entries take no lock and allocate nothing.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "auto/function_names.h"
#include "kov/auto.h"
#include "kov/platform_layer.h"
#include "kov/prof.h"

namespace kov {
namespace detail {
namespace {

constexpr const char* kDefaultGroupName = "KOV_DEFAULT";
constexpr KovGroup kDefaultGroup = 0xffffffffu;
constexpr const char* kExitMessage = "exit";

// A function and its timer, as the registry holds them: the registry's elements never move,
// so a thread's cache holds pointers to them, and the timer of an element the cache holds
// is set, once, before the element reaches any cache.
using Known = std::pair<const void* const, KovTimer*>;

KOV_NO_INSTRUMENT inline std::size_t Slot(const void* function, std::size_t mask) {
  // Fibonacci hashing: function addresses are aligned, their low bits carry little.
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(function));
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The first empty place of an open-addressing table (empty: a value-initialised entry) at
// or after function's own, with linear probing.
// Requires: the table has an empty place.
template <typename Entry>
KOV_NO_INSTRUMENT std::size_t EmptyPlace(const Entry* table, std::size_t mask,
                                         const void* function) {
  std::size_t i = Slot(function, mask);
  while (table[i] != Entry{}) i = (i + 1) & mask;
  return i;
}

// Every timer kov-auto made, by function, and the group new timers get. The elements are
// kept in a deque (they never move) and found through an open-addressing table of their
// numbers, at most three quarters full: 16 bytes an element and 5 to 11 bytes of table,
// where a node-based map takes about 64.
struct Registry {
  std::mutex lock;
  std::deque<Known> known;
  std::vector<std::uint32_t> table;  // an element's number + 1; 0 for an empty place
  KovGroup group = kDefaultGroup;
  std::string groupName = kDefaultGroupName;
  bool exitHandlerSet = false;
};

// The element of function, null when there is none.
// Requires: the registry's lock is held.
KOV_NO_INSTRUMENT Known* Find(Registry& r, const void* function) {
  if (r.table.empty()) return nullptr;
  const std::size_t mask = r.table.size() - 1;
  for (std::size_t i = Slot(function, mask);; i = (i + 1) & mask) {
    const std::uint32_t number = r.table[i];
    if (number == 0) return nullptr;
    if (r.known[number - 1].first == function) return &r.known[number - 1];
  }
}

// The element of function, added (with no timer) when there is none.
// Requires: the registry's lock is held. Throws std::bad_alloc.
KOV_NO_INSTRUMENT Known& FindOrAdd(Registry& r, const void* function) {
  if (Known* found = Find(r, function)) return *found;
  if (4 * (r.known.size() + 1) > 3 * r.table.size()) {
    std::vector<std::uint32_t> grown(r.table.empty() ? 1024 : 2 * r.table.size(), 0);
    const std::size_t mask = grown.size() - 1;
    for (std::size_t n = 0; n < r.known.size(); ++n) {
      grown[EmptyPlace(grown.data(), mask, r.known[n].first)] = static_cast<std::uint32_t>(n + 1);
    }
    r.table.swap(grown);
  }
  r.known.emplace_back(function, nullptr);
  r.table[EmptyPlace(r.table.data(), r.table.size() - 1, function)] =
      static_cast<std::uint32_t>(r.known.size());
  return r.known.back();
}

// A fork must not leave the registry's lock, or the naming tables', held in the child by a
// thread it does not have: the forking thread takes both first. A thread may hold the
// registry's lock while it makes a timer, which takes the library's own locks, so these are
// taken before them: the handlers are set with the registry, after the library's, and the
// handlers set last run first before a fork.
KOV_NO_INSTRUMENT Registry& TheRegistry();

KOV_NO_INSTRUMENT void TakeLocksForFork() {
  TheRegistry().lock.lock();
  LockNames();
}
KOV_NO_INSTRUMENT void GiveLocksAfterFork() {
  UnlockNames();
  TheRegistry().lock.unlock();
}

KOV_NO_INSTRUMENT Registry& TheRegistry() {
  static Registry* registry = [] KOV_NO_INSTRUMENT {
    // The library sets its fork handlers as it first hands out a thread id, and kov-auto's
    // come after them (see TakeLocksForFork).
    PlatformLayer::ThreadId();
    auto* made = new Registry();  // never destroyed: hooks run during exit too
    OnFork(&TakeLocksForFork, &GiveLocksAfterFork);
    return made;
  }();
  return *registry;
}

// Set once the program has begun to exit: from then on the hooks measure nothing, so that
// the destructors run by exit neither rewrite the profile files nor reach torn-down state.
std::atomic<bool> stopped{false};

using CacheEntry = const Known*;

// An activation the hooks started, and where its function's frame lies: the stack pointer
// of the function when it called the entry hook.
struct Running {
  KovTimer* timer;
  std::uintptr_t frame;
};

constexpr std::size_t kInlineEntries = 64;
constexpr std::size_t kInlineRunning = 64;

// A thread's open-addressing table of the functions it entered, by address, linear probing,
// at most three quarters full, and the timers of the activations the hooks started and have not
// stopped yet, innermost last. Both start in the thread's own storage and move to the heap
// as they grow. Plain data, so that reaching it costs no guard and it outlives every
// destructor.
struct ThreadCache {
  CacheEntry inlineEntries[kInlineEntries];
  CacheEntry* entries;  // null until the thread's first hook
  std::size_t mask;
  std::size_t used;
  Running inlineRunning[kInlineRunning];
  Running* running;  // null until the thread's first hook
  std::size_t runningCapacity;
  std::size_t depth;  // may exceed runningCapacity when the stack could not grow
  bool busy;          // inside a hook: a function the hook itself calls is not measured
  bool retired;       // the thread is ending: the heap table is gone, the cache no longer grows
};

thread_local ThreadCache cache;

KOV_NO_INSTRUMENT inline KovTimer* Cached(const ThreadCache& c, const void* function) {
  const CacheEntry* entries = c.entries;
  if (entries == nullptr) return nullptr;
  for (std::size_t i = Slot(function, c.mask);; i = (i + 1) & c.mask) {
    const Known* known = entries[i];
    if (known == nullptr) return nullptr;
    if (known->first == function) return known->second;
  }
}

KOV_NO_INSTRUMENT void Place(CacheEntry* entries, std::size_t mask, const Known* known) {
  entries[EmptyPlace(entries, mask, known->first)] = known;
}

// Stops the activations the hooks started on this thread and left running, innermost first;
// the stop of the thread's outermost activation writes its file.
KOV_NO_INSTRUMENT void StopRunning(ThreadCache& c) {
  while (c.depth > 0) {
    --c.depth;
    if (c.depth >= c.runningCapacity) {
      prof_exit(kExitMessage);  // some timers went unrecorded: stop everything
      break;
    }
    prof_stop_timer(c.running[c.depth].timer);
  }
  c.depth = 0;
}

// Stops the innermost activations down to depth, charged until now: the program left their
// functions without their exit hooks (a longjmp past them).
KOV_NO_INSTRUMENT void StopAbandoned(ThreadCache& c, std::size_t depth) {
  while (c.depth > depth) {
    --c.depth;
    prof_stop_timer(c.running[c.depth].timer);
  }
}

// Before a function whose frame is frame starts (its timer entering, null when it has none
// yet): a function calls the entry hook with its frame set up, and every call it makes puts
// at least a return address below that, so a running caller's frame lies strictly above its
// callee's, and an activation whose frame lies below frame was abandoned. An inlined
// function shares its caller's frame, so an equal frame tells nothing, but for the same
// function: no function runs inside itself at one frame, so an activation of the entering
// function at its frame was abandoned (a loop that longjmps back to where it calls the
// function again). Frames above the thread's outermost activation are on another stack (a
// coroutine's, a signal stack), where nothing is stopped.
KOV_NO_INSTRUMENT inline bool Abandoned(const Running& running, std::uintptr_t frame,
                                        const KovTimer* entering) {
  return running.frame < frame || (running.frame == frame && running.timer == entering);
}

__attribute__((noinline, cold)) KOV_NO_INSTRUMENT void StopAbandonedBelowSlow(
    ThreadCache& c, std::uintptr_t frame, const KovTimer* entering) {
  if (frame > c.running[0].frame) return;
  std::size_t depth = c.depth - 1;
  while (depth > 0 && Abandoned(c.running[depth - 1], frame, entering)) --depth;
  StopAbandoned(c, depth);
}

// The checks inline, the stopping out of line. With no activation, depth - 1 wraps past any
// capacity; with more than were recorded, it is at least the capacity: neither is checked.
KOV_NO_INSTRUMENT inline void StopAbandonedBelow(ThreadCache& c, std::uintptr_t frame,
                                                 const KovTimer* entering) {
  const std::size_t depth = c.depth;
  if (depth - 1 < c.runningCapacity && Abandoned(c.running[depth - 1], frame, entering)) {
    StopAbandonedBelowSlow(c, frame, entering);
  }
}

// Before the function of timer ends: whatever started inside its innermost activation was
// abandoned. (The exit hook may be called with the frame already taken down: only the
// timer tells which activation ends.)
__attribute__((noinline, cold)) KOV_NO_INSTRUMENT void StopAbandonedInsideSlow(ThreadCache& c,
                                                                               KovTimer* timer) {
  for (std::size_t depth = c.depth - 1; depth > 0; --depth) {
    if (c.running[depth - 1].timer == timer) return StopAbandoned(c, depth);
  }
}

// As StopAbandonedBelow, the checks inline.
KOV_NO_INSTRUMENT inline void StopAbandonedInside(ThreadCache& c, KovTimer* timer) {
  const std::size_t depth = c.depth;
  if (depth - 1 < c.runningCapacity && c.running[depth - 1].timer != timer) {
    StopAbandonedInsideSlow(c, timer);
  }
}

// Set up on a thread's first hook; its end comes when the thread ends, and for the thread
// that calls exit, before any static object is destroyed (so while the profile files may
// still be written). It stops what the hooks left running (exit, or a thread's end, called
// from timed functions) and frees the heap storage; later hooks on the thread use the
// inline tables.
struct ThreadEnd {
  KOV_NO_INSTRUMENT ~ThreadEnd() {
    ThreadCache& c = cache;
    const bool wasBusy = c.busy;
    c.busy = true;
    StopRunning(c);
    if (c.running != c.inlineRunning) std::free(c.running);
    c.running = c.inlineRunning;
    c.runningCapacity = kInlineRunning;
    if (c.entries != c.inlineEntries) std::free(c.entries);
    std::memset(c.inlineEntries, 0, sizeof c.inlineEntries);
    c.entries = c.inlineEntries;
    c.mask = kInlineEntries - 1;
    c.used = 0;
    c.retired = true;
    c.busy = wasBusy;
  }
};

// Records a started activation, growing the stack when it is full (only when the thread
// reaches a new depth).
KOV_NO_INSTRUMENT inline void Push(ThreadCache& c, KovTimer* timer, std::uintptr_t frame) {
  if (c.depth >= c.runningCapacity && !c.retired) {
    const std::size_t capacity = 2 * c.runningCapacity;
    auto* grown = static_cast<Running*>(std::malloc(capacity * sizeof(Running)));
    if (grown != nullptr) {
      std::memcpy(grown, c.running, c.runningCapacity * sizeof(Running));
      if (c.running != c.inlineRunning) std::free(c.running);
      c.running = grown;
      c.runningCapacity = capacity;
    }
  }
  if (c.depth < c.runningCapacity) c.running[c.depth] = Running{timer, frame};
  ++c.depth;
}

KOV_NO_INSTRUMENT void Remember(ThreadCache& c, const Known* known) {
  if (c.entries == nullptr) {
    c.entries = c.inlineEntries;
    c.mask = kInlineEntries - 1;
    c.running = c.inlineRunning;
    c.runningCapacity = kInlineRunning;
    thread_local ThreadEnd end;  // registers the thread's end, once
    (void)end;
  }
  const std::size_t capacity = c.mask + 1;
  if (4 * (c.used + 1) > 3 * capacity) {
    if (c.retired) return;  // found through the registry from now on
    auto* grown = static_cast<CacheEntry*>(std::calloc(2 * capacity, sizeof(CacheEntry)));
    if (grown == nullptr) return;
    for (std::size_t i = 0; i < capacity; ++i) {
      if (c.entries[i] != nullptr) Place(grown, 2 * capacity - 1, c.entries[i]);
    }
    if (c.entries != c.inlineEntries) std::free(c.entries);
    c.entries = grown;
    c.mask = 2 * capacity - 1;
  }
  Place(c.entries, c.mask, known);
  ++c.used;
}

KOV_NO_INSTRUMENT void AtExit() {
  stopped.store(true, std::memory_order_relaxed);
  // Where the run-time ends no thread-local objects on exit, the exiting thread's file is
  // written here.
  StopRunning(cache);
}

// The registry's element of the function, null when there is none, and its timer, read
// under the lock.
__attribute__((noinline)) KOV_NO_INSTRUMENT const Known* RegisteredEntry(Registry& registry,
                                                                         const void* function,
                                                                         KovTimer** timer) {
  std::lock_guard<std::mutex> guard(registry.lock);
  const Known* found = Find(registry, function);
  *timer = found != nullptr ? found->second : nullptr;
  return found;
}

KOV_NO_INSTRUMENT KovTimer* Registered(Registry& registry, const void* function) {
  KovTimer* timer = nullptr;
  RegisteredEntry(registry, function, &timer);
  return timer;
}

// Keeps the program's errno across a first entry, whose naming reads the object's file.
class KeptErrno {
 public:
  KOV_NO_INSTRUMENT KeptErrno() : saved_(errno) {}
  KOV_NO_INSTRUMENT ~KeptErrno() { errno = saved_; }
  KeptErrno(const KeptErrno&) = delete;
  KeptErrno& operator=(const KeptErrno&) = delete;

 private:
  int saved_;
};

// The function's timer, created on its first entry in the process; null when it cannot be
// made. The name is found with no lock held: the loader's lock, which naming takes, may be
// held by a thread that runs instrumented code (a library's constructors) and waits for ours.
__attribute__((noinline)) KOV_NO_INSTRUMENT KovTimer* FirstEntry(ThreadCache& c,
                                                                 const void* function) {
  const KeptErrno kept;
  try {
    Registry& registry = TheRegistry();
    KovTimer* timer = nullptr;
    const Known* known = RegisteredEntry(registry, function, &timer);
    if (timer == nullptr) {
      const FunctionName name = NameFunction(function);
      std::lock_guard<std::mutex> guard(registry.lock);
      Known& entry = FindOrAdd(registry, function);
      if (entry.second == nullptr) {
        entry.second = prof_create_timer(name.name.c_str(), name.object.c_str(), registry.group,
                                         registry.groupName.c_str());
      }
      timer = entry.second;
      known = &entry;
      if (timer != nullptr && !registry.exitHandlerSet) {
        registry.exitHandlerSet = true;
        std::atexit(AtExit);
      }
    }
    if (timer != nullptr) Remember(c, known);
    return timer;
  } catch (...) {
    return nullptr;  // out of memory: the function goes unmeasured
  }
}

}  // namespace
}  // namespace detail
}  // namespace kov

using kov::detail::ThreadCache;

extern "C" {

void prof_auto_set_group(KovGroup group, const char* groupName) {
  kov::detail::Registry& registry = kov::detail::TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.group = group;
  registry.groupName = groupName != nullptr ? groupName : "";
}

void __cyg_profile_func_enter(void* function, void* /*callSite*/) {
  ThreadCache& c = kov::detail::cache;
  if (c.busy || kov::detail::stopped.load(std::memory_order_relaxed)) return;
  c.busy = true;
  // The function's stack pointer when it called this hook.
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_dwarf_cfa());
  KovTimer* timer = kov::detail::Cached(c, function);
  kov::detail::StopAbandonedBelow(c, frame, timer);
  if (timer == nullptr) timer = kov::detail::FirstEntry(c, function);
  if (timer != nullptr) {
    prof_start_timer(timer);
    kov::detail::Push(c, timer, frame);
  }
  c.busy = false;
}

void __cyg_profile_func_exit(void* function, void* /*callSite*/) {
  ThreadCache& c = kov::detail::cache;
  if (c.busy || kov::detail::stopped.load(std::memory_order_relaxed)) return;
  c.busy = true;
  // Only what the hooks started is stopped: with nothing of theirs running (the entry came
  // before the thread's hooks did, or its activation was stopped with the thread's end), a
  // stop would end the program's own innermost timer.
  if (c.depth > 0) {
    KovTimer* timer = kov::detail::Cached(c, function);
    // Not cached: the entry was not measured, or the cache was emptied at thread end.
    if (timer == nullptr) timer = kov::detail::Registered(kov::detail::TheRegistry(), function);
    if (timer != nullptr) {
      kov::detail::StopAbandonedInside(c, timer);
      prof_stop_timer(timer);
      --c.depth;
    }
  }
  c.busy = false;
}

}  // extern "C"
