// Everything one thread slot owns: its timer stack, the records other threads read of its
// running activations, and its tables of timer and event values, grown as the slot first
// uses a timer or an event.
#ifndef KOV_SRC_CORE_THREAD_STATE_H_
#define KOV_SRC_CORE_THREAD_STATE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/call_path.h"
#include "kov/function_info.h"
#include "kov/profile_group.h"
#include "kov/profiler.h"
#include "kov/user_event.h"

// The timing path's small helpers are always inlined, whatever the inliner's budget; its
// rare cases are kept out of line and out of the way.
#if defined(__GNUC__)
#define KOV_TIMING_INLINE inline __attribute__((always_inline))
#define KOV_COLD __attribute__((noinline, cold))
#else
#define KOV_TIMING_INLINE inline
#define KOV_COLD
#endif

namespace kov {
namespace detail {

// A table indexed by a dense index, grown in chunks that never move once published, so a
// reader on another thread may follow a chunk pointer while the owner adds chunks. With
// kMarked, every slot also has a mark, kept beside the chunk's slots rather than in them so
// that the slots stay small. The first kNearChunks chunks are found in a directory inside
// the table; the directory of the rest is made when the first of them is, so that a table
// costs little until a program uses that many indexes.
template <typename Slot, int kChunkBits, int kDirectorySize, int kNearChunks, bool kMarked = false>
class ChunkedTable {
 public:
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr std::uint32_t kCapacity = kChunkSize * kDirectorySize;
  using Mark = std::atomic<bool>;

  ChunkedTable() = default;
  ChunkedTable(const ChunkedTable&) = delete;
  ChunkedTable& operator=(const ChunkedTable&) = delete;
  ~ChunkedTable() {
    for (auto& chunk : near_) delete chunk.load(std::memory_order_relaxed);
    if (Entry* far = far_.load(std::memory_order_relaxed)) {
      for (std::uint32_t i = 0; i < kFarChunks; ++i) delete far[i].load(std::memory_order_relaxed);
      delete[] far;
    }
  }

  // The slot, or null when its chunk was never made (nothing was ever stored there).
  KOV_TIMING_INLINE Slot* Find(std::uint32_t index) const {
    Chunk* chunk = ChunkOf(index);
    return chunk != nullptr ? &chunk->slots[index & (kChunkSize - 1)] : nullptr;
  }
  // The slot and, in *mark, its mark; null (and *mark untouched) as Find.
  KOV_TIMING_INLINE Slot* Find(std::uint32_t index, Mark** mark) const {
    Chunk* chunk = ChunkOf(index);
    if (chunk == nullptr) return nullptr;
    *mark = &chunk->marks[index & (kChunkSize - 1)];
    return &chunk->slots[index & (kChunkSize - 1)];
  }
  // The slot's mark, or null as Find.
  KOV_TIMING_INLINE Mark* FindMark(std::uint32_t index) const {
    Chunk* chunk = ChunkOf(index);
    return chunk != nullptr ? &chunk->marks[index & (kChunkSize - 1)] : nullptr;
  }

  // The slot and its mark, making their chunk when needed; null past the capacity or out of
  // memory.
  Slot* Get(std::uint32_t index, Mark** mark) {
    Chunk* chunk = ChunkOf(index);
    if (chunk == nullptr) chunk = Grow(index);
    if (chunk == nullptr) return nullptr;
    *mark = &chunk->marks[index & (kChunkSize - 1)];
    return &chunk->slots[index & (kChunkSize - 1)];
  }
  Slot* Get(std::uint32_t index) {
    Mark* mark = nullptr;
    return Get(index, &mark);
  }

  // Calls visit(slot) for every slot of every chunk made so far.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const auto& entry : near_) VisitChunk(entry, visit);
    if (const Entry* far = far_.load(std::memory_order_acquire)) {
      for (std::uint32_t i = 0; i < kFarChunks; ++i) VisitChunk(far[i], visit);
    }
  }

 private:
  static_assert(kNearChunks > 0 && kNearChunks < kDirectorySize, "a near and a far part");
  static constexpr std::uint32_t kFarChunks = kDirectorySize - kNearChunks;

  struct Chunk {
    Slot slots[kChunkSize];
    Mark marks[kMarked ? kChunkSize : 1] = {};
  };
  using Entry = std::atomic<Chunk*>;

  template <typename Visit>
  static void VisitChunk(const Entry& entry, Visit& visit) {
    Chunk* chunk = entry.load(std::memory_order_acquire);
    if (chunk == nullptr) return;
    for (std::uint32_t i = 0; i < kChunkSize; ++i) visit(chunk->slots[i]);
  }

  // Inline whole, the far part too: a call here would cost the timing path a frame.
  KOV_TIMING_INLINE Chunk* ChunkOf(std::uint32_t index) const {
    const std::uint32_t c = index >> kChunkBits;
#if defined(__GNUC__)
    if (__builtin_expect(c < static_cast<std::uint32_t>(kNearChunks), 1))
#else
    if (c < static_cast<std::uint32_t>(kNearChunks))
#endif
      return near_[c].load(std::memory_order_acquire);
    if (c >= static_cast<std::uint32_t>(kDirectorySize)) return nullptr;
    const Entry* far = far_.load(std::memory_order_acquire);
    return far != nullptr ? far[c - kNearChunks].load(std::memory_order_acquire) : nullptr;
  }

  // The directory entry of chunk c, making the far directory when needed; null past the
  // capacity or out of memory.
  Entry* EntryOf(std::uint32_t c) {
    if (c < static_cast<std::uint32_t>(kNearChunks)) return &near_[c];
    if (c >= static_cast<std::uint32_t>(kDirectorySize)) return nullptr;
    Entry* far = far_.load(std::memory_order_acquire);
    if (far == nullptr) {
      Entry* made = new (std::nothrow) Entry[kFarChunks]();
      if (made == nullptr) return nullptr;
      if (far_.compare_exchange_strong(far, made, std::memory_order_acq_rel)) {
        far = made;
      } else {
        delete[] made;  // another thread made it first
      }
    }
    return &far[c - kNearChunks];
  }

  KOV_COLD Chunk* Grow(std::uint32_t index) {
    Entry* entry = EntryOf(index >> kChunkBits);
    if (entry == nullptr) return nullptr;
    Chunk* made = new (std::nothrow) Chunk();
    if (made == nullptr) return nullptr;
    Chunk* expected = nullptr;
    if (!entry->compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      delete made;  // another thread made it first
      return expected;
    }
    return made;
  }

  Entry near_[kNearChunks] = {};
  std::atomic<Entry*> far_{nullptr};
};

// One timer's values on one thread slot (24 bytes; the on-stack mark, whether an
// activation of the timer is running on the slot, is the slot's mark in the table). Only
// the slot's thread writes them on the timing path; readers (and resets from other threads)
// use relaxed atomics.
struct TimerSlot {
  std::atomic<std::int32_t> callCount{0};
  std::atomic<std::int32_t> childCallCount{0};
  std::atomic<double> exclusiveTime{0.0};
  std::atomic<double> inclusiveTime{0.0};
};
using OnStackMark = std::atomic<bool>;

// What a reader on another thread needs of one running activation: copies, never a pointer
// into the owner's call stack.
// Aligned so that a record's size is a power of two (64 bytes, or 32 on 32-bit targets): its
// place in the list is one shift from its depth.
struct alignas(32) ActivationRecord {
  std::atomic<const FunctionInfo*> info{nullptr};
  std::atomic<double> startedAt{0.0};
  std::atomic<std::uint32_t> flags{0};
  std::atomic<std::int32_t> node{-1};  // the call-path node, when call paths are on
  // The owner's own bookkeeping: the activation, and the values it found on this slot at
  // its start (null when it found none here). Another thread that destroys the activation
  // while it runs here marks the first (kGoneMark), so that the owner never reaches into
  // the destroyed object; readers only test that mark.
  std::atomic<std::uintptr_t> activation{0};
  TimerSlot* slot = nullptr;
};

// Set in a record's activation by the thread that destroyed it while it ran on the slot.
constexpr std::uintptr_t kGoneMark = 1u;
static_assert((sizeof(ActivationRecord) & (sizeof(ActivationRecord) - 1)) == 0,
              "a record's place is one shift from its depth");
inline std::uintptr_t ActivationWord(const Profiler* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}
// Whether another thread destroyed the record's activation while it ran.
inline bool RecordGone(const ActivationRecord& record) {
  return (record.activation.load(std::memory_order_acquire) & kGoneMark) != 0;
}

constexpr std::uint32_t kRecordMeasured = 1u;
constexpr std::uint32_t kRecordAddsInclusive = 2u;
constexpr std::uint32_t kRecordOwnNode = 4u;

// Records kept per slot; deeper activations run and are charged as usual, but a reader on
// another thread sees only the outer ones as running.
constexpr std::uint32_t kRecordDepth = 128;
// A stop finds its call-path node in its record, so no path is deeper than the records.
static_assert(static_cast<std::uint32_t>(CallPathTree::kMaxDepth) == kRecordDepth,
              "the call-path depth limit is the depth of the kept records");
// C activations kept per slot without an allocation; deeper ones come from the heap.
constexpr std::uint32_t kCActivationDepth = 64;
// The longest thread name kept, its end excluded.
constexpr std::size_t kThreadNameMax = 255;

// Up to 2^20 timers, the first 65,536 in the near part; up to 2^16 events, the first 4,096
// in the near part.
using TimerTable = ChunkedTable<TimerSlot, 8, 4096, 256, true>;
using EventTable = ChunkedTable<EventSlot, 6, 1024, 64>;

struct alignas(64) ThreadState {
  explicit ThreadState(int slotId) : id(slotId) {}

  // The timing path's own line: the stack top, the record depth and the sequence number a
  // reader checks before and after copying the records (odd while they change).
  std::atomic<Profiler*> top{nullptr};
  std::atomic<std::uint32_t> depth{0};
  std::atomic<std::uint32_t> sequence{0};
  std::atomic<std::uint32_t> seenRestart{0};
  // How many resets other threads made of the slot's values.
  std::atomic<std::uint32_t> resets{0};
  // How many of the slot's activations other threads marked destroyed since the owner last
  // took them off its stack.
  std::atomic<std::uint32_t> gone{0};
  const int id;

  ActivationRecord records[kRecordDepth];
  TimerTable timers;
  EventTable events;
  CallPathTree callPaths;

  // Profile writing: set by the owner, taken by whichever thread writes the pending file.
  std::atomic<bool> writePending{false};
  // Under the database lock: the slot's last write failed, so its file is still to be made.
  std::atomic<bool> writeFailed{false};
  std::atomic<bool> everWritten{false};
  double lastWriteAt = 0.0;        // owner only
  double lastWriteCost = 0.0;      // owner only: how long that write took
  std::uint32_t failedWrites = 0;  // owner only: due writes failed in a row
  // Under the database lock: the exit write has taken the slot, so no other write follows.
  bool exitTaken = false;
  // Under the database lock: the thread ended with activations still running, at endedAt;
  // they count until then, not until the exit.
  bool endedRunning = false;
  double endedAt = 0.0;

  // The slot's name, published by the flag once written; and the name the OS gave the
  // thread, as its owner last read it (empty when none). Both under the database lock.
  char name[kThreadNameMax + 1] = {};
  std::atomic<bool> named{false};
  char osName[kThreadNameMax + 1] = {};

  // The C interface's activations, used as a stack; each on a place of a power-of-two
  // size, so that the common start and stop find one from its index by a shift.
  struct alignas(64) SpareActivation {
    Profiler activation;
  };
  SpareActivation cActivations[kCActivationDepth];
  std::uint32_t cDepth = 0;
  // How many of the spares in use, the lowest, stand for C starts skipped at an empty stack
  // (while their group was off): they stay in use when the stack empties.
  std::uint32_t cSkippedAtEmpty = 0;
  // Owner only: how many activations the last StopAllTimers stopped whose own stops (which
  // find nothing to stop) are still to come; they are not reported as unbalanced.
  std::uint32_t stoppedAtOnce = 0;
};

extern std::atomic<ThreadState*> threadStates[MaxThreads];

ThreadState* CreateThreadState(int t);

// The slot's state for the timing path, made on first use; null for "no slot".
inline ThreadState* StateFor(int t) {
  if (static_cast<unsigned>(t) >= static_cast<unsigned>(MaxThreads)) return nullptr;
  ThreadState* state = threadStates[t].load(std::memory_order_acquire);
  return state != nullptr ? state : CreateThreadState(t);
}

// The slot's state for readers: null when the slot never stored anything.
KOV_TIMING_INLINE ThreadState* ExistingState(int t) {
  if (static_cast<unsigned>(t) >= static_cast<unsigned>(MaxThreads)) return nullptr;
  return threadStates[t].load(std::memory_order_acquire);
}

// Calls visit(state) for every slot that has a state.
template <typename Visit>
void ForEachThreadState(Visit visit) {
  for (auto& entry : threadStates) {
    if (ThreadState* s = entry.load(std::memory_order_acquire)) visit(*s);
  }
}

// Owner side of the record sequence: Begin before changing values or records, End after.
KOV_TIMING_INLINE void BeginChange(ThreadState& s) {
  s.sequence.store(s.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}
KOV_TIMING_INLINE void EndChange(ThreadState& s) {
  s.sequence.store(s.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_CORE_THREAD_STATE_H_
