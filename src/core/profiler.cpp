#include "kov/profiler.h"

#include <cstring>
#include <string>

#include "core/c_activations.h"
#include "core/timer_stack.h"
#include "kov/platform_layer.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/kernel.h"
#include "platform/lifecycle.h"
#include "platform/thread_id.h"

#if defined(__GNUC__)
#define KOV_NOINLINE __attribute__((noinline))
#define KOV_INLINE inline __attribute__((always_inline))
#define KOV_LIKELY(x) __builtin_expect(!!(x), 1)
#define KOV_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define KOV_NOINLINE
#define KOV_INLINE inline
#define KOV_LIKELY(x) (x)
#define KOV_UNLIKELY(x) (x)
#endif

namespace kov {
namespace detail {

std::atomic<std::uint32_t> timingEpoch{0};
std::atomic<double> restartTime{0.0};

namespace {

constexpr const char* kParentInfoNull = "ParentProfiler's Function info is NULL";
constexpr const char* kCurrentInfoNull = "CurrentProfiler is not Null but its FunctionInfo is";
constexpr const char* kOverlapStart = "Overlapping function = ";
constexpr const char* kOverlapOther = " Other function ";
constexpr const char* kOverlapTid = " Tid = ";
constexpr const char* kFiniTimer = "_fini";
constexpr const char* kTimerLineStart = "KOV: Timer ";
constexpr const char* kStartedAgainEnd = " was started again while it runs; the start is ignored";
constexpr const char* kCounterKindWord = "templated_functions";
constexpr const char* kDestroyedMiddle =
    " was destroyed on another thread while it runs on thread ";
constexpr const char* kDestroyedEnd =
    "; that thread stops it at its next start, or as the timer it was started in stops";

KOV_COLD void ReportOverlap(const Profiler& innermost, const Profiler& stopped, int t) {
  if (innermost.functionInfo == nullptr) {
    WriteLine(kCurrentInfoNull);
    return;
  }
  std::string line = kOverlapStart;
  line += innermost.functionInfo->timerName();
  line += ' ';
  line += innermost.functionInfo->timerType();
  line += kOverlapOther;
  line += stopped.functionInfo->timerName();
  line += stopped.functionInfo->timerType();
  line += kOverlapTid;
  line += std::to_string(t);
  WriteLine(line);
}

KOV_COLD void ReportParentWithoutTimer() { WriteLine(kParentInfoNull); }

KOV_COLD void ReportDestroyedElsewhere(const Profiler& p, int home) {
  std::string line = kTimerLineStart;
  line += p.functionInfo != nullptr ? p.functionInfo->timerName() : "";
  line += kDestroyedMiddle;
  line += std::to_string(home);
  line += kDestroyedEnd;
  WriteLine(line);
}

KOV_COLD void ReportStartedAgain(const Profiler& p) {
  std::string line = kTimerLineStart;
  line += p.functionInfo != nullptr ? p.functionInfo->timerName() : "";
  line += kStartedAgainEnd;
  WriteLine(line);
}

KOV_COLD void OutermostEnded(const FunctionInfo& info, int t, double now) {
  const kernel::KeptErrors kept;  // the stop may write the thread's file
  if (std::strcmp(info.timerName(), kFiniTimer) == 0 &&
      FunctionInfo::WritingAllowed().load(std::memory_order_relaxed)) {
    lifecycle.writingEnds(false);
    FunctionInfo::WritingAllowed().store(false, std::memory_order_relaxed);
  }
  if (FunctionInfo::WritingAllowed().load(std::memory_order_relaxed)) {
    lifecycle.outermostEnded(t, now);
  }
}

// The record of the activation at depth d, when within the kept records.
KOV_INLINE ActivationRecord* RecordAt(ThreadState& s, std::uint32_t d) {
  return d < kRecordDepth ? &s.records[d] : nullptr;
}

}  // namespace

// The timing path proper, with access to the activation's bookkeeping.
struct TimingPath {
  // Whether p is on slot s's stack: found through its record, or, past the kept records,
  // among the activations above them (where OnStack, below, takes it to be there).
  static KOV_NOINLINE bool Running(const Profiler& p, ThreadState& s) {
    const std::uint32_t d = p.depth_;
    if (d >= s.depth.load(std::memory_order_relaxed)) return false;
    if (const ActivationRecord* record = RecordAt(s, d)) return Holds(*record, p);
    return PastTheRecordsHolds(s, p);
  }

  // Whether p is among the slot's activations past the kept records (which another thread
  // cannot have marked destroyed, so the walk may read them).
  static bool PastTheRecordsHolds(ThreadState& s, const Profiler& p) {
    for (const Profiler* a = s.top.load(std::memory_order_relaxed);
         a != nullptr && a->depth_ >= kRecordDepth; a = a->ParentProfiler) {
      if (a == &p) return true;
    }
    return false;
  }

  static KOV_INLINE bool OnStack(const Profiler& p, ThreadState& s) {
    const std::uint32_t d = p.depth_;
    if (d >= s.depth.load(std::memory_order_relaxed)) return false;
    const ActivationRecord* record = RecordAt(s, d);
    return record == nullptr || Holds(*record, p);
  }

  static KOV_INLINE bool Holds(const ActivationRecord& record, const Profiler& p) {
    return record.activation.load(std::memory_order_relaxed) == ActivationWord(&p);
  }

  static KOV_INLINE void Push(Profiler& p, ThreadState& s, std::uint32_t flags) {
    const std::uint32_t d = s.depth.load(std::memory_order_relaxed);
    p.depth_ = d;
    if (d < kRecordDepth) {
      ActivationRecord& record = s.records[d];
      std::int32_t node = CallPathTree::kRoot;
      if (CallPathsOn()) node = PathNode(p, s, d, &flags);
      record.startedAt.store(p.startedAt, std::memory_order_relaxed);
      WriteRecord(record, p, flags, node,
                  (flags & kRecordMeasured) != 0 ? static_cast<TimerSlot*>(p.slot_) : nullptr);
    } else if ((flags & kRecordMeasured) != 0 && CallPathsOn()) {
      PastTheRecords(s);
    }
    MakeInnermost(p, s, d);
  }

  // A measured activation deeper than the records has no node of its own: its time stays
  // with the node of the deepest one recorded, and the depth limit says so.
  static KOV_COLD void PastTheRecords(ThreadState& s) { s.callPaths.ReportLimit(); }

  // The call-path node of an activation pushed at depth d: its own node below the
  // enclosing one when measured, else the enclosing one's. The activation's stop then looks
  // for the node its record names, whatever the switch says by then.
  static KOV_NOINLINE std::int32_t PathNode(Profiler& p, ThreadState& s, std::uint32_t d,
                                            std::uint32_t* flags) {
    p.ownsNode_ = true;
    std::int32_t node = CallPathTree::kRoot;
    if (d > 0 && d - 1 < kRecordDepth) node = s.records[d - 1].node.load(std::memory_order_relaxed);
    if ((*flags & kRecordMeasured) == 0) return node;
    bool clamped = false;
    node = s.callPaths.Child(node, p.functionInfo, &clamped);
    if (clamped) *flags &= ~kRecordOwnNode;  // its time stays with the node above
    return node;
  }

  static KOV_INLINE void PopTo(Profiler& p, ThreadState& s) {
    s.top.store(p.ParentProfiler, std::memory_order_relaxed);
    s.depth.store(p.depth_, std::memory_order_relaxed);
  }

  // Makes p, at depth d, the slot's innermost activation.
  static KOV_INLINE void MakeInnermost(Profiler& p, ThreadState& s, std::uint32_t d) {
    s.depth.store(d + 1, std::memory_order_relaxed);
    s.top.store(&p, std::memory_order_relaxed);
  }

  // Writes what a reader needs of p, but its start, into its record.
  // slot: the values p took at a measured start on this slot, else null.
  static KOV_INLINE void WriteRecord(ActivationRecord& record, const Profiler& p,
                                     std::uint32_t flags, std::int32_t node, TimerSlot* slot) {
    record.info.store(p.functionInfo, std::memory_order_relaxed);
    record.flags.store(flags, std::memory_order_relaxed);
    record.node.store(node, std::memory_order_relaxed);
    record.activation.store(ActivationWord(&p), std::memory_order_relaxed);
    record.slot = slot;
  }

  // A measured start of p on slot t keeps where its values and its timer's on-stack mark
  // are, and sets the mark unless an enclosing activation of the timer did; the flags of
  // its record.
  static KOV_INLINE std::uint32_t TakeValues(Profiler& p, TimerSlot* slot, OnStackMark* mark,
                                             int t) {
    const bool addsInclusive = !mark->load(std::memory_order_relaxed);
    p.addsInclusive = addsInclusive;
    // Set whether or not an enclosing activation set it: no branch on the common path.
    mark->store(true, std::memory_order_relaxed);
    p.slot_ = slot;
    p.mark_ = mark;
    p.slotThread_ = t;
    return kRecordMeasured | kRecordOwnNode | (addsInclusive ? kRecordAddsInclusive : 0u);
  }

  // The values of a's timer on slot t: the ones found at a's start when it started there,
  // else looked up; null when they cannot be stored.
  // Requires: a has a timer.
  static KOV_INLINE TimerSlot* SlotOfActivation(const Profiler& a, ThreadState& s, int t) {
    if (a.slotThread_ == t) return static_cast<TimerSlot*>(a.slot_);
    return SlotOf(s, *a.functionInfo);
  }
  // The on-stack mark of a's timer on slot t, found as SlotOfActivation finds its values.
  static KOV_INLINE OnStackMark* MarkOfActivation(const Profiler& a, ThreadState& s, int t) {
    if (a.slotThread_ == t) return a.mark_;
    return s.timers.FindMark(a.functionInfo->index());
  }

  // The common start and stop run straight through: every check comes first, and any
  // unusual case (a renumbering to catch up with, a group or instrumentation switched off,
  // a slot's first use of the timer, a deep stack, an activation that is not the innermost,
  // a parent measured elsewhere) leaves, with nothing changed, for the general path. The
  // clock is read in place or, for other clocks, in a tail call, so the common path needs no
  // frame of its own. With call paths on, the same common path, which also finds and
  // charges the call-path node, runs out of line. The general path and the other clocks'
  // readings are out of line but not cold: the counters of other platforms use them at
  // every start and stop.
  template <bool kScope>
  static KOV_INLINE void Begin(Profiler& p, ThreadState* s, int t) {
    if (s == nullptr) return StartInGeneral(p, t, kScope);
    if (!CaughtUp(*s)) return BeginUnusual<kScope>(p, *s, t);
    Profiler* const top = s->top.load(std::memory_order_relaxed);
    CommonStart start;
    if (!StartsFast(*s, p.functionInfo, p.group, kScope ? top : p.ParentProfiler, top, &start)) {
      return StartInGeneral(p, t, kScope);
    }
    return StartFast<false>(p, *s, t, start, top);
  }

  // A start on a slot with a restart to catch up with, or with call paths on.
  template <bool kScope>
  static KOV_NOINLINE void BeginUnusual(Profiler& p, ThreadState& s, int t) {
    if (EpochDifference(s) == kCallPathsBit) return BeginWithPaths<kScope>(p, s, t);
    return StartInGeneral(p, t, kScope);
  }

  template <bool kScope>
  static KOV_NOINLINE void BeginWithPaths(Profiler& p, ThreadState& s, int t) {
    Profiler* const top = s.top.load(std::memory_order_relaxed);
    CommonStart start;
    if (!StartsFast(s, p.functionInfo, p.group, kScope ? top : p.ParentProfiler, top, &start)) {
      return StartInGeneral(p, t, kScope);
    }
    StartFast<true>(p, s, t, start, top);
  }

  // What a common start charges and where it goes.
  struct CommonStart {
    TimerSlot* slot;    // the timer's values
    OnStackMark* mark;  // the timer's on-stack mark
    TimerSlot* parent;  // the counted parent's values, or null
    std::uint32_t depth;
  };

  // Whether a start of info in group, counted as a child of counted, takes the common
  // path; if so, with what it charges.
  // Requires: the slot is caught up with every restart.
  // The counted parent is found through the record below, never through the activation
  // itself, which another thread may have destroyed (its record is marked then, and no
  // longer matches): only the innermost activation, with its values on this slot, is
  // counted here.
  // With kGroupOn, the caller has just found the group on, and only the switch is tested.
  template <bool kGroupOn = false>
  static KOV_INLINE bool StartsFast(ThreadState& s, const FunctionInfo* info, ProfileGroup group,
                                    const Profiler* counted, const Profiler* top,
                                    CommonStart* start) {
    const bool measured =
        kGroupOn ? instrumentationOn.load(std::memory_order_relaxed) : Measured(group);
    if (!measured || info == nullptr) return false;
    start->slot = s.timers.Find(info->index(), &start->mark);
    start->depth = s.depth.load(std::memory_order_relaxed);
    if (start->slot == nullptr || start->depth >= kRecordDepth) return false;
    start->parent = nullptr;
    if (counted != nullptr) {
      if (counted != top || start->depth == 0) return false;
      const ActivationRecord& below = s.records[start->depth - 1];
      TimerSlot* const values = below.slot;
      if (values == nullptr || !Holds(below, *counted)) return false;
      start->parent = values;
    }
    return true;
  }

  // The common start of p, whose timer and group are set, below top; sets every other
  // field a start sets. With kPaths, it also finds the activation's call-path node.
  // A reader on another thread sees the new activation only once the depth that takes it in
  // is published, after its record is complete, so without call paths (whose nodes the
  // sequence also covers) the start needs no sequence step: a reader's copy is changed only
  // by a stop, which takes one.
  template <bool kPaths>
  static KOV_INLINE void StartFast(Profiler& p, ThreadState& s, int t, const CommonStart& start,
                                   Profiler* top) {
    TimerSlot* const slot = start.slot;
    TimerSlot* const parent = start.parent;
    const std::uint32_t d = start.depth;
    if (kPaths) BeginChange(s);
    p.measuredAtStart = true;
    p.ParentProfiler = top;
    CountOne(slot->callCount);
    if (parent != nullptr) CountOne(parent->childCallCount);
    std::uint32_t flags = TakeValues(p, slot, start.mark, t);
    p.depth_ = d;
    std::int32_t node = CallPathTree::kRoot;
    if (kPaths) node = PathNode(p, s, d, &flags);
    ActivationRecord& record = s.records[d];
    WriteRecord(record, p, flags, node, slot);
    if (ClockIsInlineTsc()) return Stamp<kPaths>(p, s, record, ReadTscClock());
    return StampReading<kPaths>(p, s, record);
  }

  // Completes the common start of p, at the depth its record has, at now, and makes p the
  // innermost activation.
  template <bool kPaths>
  static KOV_INLINE void Stamp(Profiler& p, ThreadState& s, ActivationRecord& record, double now) {
    const std::uint32_t depth = p.depth_;
    p.startedAt = now;
    record.startedAt.store(now, std::memory_order_relaxed);
    s.top.store(&p, std::memory_order_relaxed);
    s.depth.store(depth + 1, std::memory_order_release);
    if (kPaths) EndChange(s);
  }

  template <bool kPaths>
  static KOV_NOINLINE void StampReading(Profiler& p, ThreadState& s, ActivationRecord& record) {
    Stamp<kPaths>(p, s, record, ReadClock());
  }

  // Whether the stop of p on slot s, caught up with every restart, takes the common path:
  // p is the innermost, measured, and its values and its parent's were found on this slot
  // (an activation whose values were found on this slot was measured from its start, and
  // has a timer). If so, *parentValues are the parent's values, null for an outermost p:
  // found through the parent's record.
  static KOV_INLINE bool StopsFast(const Profiler& p, const ThreadState& s, int t,
                                   TimerSlot** parentValues) {
    if (s.top.load(std::memory_order_relaxed) != &p || !Measured(p.group)) return false;
    return InnermostStopsFast(p, s, t, parentValues);
  }

  // StopsFast for p, which its caller found innermost and measured.
  static KOV_INLINE bool InnermostStopsFast(const Profiler& p, const ThreadState& s, int t,
                                            TimerSlot** parentValues) {
    if (p.slotThread_ != t) return false;
    *parentValues = nullptr;
    const Profiler* const parent = p.ParentProfiler;
    if (parent == nullptr) return true;
    const std::uint32_t below = p.depth_ - 1;  // past the records when p is at depth 0
    if (below >= kRecordDepth) return false;
    // The record below is the parent's: a destroyed parent's values are still where the
    // record says (its own thread stops it later), and nothing reaches into the object.
    TimerSlot* const values = s.records[below].slot;
    *parentValues = values;
    return values != nullptr;
  }

  // With kDestroying, p's destructor stops it on the calling thread's slot.
  template <bool kDestroying = false>
  static KOV_INLINE void End(Profiler& p, ThreadState* s, int t) {
    if (s == nullptr) return kDestroying ? StopInGeneralDestroying(p, t) : StopInGeneral(p, t);
    if (!CaughtUp(*s)) return EndUnusual<kDestroying>(p, *s, t);
    TimerSlot* parentValues;
    if (!StopsFast(p, *s, t, &parentValues)) {
      return kDestroying ? StopInGeneralDestroying(p, t) : StopInGeneral(p, t);
    }
    if (ClockIsInlineTsc()) return Charge<false>(p, *s, t, parentValues, ReadTscClock());
    return ChargeReading(p, *s, t, parentValues);
  }

  // A stop on a slot with a restart to catch up with, or with call paths on.
  template <bool kDestroying>
  static KOV_NOINLINE void EndUnusual(Profiler& p, ThreadState& s, int t) {
    TimerSlot* parentValues;
    if (EpochDifference(s) == kCallPathsBit && StopsFast(p, s, t, &parentValues)) {
      return Charge<true>(p, s, t, parentValues, ReadClock());
    }
    return kDestroying ? StopInGeneralDestroying(p, t) : StopInGeneral(p, t);
  }

  // Charges the innermost activation p until now, and with kPaths its call-path node, and
  // pops it; parentValues are as StopsFast found them.
  template <bool kPaths>
  static KOV_INLINE void Charge(Profiler& p, ThreadState& s, int t, TimerSlot* parentValues,
                                double now) {
    // An activation that took its node while call paths were on is charged there even when
    // they are off by its stop: out of line, so that the common stop keeps no frame.
    if (!kPaths && KOV_UNLIKELY(p.ownsNode_)) return ChargeWithNode(p, s, t, parentValues, now);
    BeginChange(s);
    const double elapsed = now - p.startedAt;
    TimerSlot* const slot = static_cast<TimerSlot*>(p.slot_);
    if (KOV_LIKELY(p.addsInclusive)) {  // the outermost activation of its timer
      p.mark_->store(false, std::memory_order_relaxed);
      AddRelaxed(slot->inclusiveTime, elapsed);
    }
    AddRelaxed(slot->exclusiveTime, elapsed);
    if (parentValues != nullptr) AddRelaxed(parentValues->exclusiveTime, -elapsed);
    if (kPaths) ChargeNode(p, s, elapsed);
    PopTo(p, s);
    EndChange(s);
    if (parentValues == nullptr) return OutermostEnded(*p.functionInfo, t, now);
  }

  static KOV_NOINLINE void ChargeWithNode(Profiler& p, ThreadState& s, int t,
                                          TimerSlot* parentValues, double now) {
    Charge<true>(p, s, t, parentValues, now);
  }

  static KOV_NOINLINE void ChargeReading(Profiler& p, ThreadState& s, int t,
                                         TimerSlot* parentValues) {
    Charge<false>(p, s, t, parentValues, ReadClock());
  }

  // The general start and stop, for every case.
  static KOV_NOINLINE void StartInGeneral(Profiler& p, int t, bool scope) {
    ThreadState* s = StateFor(t);
    if (s == nullptr) return;
    TakeOffGone(*s, true);
    const Profiler* counted = p.ParentProfiler;
    // The parent this activation was made under counts only while it runs on the slot: one
    // that ended may have been destroyed since.
    if (!scope && counted != nullptr && !OnSlotStack(*counted, *s)) counted = nullptr;
    Start(p, *s, t, scope ? s->top.load(std::memory_order_relaxed) : counted);
  }

  static KOV_NOINLINE void StopInGeneral(Profiler& p, int t) {
    ThreadState* s = ExistingState(t);
    if (s == nullptr) return;
    TakeOffGone(*s, true);
    Stop(p, *s, t);
  }

  // The destructor's general stop: an activation that runs on another thread's slot, which
  // this thread cannot stop, is marked there as destroyed.
  static KOV_NOINLINE void StopInGeneralDestroying(Profiler& p, int t) {
    StopInGeneral(p, t);
    MarkGoneElsewhere(p, t);
  }

  // Whether a, which may have been destroyed, is on slot s's stack: looked for in every
  // record rather than at its own depth, which cannot be read.
  static bool OnSlotStack(const Profiler& a, ThreadState& s) {
    const std::uint32_t depth = s.depth.load(std::memory_order_relaxed);
    const std::uint32_t kept = depth < kRecordDepth ? depth : kRecordDepth;
    for (std::uint32_t d = 0; d < kept; ++d) {
      if (Holds(s.records[d], a)) return true;
    }
    return depth > kRecordDepth && PastTheRecordsHolds(s, a);
  }

  // Called by a thread other than the one p runs on, as p is destroyed: p's record on its
  // slot is marked, so that the slot's own thread stops it at its next call instead of
  // reaching into the destroyed object. Past the kept records nothing can be marked.
  static KOV_COLD void MarkGoneElsewhere(const Profiler& p, int t) {
    const int home = p.slotThread_;
    if (home == t || !p.measuredAtStart) return;
    ThreadState* const h = ExistingState(home);
    if (h == nullptr) return;
    const std::uint32_t d = p.depth_;
    if (d >= kRecordDepth || d >= h->depth.load(std::memory_order_acquire)) return;
    std::uintptr_t expected = ActivationWord(&p);
    if (!h->records[d].activation.compare_exchange_strong(expected, expected | kGoneMark,
                                                          std::memory_order_acq_rel)) {
      return;
    }
    h->gone.fetch_add(1, std::memory_order_release);
    ReportDestroyedElsewhere(p, home);
  }

  // On the slot's own thread: stops the outermost activation another thread destroyed while
  // it ran here, as an out-of-order stop of it would (the activations above it are dropped),
  // charged until now from its record. With mayWrite false (under the database lock) an
  // outermost end leaves its file pending instead of writing it.
  static KOV_INLINE void TakeOffGone(ThreadState& s, bool mayWrite) {
    if (s.gone.load(std::memory_order_relaxed) == 0) return;
    TakeOffGoneNow(s, mayWrite);
  }

  static KOV_COLD void TakeOffGoneNow(ThreadState& s, bool mayWrite) {
    s.gone.exchange(0, std::memory_order_acquire);
    const std::uint32_t depth = s.depth.load(std::memory_order_relaxed);
    const std::uint32_t kept = depth < kRecordDepth ? depth : kRecordDepth;
    std::uint32_t r = 0;
    while (r < kept && !RecordGone(s.records[r])) ++r;
    if (r == kept) return;
    ActivationRecord& record = s.records[r];
    const FunctionInfo* const info = record.info.load(std::memory_order_relaxed);
    const std::uint32_t flags = record.flags.load(std::memory_order_relaxed);
    const bool measured = (flags & kRecordMeasured) != 0 && info != nullptr;
    const double now = measured ? ReadClock() : 0.0;
    BeginChange(s);
    if (measured) {
      const double elapsed = now - record.startedAt.load(std::memory_order_relaxed);
      if (record.slot != nullptr) {
        if ((flags & kRecordAddsInclusive) != 0) AddRelaxed(record.slot->inclusiveTime, elapsed);
        AddRelaxed(record.slot->exclusiveTime, elapsed);
      }
      if (r > 0) {
        const ActivationRecord& below = s.records[r - 1];
        const FunctionInfo* const up = below.info.load(std::memory_order_relaxed);
        TimerSlot* const values = below.slot != nullptr ? below.slot
                                  : up != nullptr       ? s.timers.Find(up->index())
                                                        : nullptr;
        if (values != nullptr) AddRelaxed(values->exclusiveTime, -elapsed);
      }
      if ((flags & kRecordOwnNode) != 0) {
        ChargeCallPath(s.callPaths, record.node.load(std::memory_order_relaxed), elapsed);
      }
    }
    // Destroyed activations never stop: the on-stack marks they set are released here.
    for (std::uint32_t d = r; d < kept; ++d) {
      const ActivationRecord& gone = s.records[d];
      if (!RecordGone(gone)) continue;
      const FunctionInfo* const timer = gone.info.load(std::memory_order_relaxed);
      if (timer == nullptr ||
          (gone.flags.load(std::memory_order_relaxed) & kRecordAddsInclusive) == 0) {
        continue;
      }
      if (OnStackMark* mark = s.timers.FindMark(timer->index())) {
        mark->store(false, std::memory_order_relaxed);
      }
    }
    Profiler* const below = r > 0 ? reinterpret_cast<Profiler*>(
                                        s.records[r - 1].activation.load(std::memory_order_relaxed))
                                  : nullptr;
    s.top.store(below, std::memory_order_relaxed);
    s.depth.store(r, std::memory_order_relaxed);
    EndChange(s);
    if (r > 0 || !measured) return;
    if (mayWrite) return OutermostEnded(*info, s.id, now);
    s.writePending.store(true, std::memory_order_relaxed);
  }

  static KOV_INLINE void Start(Profiler& p, ThreadState& s, int t, const Profiler* counted) {
    // Values found at an earlier start are not this start's: an activation holds values
    // of its slot only while it was measured from its start there.
    p.slotThread_ = NoSlot;
    if (RestartPending(s)) CatchUpRestart(s);
    Profiler* const top = s.top.load(std::memory_order_relaxed);
    bool measured = Measured(p.group);
    TimerSlot* slot = nullptr;
    OnStackMark* mark = nullptr;
    if (measured) {
      if (p.functionInfo == nullptr) {
        p.measuredAtStart = true;
        return;
      }
      slot = SlotOf(s, *p.functionInfo, &mark);
      // Values that cannot be stored leave the activation unmeasured, but on the stack.
      measured = slot != nullptr;
    }
    p.measuredAtStart = measured;
    BeginChange(s);
    p.ParentProfiler = top;
    if (!measured) {
      Push(p, s, 0);
      EndChange(s);
      return;
    }
    const double now = ReadClock();
    p.startedAt = now;
    CountOne(slot->callCount);
    if (counted != nullptr && counted->functionInfo != nullptr) {
      if (TimerSlot* parent = SlotOfActivation(*counted, s, t)) {
        CountOne(parent->childCallCount);
      }
    }
    Push(p, s, TakeValues(p, slot, mark, t));
    EndChange(s);
  }

  static KOV_COLD void StopUnmeasured(Profiler& p, ThreadState& s, int t) {
    BeginChange(s);
    // Popped uncharged; an on-stack mark this activation set must not outlive it.
    if (p.measuredAtStart && p.addsInclusive && p.functionInfo != nullptr) {
      if (OnStackMark* mark = MarkOfActivation(p, s, t)) {
        mark->store(false, std::memory_order_relaxed);
      }
    }
    PopTo(p, s);
    EndChange(s);
  }

  // An activation an earlier out-of-order stop dropped from the stack: it is charged
  // nothing, its parent may be gone, and only the on-stack mark it set is released.
  static KOV_COLD void StopDropped(Profiler& p, int t) {
    if (p.measuredAtStart && p.addsInclusive && p.slotThread_ == t && p.mark_ != nullptr) {
      p.mark_->store(false, std::memory_order_relaxed);
    }
  }

  static KOV_INLINE void Stop(Profiler& p, ThreadState& s, int t) {
    if (RestartPending(s)) CatchUpRestart(s);
    Profiler* const innermost = s.top.load(std::memory_order_relaxed);
    if (innermost == nullptr) return;
    if (!OnStack(p, s)) {
      StopDropped(p, t);
      return;
    }
    if (!Measured(p.group)) {
      StopUnmeasured(p, s, t);
      return;
    }
    if (p.functionInfo == nullptr) return;
    if (!p.measuredAtStart) {
      BeginChange(s);
      PopTo(p, s);  // no start time to charge from: only popped
      EndChange(s);
      return;
    }
    BeginChange(s);
    const double now = ReadClock();
    const double elapsed = now - p.startedAt;
    if (TimerSlot* slot = SlotOfActivation(p, s, t)) {
      if (p.addsInclusive) {
        if (OnStackMark* mark = MarkOfActivation(p, s, t)) {
          mark->store(false, std::memory_order_relaxed);
        }
        AddRelaxed(slot->inclusiveTime, elapsed);
      }
      AddRelaxed(slot->exclusiveTime, elapsed);
    }
    Profiler* const parent = p.ParentProfiler;
    if (parent != nullptr) {
      if (parent->functionInfo != nullptr) {
        if (TimerSlot* up = SlotOfActivation(*parent, s, t)) {
          AddRelaxed(up->exclusiveTime, -elapsed);
        }
      } else {
        ReportParentWithoutTimer();
      }
    }
    ChargeNode(p, s, elapsed);
    if (innermost != &p) ReportOverlap(*innermost, p, t);
    PopTo(p, s);
    EndChange(s);
    if (parent == nullptr) OutermostEnded(*p.functionInfo, t, now);
  }

  static KOV_INLINE void ChargeNode(const Profiler& p, ThreadState& s, double elapsed) {
    const ActivationRecord* record = RecordAt(s, p.depth_);
    if (record == nullptr) return;
    if ((record->flags.load(std::memory_order_relaxed) & kRecordOwnNode) == 0) return;
    ChargeCallPath(s.callPaths, record->node.load(std::memory_order_relaxed), elapsed);
  }
};

ThreadState* FindCallingState(int* t) {
  *t = CallingThreadId();
  ThreadState* const s = ExistingState(*t);
  if (s != nullptr && KnownThreadId() == *t) SetKnownThreadState(s);
  return s;
}

void CatchUpRestart(ThreadState& s) {
  std::uint32_t seen = s.seenRestart.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t resets = s.resets.load(std::memory_order_acquire);
    const std::uint32_t number = timingEpoch.load(std::memory_order_acquire) & ~kCallPathsBit;
    ZeroSlotValues(s);
    if ((seen & ~kResetBit) != number) {
      const double at = restartTime.load(std::memory_order_relaxed);
      RecountRunningActivations(s, &at);
    } else {
      RecountRunningActivations(s, nullptr);
    }
    // A reset that came in meanwhile (which may have counted the running activations on top
    // of this count) is caught up with once more. Its mark alone cannot tell: a reset that
    // finds the mark set leaves it as it is, so the reset count is compared as well.
    if (!s.seenRestart.compare_exchange_strong(seen, number, std::memory_order_relaxed)) continue;
    if (s.resets.load(std::memory_order_acquire) == resets) return;
    seen = number;
  }
}

void RecountRunningActivations(ThreadState& s, const double* restartAt) {
  TimingPath::TakeOffGone(s, false);  // the walk below reaches every activation
  BeginChange(s);
  for (Profiler* p = s.top.load(std::memory_order_relaxed); p != nullptr; p = p->ParentProfiler) {
    if (restartAt != nullptr) {
      p->startedAt = *restartAt;
      if (ActivationRecord* record = RecordAt(s, ProfilerAccess::Depth(*p))) {
        record->startedAt.store(*restartAt, std::memory_order_relaxed);
      }
    }
    if (p->functionInfo != nullptr) {
      if (TimerSlot* slot = SlotOf(s, *p->functionInfo)) CountOne(slot->callCount);
    }
    if (p->ParentProfiler != nullptr && p->ParentProfiler->functionInfo != nullptr) {
      if (TimerSlot* slot = SlotOf(s, *p->ParentProfiler->functionInfo)) {
        CountOne(slot->childCallCount);
      }
    }
  }
  EndChange(s);
}

}  // namespace detail

Profiler::Profiler(const Profiler& source)
    : startedAt(source.startedAt),
      functionInfo(source.functionInfo),
      ParentProfiler(source.ParentProfiler),
      group(source.group),
      explicitStart(source.explicitStart),
      addsInclusive(source.addsInclusive),
      measuredAtStart(source.measuredAtStart),
      slot_(source.slot_),
      mark_(source.mark_),
      slotThread_(source.slotThread_),
      depth_(source.depth_),
      ownsNode_(source.ownsNode_) {
  SetCurrentProfiler(PlatformLayer::ThreadId(), this);
}

Profiler& Profiler::operator=(const Profiler& source) {
  startedAt = source.startedAt;
  functionInfo = source.functionInfo;
  ParentProfiler = source.ParentProfiler;
  group = source.group;
  explicitStart = source.explicitStart;
  addsInclusive = source.addsInclusive;
  measuredAtStart = source.measuredAtStart;
  slot_ = source.slot_;
  mark_ = source.mark_;
  slotThread_ = source.slotThread_;
  depth_ = source.depth_;
  ownsNode_ = source.ownsNode_;
  return *this;
}

void Profiler::BeginScope(int t) {
  detail::TimingPath::Begin<true>(*this, detail::ExistingState(t), t);
}

void Profiler::StartTimer(int t) {
  detail::ThreadState* const s = detail::ExistingState(t);
  // A second start of a running activation would make it its own ancestor, and every later
  // stop would pop to the wrong place: it is refused.
  if (s != nullptr && detail::TimingPath::Running(*this, *s)) {
    return detail::ReportStartedAgain(*this);
  }
  detail::TimingPath::Begin<false>(*this, s, t);
}

void Profiler::StopTimer(int t) { detail::TimingPath::End(*this, detail::ExistingState(t), t); }

namespace {

// The destructor's stop on a thread whose slot state is not known beside its id yet.
KOV_COLD void EndScopeFindingSlot(Profiler& p) {
  int t = NoSlot;
  detail::ThreadState* const s = detail::FindCallingState(&t);
  detail::TimingPath::End<true>(p, s, t);
}

}  // namespace

void Profiler::EndScope() {
  // The calling thread's id is asked anew: its slot's state is kept beside it and forgotten
  // whenever it changes. The rare case is a tail call, so that the common stop needs no
  // frame.
  auto* const s = static_cast<detail::ThreadState*>(detail::KnownThreadState());
  if (s == nullptr) return EndScopeFindingSlot(*this);
  detail::TimingPath::End<true>(*this, s, s->id);
}

void Profiler::EndExplicit() {
  auto* s = static_cast<detail::ThreadState*>(detail::KnownThreadState());
  int t = s != nullptr ? s->id : NoSlot;
  if (s == nullptr) s = detail::FindCallingState(&t);
  if (s != nullptr && detail::TimingPath::Running(*this, *s)) {
    detail::TimingPath::End(*this, s, t);
  } else {
    detail::TimingPath::MarkGoneElsewhere(*this, t);
  }
}

void Profiler::StopAllTimers(const char* /*message*/, int t) {
  detail::ThreadState* s = detail::ExistingState(t);
  if (s == nullptr) return;
  // Every stop pops at least one activation, so the stack empties within as many stops as
  // it is deep; a stack the program corrupted (an activation destroyed while it ran, whose
  // memory was reused) is emptied after that many, so that the loop always ends.
  // On its own thread an activation another thread destroyed is taken off first, each time.
  const bool own = t == PlatformLayer::ThreadId();
  if (own) detail::TimingPath::TakeOffGone(*s, true);
  const std::uint32_t running = s->depth.load(std::memory_order_relaxed);
  std::uint32_t left = running + 1;
  for (Profiler* innermost = CurrentProfiler(t); innermost != nullptr && left > 0;
       innermost = CurrentProfiler(t), --left) {
    if (own && s->gone.load(std::memory_order_relaxed) != 0) {
      detail::TimingPath::TakeOffGone(*s, true);
      continue;
    }
    innermost->StopTimer(t);
    // A measured activation without a timer is not popped by its stop; pop it here so
    // that the loop always ends.
    if (CurrentProfiler(t) == innermost) SetCurrentProfiler(t, innermost->ParentProfiler);
  }
  if (CurrentProfiler(t) != nullptr) SetCurrentProfiler(t, nullptr);
  // Their own stops may still come (a C program unwinding after prof_exit); on the slot's own
  // thread they are expected.
  if (own) s->stoppedAtOnce = running;
  s->cDepth = 0;
  s->cSkippedAtEmpty = 0;
  if (FunctionInfo::WritingAllowed().load(std::memory_order_relaxed))
    detail::lifecycle.allStopped(t);
}

const char* Profiler::CounterKindWord() { return detail::kCounterKindWord; }

Profiler* Profiler::CurrentProfiler(int t) {
  detail::ThreadState* s = detail::ExistingState(t);
  return s != nullptr ? s->top.load(std::memory_order_relaxed) : nullptr;
}

void Profiler::SetCurrentProfiler(int t, Profiler* activation) {
  detail::ThreadState* s = detail::StateFor(t);
  if (s == nullptr) return;
  detail::BeginChange(*s);
  s->top.store(activation, std::memory_order_relaxed);
  std::uint32_t depth = 0;
  if (activation != nullptr) {
    depth = activation->depth_ + 1;
    if (activation->depth_ < detail::kRecordDepth) {
      detail::ActivationRecord& record = s->records[activation->depth_];
      record.activation.store(detail::ActivationWord(activation), std::memory_order_relaxed);
      const bool here = activation->slotThread_ == t && activation->measuredAtStart;
      record.slot = here ? static_cast<detail::TimerSlot*>(activation->slot_) : nullptr;
    }
  }
  s->depth.store(depth, std::memory_order_relaxed);
  detail::EndChange(*s);
}

}  // namespace kov

namespace kov {
namespace detail {

namespace {

KOV_INLINE bool GroupOn(const FunctionInfo& info) {
  return (info.group() & groupMask.load(std::memory_order_relaxed)) != 0;
}

// A start past the spare activations: from the heap.
KOV_COLD void StartCActivationOnHeap(FunctionInfo* info, ThreadState* s, int t) {
  Profiler* activation = new (std::nothrow) Profiler(info, info->group(), true, t);
  if (activation == nullptr) return;
  ProfilerAccess::SetOrigin(*activation, ProfilerAccess::kFromHeap);
  TimingPath::Begin<false>(*activation, s, t);
}

// The calling thread's slot state, made when it has none yet; null for "no slot".
ThreadState* CallingStateMade(int* t) {
  ThreadState* s = FindCallingState(t);
  return s != nullptr ? s : StateFor(*t);
}

// A slot whose stack emptied (a stop of all its activations, say) has no C activation left
// in use but the starts skipped at an empty stack, which lie below every other.
KOV_INLINE void FreeSparesOfAnEmptyStack(ThreadState& s) { s.cDepth = s.cSkippedAtEmpty; }

// Skipped starts whose stack depth is gone (the activations around them ended) are stale.
void DropStaleSkips(ThreadState& s) {
  const std::uint32_t depth = s.depth.load(std::memory_order_relaxed);
  while (s.cDepth > 0) {
    const Profiler& last = *ProfilerAccess::Spare(s, s.cDepth - 1);
    if (!ProfilerAccess::IsSkipped(last) || ProfilerAccess::Depth(last) <= depth) return;
    --s.cDepth;
  }
}

// A start while the timer's group is off changes nothing but this: it keeps a spare that
// stands for it (at runaway depth none).
KOV_COLD void SkipCStart(FunctionInfo* info) {
  int t = NoSlot;
  ThreadState* const s = CallingStateMade(&t);
  if (s == nullptr) return;
  const std::uint32_t depth = s->depth.load(std::memory_order_relaxed);
  if (depth == 0) FreeSparesOfAnEmptyStack(*s);
  DropStaleSkips(*s);
  const std::uint32_t used = s->cDepth;
  if (used >= kCActivationDepth) return;
  Profiler* const spare = ProfilerAccess::Spare(*s, used);
  ProfilerAccess::MarkSkipped(*spare, info, depth);
  ProfilerAccess::SetOrigin(*spare, static_cast<std::uint8_t>(ProfilerAccess::kFromSpare + used));
  s->cDepth = used + 1;
  if (depth == 0) s->cSkippedAtEmpty = used + 1;
}

// Whether the stop of expected on slot s is that of a start skipped while its group was off
// (the last spare in use stands for it, at the depth it was skipped at); if so, the spare
// is given back.
bool StopsASkippedStart(ThreadState& s, const FunctionInfo* expected) {
  DropStaleSkips(s);
  if (s.cDepth == 0) return false;
  const Profiler& last = *ProfilerAccess::Spare(s, s.cDepth - 1);
  if (!ProfilerAccess::IsSkipped(last) || last.functionInfo != expected ||
      ProfilerAccess::Depth(last) != s.depth.load(std::memory_order_relaxed)) {
    return false;
  }
  --s.cDepth;
  if (s.cSkippedAtEmpty > s.cDepth) s.cSkippedAtEmpty = s.cDepth;
  return true;
}

// A spare taken for a start that is not the common one: made afresh, without asking for the
// slot again (every field a start may leave as it was is set as the constructor sets it),
// and started on the general path.
KOV_NOINLINE void StartSpareInGeneral(Profiler* activation, FunctionInfo* info, Profiler* top,
                                      int t) {
  ProfilerAccess::Renew(*activation, info, top);
  TimingPath::StartInGeneral(*activation, t, false);
}

// A start on slot s, which exists, on its next spare; caughtUp when the slot is caught up
// with every restart and, with kPaths, call paths are on. With kGroupOn the caller has just
// found the timer's group on.
template <bool kPaths, bool kGroupOn = false>
KOV_INLINE void StartCOnSlot(FunctionInfo* info, ThreadState* s, int t, bool caughtUp) {
  Profiler* const top = s->top.load(std::memory_order_relaxed);
  if (KOV_UNLIKELY(top == nullptr)) FreeSparesOfAnEmptyStack(*s);
  const std::uint32_t used = s->cDepth;
  if (used >= kCActivationDepth) return StartCActivationOnHeap(info, s, t);
  Profiler* const activation = ProfilerAccess::Spare(*s, used);
  s->cDepth = used + 1;
  ProfilerAccess::SetOrigin(*activation,
                            static_cast<std::uint8_t>(ProfilerAccess::kFromSpare + used));
  TimingPath::CommonStart start;
  if (caughtUp && TimingPath::StartsFast<kGroupOn>(*s, info, info->group(), top, top, &start)) {
    activation->functionInfo = info;
    activation->group = info->group();
    return TimingPath::StartFast<kPaths>(*activation, *s, t, start, top);
  }
  StartSpareInGeneral(activation, info, top, t);
}

KOV_NOINLINE void StartCOnSlotWithPaths(FunctionInfo* info, ThreadState* s, int t) {
  StartCOnSlot<true>(info, s, t, true);
}

// A start on slot s, which exists.
KOV_INLINE void StartCOnExistingSlot(FunctionInfo* info, ThreadState* s, int t) {
  if (CaughtUp(*s)) return StartCOnSlot<false>(info, s, t, true);
  if (EpochDifference(*s) == kCallPathsBit) return StartCOnSlotWithPaths(info, s, t);
  StartCOnSlot<false>(info, s, t, false);
}

// A start on a thread whose slot state is not known beside its id yet; a slot that has no
// state yet gets it made first.
KOV_COLD void StartCActivationFindingSlot(FunctionInfo* info) {
  int t = NoSlot;
  ThreadState* const s = CallingStateMade(&t);
  if (s != nullptr) StartCOnExistingSlot(info, s, t);
}

// A start on a slot with a restart to catch up with or call paths on.
KOV_NOINLINE void StartCInGeneral(FunctionInfo* info, ThreadState* s) {
  StartCOnExistingSlot(info, s, s->id);
}

}  // namespace

void StartCActivation(FunctionInfo* info) {
  if (!GroupOn(*info)) return SkipCStart(info);
  auto* const s = static_cast<ThreadState*>(KnownThreadState());
  if (s == nullptr) return StartCActivationFindingSlot(info);
  if (!CaughtUp(*s)) return StartCInGeneral(info, s);
  StartCOnSlot<false, true>(info, s, s->id, true);
}

namespace {

KOV_COLD void StopHeapCActivation(Profiler* activation, ThreadState* s, int t) {
  TimingPath::End(*activation, s, t);
  delete activation;
}

// Stops activation on slot s and releases it when a C start made it.
KOV_INLINE void StopOnSlot(Profiler* activation, ThreadState* s, int t) {
  const std::uint8_t origin = ProfilerAccess::Origin(*activation);
  if (origin >= ProfilerAccess::kFromSpare) {
    // Only a spare of this slot frees its place; one started on another slot is left alone.
    // The place is freed first: nothing starts on this slot before the stop below ends.
    const std::uint32_t index = origin - ProfilerAccess::kFromSpare;
    if (ProfilerAccess::Spare(*s, index) == activation && index < s->cDepth) s->cDepth = index;
    return TimingPath::End(*activation, s, t);
  }
  if (origin == ProfilerAccess::kFromHeap) return StopHeapCActivation(activation, s, t);
  return TimingPath::End(*activation, s, t);
}

using Misfit = void (*)(const Profiler*, const FunctionInfo&);

// Tells the misfit first, then stops innermost.
KOV_COLD void StopOverlappingCActivation(Profiler* innermost, const FunctionInfo* expected,
                                         ThreadState* s, int t, Misfit misfit) {
  misfit(innermost, *expected);
  StopOnSlot(innermost, s, t);
}

// A stop with nothing to stop.
KOV_COLD void TellUnbalancedStop(const FunctionInfo* expected, Misfit misfit) {
  misfit(nullptr, *expected);
}

// A stop on slot s with nothing to stop: the late stop of an activation that StopAllTimers
// (prof_exit) ended is what the program was meant to make; any other is unbalanced.
KOV_COLD void StopOnEmptyStack(ThreadState& s, const FunctionInfo* expected, Misfit misfit) {
  if (s.stoppedAtOnce > 0) {
    --s.stoppedAtOnce;
    return;
  }
  TellUnbalancedStop(expected, misfit);
}

}  // namespace

void StopCActivation(Profiler* activation, int t) {
  ThreadState* s = ExistingState(t);
  if (s == nullptr || activation == nullptr) return;
  StopOnSlot(activation, s, t);
}

namespace {

// Stops the innermost activation of slot s, which exists.
KOV_INLINE void StopInnermostOnSlot(const FunctionInfo* expected, ThreadState* s, int t,
                                    Misfit misfit) {
  TimingPath::TakeOffGone(*s, true);
  if (StopsASkippedStart(*s, expected)) return;
  Profiler* innermost = s->top.load(std::memory_order_relaxed);
  if (innermost == nullptr) return StopOnEmptyStack(*s, expected, misfit);
  if (innermost->functionInfo != expected) {
    return StopOverlappingCActivation(innermost, expected, s, t, misfit);
  }
  StopOnSlot(innermost, s, t);
}

KOV_COLD void StopInnermostFindingSlot(const FunctionInfo* expected, Misfit misfit) {
  int t = NoSlot;
  ThreadState* const s = FindCallingState(&t);
  if (s != nullptr) return StopInnermostOnSlot(expected, s, t, misfit);
  // A slot that never stored anything has nothing running either.
  if (t != NoSlot) TellUnbalancedStop(expected, misfit);
}

// A stop while the timer's group is off changes nothing (an activation started while the
// group was on keeps running until a stop finds it on again), but that of a start skipped
// while it was off gives back the spare that stands for it.
KOV_COLD void StopWithGroupOff(const FunctionInfo* expected) {
  int t = NoSlot;
  if (ThreadState* const s = FindCallingState(&t)) StopsASkippedStart(*s, expected);
}

// Every stop that is not the common one: activations destroyed elsewhere to take off, an
// empty stack, an innermost activation of another timer or not made by a C start, a
// restart to catch up with, call paths on.
KOV_NOINLINE void StopInnermostInGeneral(const FunctionInfo* expected, ThreadState* s,
                                         Misfit misfit) {
  StopInnermostOnSlot(expected, s, s->id, misfit);
}

}  // namespace

// The common stop is that of the slot's last spare in use, the innermost activation, of the
// expected timer: it runs straight through, and leaves for the general one, with nothing
// changed, at the first unusual case.
void StopInnermostCActivation(const FunctionInfo* expected, Misfit misfit) {
  if (!GroupOn(*expected)) return StopWithGroupOff(expected);
  auto* const s = static_cast<ThreadState*>(KnownThreadState());
  if (s == nullptr) return StopInnermostFindingSlot(expected, misfit);
  Profiler* const top = s->top.load(std::memory_order_relaxed);
  const std::uint32_t used = s->cDepth;
  if (s->gone.load(std::memory_order_relaxed) != 0 || used == 0 ||
      top != ProfilerAccess::Spare(*s, used - 1) || top->functionInfo != expected ||
      !CaughtUp(*s)) {
    return StopInnermostInGeneral(expected, s, misfit);
  }
  // A C activation is of its timer's group, found on just above.
  const int t = s->id;
  TimerSlot* parentValues;
  if (!instrumentationOn.load(std::memory_order_relaxed) ||
      !TimingPath::InnermostStopsFast(*top, *s, t, &parentValues)) {
    return StopInnermostInGeneral(expected, s, misfit);
  }
  s->cDepth = used - 1;
  if (ClockIsInlineTsc())
    return TimingPath::Charge<false>(*top, *s, t, parentValues, ReadTscClock());
  return TimingPath::ChargeReading(*top, *s, t, parentValues);
}

}  // namespace detail
}  // namespace kov
