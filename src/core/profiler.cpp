#include "kov/profiler.h"

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "core/timer_stack.h"

namespace kov {
namespace detail {

SlotStack slotStacks[MaxThreads];
std::atomic<std::uint32_t> restartNumber{0};
std::atomic<double> restartTime{0.0};

namespace {

constexpr const char* kParentInfoNull = "ParentProfiler's Function info is NULL";
constexpr const char* kCurrentInfoNull = "CurrentProfiler is not Null but its FunctionInfo is";
constexpr const char* kOverlapStart = "Overlapping function = ";
constexpr const char* kOverlapOther = " Other function ";
constexpr const char* kOverlapTid = " Tid = ";
constexpr const char* kFiniTimer = "_fini";
constexpr const char* kCounterKindWord = "templated_functions";

// The renumbering check costs one load from a line that is only written by a renumbering.
inline SlotStack& Stack(int t) {
  SlotStack& stack = slotStacks[t];
  if (stack.seenRestart.load(std::memory_order_relaxed) !=
      restartNumber.load(std::memory_order_acquire)) {
    CatchUpRestart(t);
  }
  return stack;
}

void ReportOverlap(const Profiler& innermost, const Profiler& stopped, int t) {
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

}  // namespace

void CatchUpRestart(int t) {
  const std::uint32_t number = restartNumber.load(std::memory_order_acquire);
  const double at = restartTime.load(std::memory_order_relaxed);
  RecountRunningActivations(t, &at);
  slotStacks[t].seenRestart.store(number, std::memory_order_relaxed);
}

void RecountRunningActivations(int t, const double* restartAt) {
  for (Profiler* p = slotStacks[t].top.load(std::memory_order_relaxed); p != nullptr;
       p = p->ParentProfiler) {
    if (restartAt != nullptr) p->startedAt = *restartAt;
    if (p->functionInfo != nullptr) AddRelaxed(p->functionInfo->slot(t).callCount, 1);
    if (p->ParentProfiler != nullptr && p->ParentProfiler->functionInfo != nullptr) {
      AddRelaxed(p->ParentProfiler->functionInfo->slot(t).childCallCount, 1);
    }
  }
}

}  // namespace detail

using detail::AddRelaxed;

Profiler::Profiler(FunctionInfo* info, ProfileGroup activationGroup, bool explicitly,
                   int threadId)
    : functionInfo(info),
      ParentProfiler(detail::slotStacks[threadId].top.load(std::memory_order_relaxed)),
      group(activationGroup),
      explicitStart(explicitly) {
  if (!explicitStart) StartTimer(threadId);
}

Profiler::~Profiler() {
  if (!explicitStart) StopTimer(PlatformLayer::ThreadId());
}

Profiler::Profiler(const Profiler& source)
    : startedAt(source.startedAt),
      functionInfo(source.functionInfo),
      ParentProfiler(source.ParentProfiler),
      group(source.group),
      explicitStart(source.explicitStart),
      addsInclusive(source.addsInclusive),
      measuredAtStart(source.measuredAtStart) {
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
  return *this;
}

void Profiler::StartTimer(int t) {
  detail::SlotStack& stack = detail::Stack(t);
  measuredAtStart = detail::Measured(group);
  if (!measuredAtStart) {
    ParentProfiler = stack.top.load(std::memory_order_relaxed);
    stack.top.store(this, std::memory_order_relaxed);
    return;
  }
  if (functionInfo == nullptr) return;
  startedAt = detail::ReadClock();
  detail::TimerSlot& slot = functionInfo->slot(t);
  AddRelaxed(slot.callCount, 1);
  if (ParentProfiler != nullptr && ParentProfiler->functionInfo != nullptr) {
    AddRelaxed(ParentProfiler->functionInfo->slot(t).childCallCount, 1);
  }
  addsInclusive = !slot.onStack.load(std::memory_order_relaxed);
  if (addsInclusive) slot.onStack.store(true, std::memory_order_relaxed);
  ParentProfiler = stack.top.load(std::memory_order_relaxed);
  stack.top.store(this, std::memory_order_relaxed);
}

void Profiler::StopTimer(int t) {
  detail::SlotStack& stack = detail::Stack(t);
  Profiler* const innermost = stack.top.load(std::memory_order_relaxed);
  if (innermost == nullptr) return;
  if (!detail::Measured(group)) {
    // Popped uncharged; an on-stack mark this activation set must not outlive it.
    if (measuredAtStart && addsInclusive && functionInfo != nullptr) {
      functionInfo->slot(t).onStack.store(false, std::memory_order_relaxed);
    }
    stack.top.store(ParentProfiler, std::memory_order_relaxed);
    return;
  }
  if (functionInfo == nullptr) return;
  if (!measuredAtStart) {
    // No start time to charge from: only popped.
    stack.top.store(ParentProfiler, std::memory_order_relaxed);
    return;
  }
  const double elapsed = detail::ReadClock() - startedAt;
  detail::TimerSlot& slot = functionInfo->slot(t);
  if (addsInclusive) {
    slot.onStack.store(false, std::memory_order_relaxed);
    AddRelaxed(slot.inclusiveTime, elapsed);
  }
  AddRelaxed(slot.exclusiveTime, elapsed);
  if (ParentProfiler != nullptr) {
    if (ParentProfiler->functionInfo != nullptr) {
      AddRelaxed(ParentProfiler->functionInfo->slot(t).exclusiveTime, -elapsed);
    } else {
      detail::WriteLine(detail::kParentInfoNull);
    }
  }
  if (innermost != this) detail::ReportOverlap(*innermost, *this, t);
  stack.top.store(ParentProfiler, std::memory_order_relaxed);
  if (ParentProfiler == nullptr) {
    if (std::strcmp(functionInfo->timerName(), detail::kFiniTimer) == 0) {
      FunctionInfo::WritingAllowed().store(false, std::memory_order_relaxed);
    }
    if (FunctionInfo::WritingAllowed().load(std::memory_order_relaxed)) WriteProfileFile(t);
  }
}

void Profiler::StopAllTimers(const char* /*message*/, int t) {
  for (Profiler* innermost = CurrentProfiler(t); innermost != nullptr;
       innermost = CurrentProfiler(t)) {
    innermost->StopTimer(t);
    // A measured activation without a timer is not popped by its stop; pop it here so
    // that the loop always ends.
    if (CurrentProfiler(t) == innermost) SetCurrentProfiler(t, innermost->ParentProfiler);
  }
}

const char* Profiler::CounterKindWord() { return detail::kCounterKindWord; }

Profiler* Profiler::CurrentProfiler(int t) {
  return detail::slotStacks[t].top.load(std::memory_order_relaxed);
}

void Profiler::SetCurrentProfiler(int t, Profiler* activation) {
  detail::slotStacks[t].top.store(activation, std::memory_order_relaxed);
}

}  // namespace kov
