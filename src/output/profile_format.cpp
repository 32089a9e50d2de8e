#include "output/profile_format.h"

#include <cstdlib>
#include <vector>

#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"
#include "kov/user_event.h"

namespace kov {
namespace detail {
namespace {

constexpr const char* kProfileDirVariable = "PROFILEDIR";
constexpr const char* kCurrentDirectory = ".";
constexpr const char* kHeaderLine = "%d %s\n";
constexpr const char* kColumnLine = "# Name Calls Subrs Excl Incl ProfileCalls\n";
constexpr const char* kTimerLine = "\"%s %s\" %ld %ld %.16G %.16G 0 GROUP=\"%s\" \n";
constexpr const char* kAggregateLine = "0 aggregates\n";
constexpr const char* kEventCountLine = "%d userevents\n";
constexpr const char* kEventColumnLine = "# eventname numevents max min mean sumsqr\n";
constexpr const char* kEventLine = "\"%s\" %ld %.16G %.16G %.16G %.16G\n";

}  // namespace

TimerValues StoredValues(const FunctionInfo& info, int t) {
  return TimerValues{info.callCount(t), info.childCallCount(t), info.exclusiveTime(t),
                     info.inclusiveTime(t)};
}

std::string InProfileDirectory(const std::string& name) {
  return ProfileDirectory() + "/" + name;
}

void WriteHeader(std::FILE* file, int count) {
  std::fprintf(file, kHeaderLine, count, Profiler::CounterKindWord());
  std::fputs(kColumnLine, file);
  std::fflush(file);
}

void WriteTimerLine(std::FILE* file, const FunctionInfo& info, const TimerValues& values) {
  std::fprintf(file, kTimerLine, info.timerName(), info.timerType(),
               static_cast<long>(values.calls), static_cast<long>(values.childCalls),
               values.exclusive, values.inclusive, info.groupLabel());
}

void WriteTrailer(std::FILE* file, int t) {
  std::fputs(kAggregateLine, file);
  // The events are chosen once: a thread sharing the slot may record an event's first
  // value meanwhile, and the announced count must match the lines that follow.
  std::vector<const UserEvent*> withValues;
  for (const UserEvent* event : UserEvent::EventDatabase()) {
    if (event != nullptr && event->CountFor(t) != 0) withValues.push_back(event);
  }
  if (withValues.empty()) return;
  std::fprintf(file, kEventCountLine, static_cast<int>(withValues.size()));
  std::fputs(kEventColumnLine, file);
  for (const UserEvent* event : withValues) {
    std::fprintf(file, kEventLine, event->Name(), static_cast<long>(event->CountFor(t)),
                 event->MaximumFor(t), event->MinimumFor(t), event->MeanFor(t),
                 event->SumOfSquaresFor(t));
  }
}

std::string WithIds(const std::string& text) {
  return text + "." + std::to_string(PlatformLayer::NodeId()) + "." +
         std::to_string(PlatformLayer::ContextId());
}

std::string WithIds(const std::string& text, int thread) {
  return WithIds(text) + "." + std::to_string(thread);
}

}  // namespace detail

std::string ProfileDirectory() {
  const char* directory = std::getenv(detail::kProfileDirVariable);
  return directory != nullptr ? std::string(directory) : std::string(detail::kCurrentDirectory);
}

}  // namespace kov
