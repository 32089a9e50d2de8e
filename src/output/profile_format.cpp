/*
 * Turns timer and event values into profile text and builds the paths that output files are
 * written under. A profile is written in order: header, one line per timer, trailer. The header's
 * count comes from the caller and must equal the number of timer lines that follow. Write results
 * are not checked here; that is left to the caller's closing step, ReplacingFile::Finish.
 */
#include "output/profile_format.h"

#include <cstdlib>
#include <vector>

#include "core/thread_state.h"
#include "format/profile_format.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"
#include "kov/user_event.h"
#include "platform/diagnostics.h"
#include "platform/kernel.h"

namespace kov {
namespace detail {
namespace {

constexpr const char* kProfileDirVariable = "PROFILEDIR";
constexpr const char* kCurrentDirectory = ".";

}  // namespace

// Each relaxed load is whole, but the four may come from different moments; CopyRunning rechecks
// the slot's sequence when they must agree.
TimerValues ValuesIn(const TimerSlot* slot) {
  if (slot == nullptr) return TimerValues{};
  return TimerValues{slot->callCount.load(std::memory_order_relaxed),
                     slot->childCallCount.load(std::memory_order_relaxed),
                     slot->exclusiveTime.load(std::memory_order_relaxed),
                     slot->inclusiveTime.load(std::memory_order_relaxed)};
}

// A thread without state and a timer without a slot there both end as null, and so read as zeros.
TimerValues StoredValues(const FunctionInfo& info, int t) {
  const ThreadState* s = ExistingState(t);
  return ValuesIn(s != nullptr ? s->timers.Find(info.index()) : nullptr);
}

std::string InProfileDirectory(const std::string& name) { return ProfileDirectory() + "/" + name; }

void WriteText(std::FILE* file, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), file);
}

void WriteHeader(std::FILE* file, int count) {
  std::string text;
  format::AppendHeader(&text, count);
  WriteText(file, text);
  std::fflush(file);
}

void WriteTimerLine(std::FILE* file, const FunctionInfo& info, const TimerValues& values,
                    std::string* scratch) {
  // Without this, each line would repeat all the earlier ones.
  scratch->clear();
  format::AppendTimerLine(scratch, info.timerName(), info.timerType(), info.groupLabel(),
                          values.calls, values.childCalls, values.exclusive, values.inclusive);
  WriteText(file, *scratch);
}

void WriteTrailer(std::FILE* file, int t) {
  std::string text;
  format::AppendAggregates(&text);
  // The events are chosen once: a thread sharing the slot may record an event's first
  // value meanwhile, and the announced count must match the lines that follow.
  std::vector<const UserEvent*> withValues;
  for (const UserEvent* event : UserEvent::EventDatabase()) {
    // Counts of 0, 4 and 2 announce two events and write two lines.
    if (event != nullptr && event->CountFor(t) != 0) withValues.push_back(event);
  }
  if (!withValues.empty()) format::AppendEventHeader(&text, static_cast<int>(withValues.size()));
  for (const UserEvent* event : withValues) {
    format::EventRecord line;
    line.name = event->Name();
    // Read afresh, so it may exceed the count seen when the event was chosen.
    line.count = event->CountFor(t);
    line.maximum = event->MaximumFor(t);
    line.minimum = event->MinimumFor(t);
    line.mean = event->MeanFor(t);
    line.sumOfSquares = event->SumOfSquaresFor(t);
    format::AppendEventLine(&text, line);
  }
  WriteText(file, text);
}

std::string WithIds(const std::string& text) {
  return text + "." + std::to_string(PlatformLayer::NodeId()) + "." +
         std::to_string(PlatformLayer::ContextId());
}

// With node 0 and context 0, "profile" on thread 3 becomes "profile.0.0.3".
std::string WithIds(const std::string& text, int thread) {
  return WithIds(text) + "." + std::to_string(thread);
}

}  // namespace detail

// The environment is read on every call, so a changed variable applies to the next path built.
std::string ProfileDirectory() {
  const char* directory = std::getenv(detail::kProfileDirVariable);
  return directory != nullptr ? std::string(directory) : std::string(detail::kCurrentDirectory);
}

}  // namespace kov
