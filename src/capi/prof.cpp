// The prof_ entry points: a thin layer over the C++ classes.
#include "kov/prof.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/c_activations.h"
#include "kov/function_info.h"
#include "kov/memory_tracking.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"
#include "kov/runtime_statistics.h"
#include "kov/user_event.h"

using kov::FunctionInfo;
using kov::PlatformLayer;
using kov::Profiler;
using kov::UserEvent;

namespace {

constexpr const char* kMessageGroup = "KOV_MESSAGE";
constexpr const char* kMessageLabel = "MPI";
constexpr const char* kDefaultTimer = ".KOV application";
constexpr const char* kDefaultType = " ";
constexpr const char* kDefaultGroup = "KOV_DEFAULT";
constexpr const char* kDumpPrefix = "dump";
constexpr const char* kOverlap = "KOV: Runtime overlap in timers: %s and %s\n";

FunctionInfo* Info(KovTimer* timer) { return reinterpret_cast<FunctionInfo*>(timer); }
UserEvent* Event(KovEvent* event) { return reinterpret_cast<UserEvent*>(event); }

bool GroupMeasured(const FunctionInfo* info) {
  return (info->group() & PlatformLayer::GroupMask().load(std::memory_order_relaxed)) != 0;
}

int sharedInteger = 1;

void ReportOverlap(const Profiler& innermost, const FunctionInfo& stopped) {
  std::printf(kOverlap,
              innermost.functionInfo != nullptr ? innermost.functionInfo->timerName() : "",
              stopped.timerName());
  std::fflush(stdout);
}

}  // namespace

extern "C" {

KovTimer* prof_create_timer(const char* name, const char* type, KovGroup group,
                            const char* groupName) {
  const bool message =
      group == 1 && groupName != nullptr && std::strcmp(groupName, kMessageGroup) == 0;
  auto* info = new (std::nothrow) FunctionInfo(
      name, type, group, message ? kMessageLabel : groupName, true, PlatformLayer::ThreadId());
  return reinterpret_cast<KovTimer*>(info);
}

void prof_create_timer_once(KovTimer** slot, const char* name, const char* type, KovGroup group,
                            const char* groupName) {
  if (*slot != nullptr) return;
  // Cut a copy: the caller's text may be a literal.
  std::size_t printable = 0;
  while (name[printable] >= 32 && name[printable] <= 126) ++printable;
  *slot = prof_create_timer(std::string(name, printable).c_str(), type, group, groupName);
}

void prof_start_timer(KovTimer* timer) {
  FunctionInfo* info = Info(timer);
  if (info == nullptr || !GroupMeasured(info)) return;
  kov::detail::StartCActivation(info, PlatformLayer::ThreadId());
}

void prof_stop_timer(KovTimer* timer) {
  FunctionInfo* info = Info(timer);
  if (info == nullptr || !GroupMeasured(info)) return;
  kov::detail::StopInnermostCActivation(info, PlatformLayer::ThreadId(), &ReportOverlap);
}

void prof_exit(const char* message) { Profiler::StopAllTimers(message, PlatformLayer::ThreadId()); }

void prof_start_default_timer(void) {
  if (Profiler::CurrentProfiler(PlatformLayer::ThreadId()) != nullptr) return;
  KovTimer* timer = prof_create_timer(kDefaultTimer, kDefaultType, 0xffffffffu, kDefaultGroup);
  if (timer != nullptr) prof_start_timer(timer);
}

void prof_stop_default_timer(void) {
  const int t = PlatformLayer::ThreadId();
  Profiler* innermost = Profiler::CurrentProfiler(t);
  if (innermost == nullptr || innermost->ParentProfiler != nullptr) return;
  if (innermost->functionInfo != nullptr &&
      std::strcmp(innermost->functionInfo->timerName(), kDefaultTimer) == 0) {
    kov::detail::StopCActivation(innermost, t);
  }
}

void prof_init_ref(int* argc, char*** argv) { PlatformLayer::ProcessCommandLine(*argc, *argv); }

void prof_init(int argc, char** argv) {
  char** list = argv;
  PlatformLayer::ProcessCommandLine(argc, list);
  // The new list is ours; when it could not be allocated the caller's list is left in place.
  if (list != argv) std::free(list);
}

void prof_set_node(int node) { PlatformLayer::SetNodeId(node); }
void prof_set_context(int context) { PlatformLayer::SetContextId(context); }
int prof_register_thread(void) { return PlatformLayer::RegisterThread(); }
void prof_renumber_node(int node, int keepData) { PlatformLayer::RenumberNode(node, keepData); }

int prof_dump(void) { return kov::DumpDatabase(false, PlatformLayer::ThreadId(), kDumpPrefix); }
int prof_dump_prefix(const char* prefix) {
  return kov::DumpDatabase(false, PlatformLayer::ThreadId(), prefix);
}
int prof_dump_dated(void) {
  return kov::DumpDatabase(true, PlatformLayer::ThreadId(), kDumpPrefix);
}
int prof_dump_selected(const char** names, int n) {
  return kov::DumpSelectedFunctions(names, n, false, PlatformLayer::ThreadId(), kDumpPrefix);
}
int prof_dump_selected_dated(const char** names, int n) {
  return kov::DumpSelectedFunctions(names, n, true, PlatformLayer::ThreadId(), kDumpPrefix);
}

void prof_get_timer_values(const char** names, int n, double*** exclusive, double*** inclusive,
                           int** calls, int** childCalls, const char*** counterNames,
                           int* counterCount) {
  kov::GetFunctionValues(names, n, exclusive, inclusive, calls, childCalls, counterNames,
                         counterCount, PlatformLayer::ThreadId());
}

void prof_timer_names(const char*** list, int* count) {
  kov::ListFunctionNames(list, count, false);
}
void prof_dump_timer_names(void) { kov::DumpFunctionNames(); }
void prof_counter_names(const char*** list, int* count) { kov::ListCounterNames(list, count); }
void prof_reset_thread(void) { kov::ResetThreadValues(PlatformLayer::ThreadId()); }

void prof_enable_instrumentation(void) { PlatformLayer::InstrumentationOn().store(true); }
void prof_disable_instrumentation(void) { PlatformLayer::InstrumentationOn().store(false); }
void prof_shutdown(void) { prof_disable_instrumentation(); }
KovGroup prof_enable_group(KovGroup group) { return PlatformLayer::GroupOn(group); }
KovGroup prof_disable_group(KovGroup group) { return PlatformLayer::GroupOff(group); }
KovGroup prof_enable_group_name(const char* groupName) {
  return PlatformLayer::GroupOnByName(groupName);
}
KovGroup prof_disable_group_name(const char* groupName) {
  return PlatformLayer::GroupOffByName(groupName);
}
KovGroup prof_group_for_name(const char* groupName) {
  return PlatformLayer::GroupBitForName(groupName);
}
KovGroup prof_enable_all_groups(void) { return PlatformLayer::AllGroupsOn(); }
KovGroup prof_disable_all_groups(void) { return PlatformLayer::AllGroupsOff(); }

KovEvent* prof_create_event(const char* name) {
  return reinterpret_cast<KovEvent*>(new (std::nothrow) UserEvent(name));
}
void prof_record_event(KovEvent* event, double value) {
  Event(event)->RecordValue(value, PlatformLayer::ThreadId());
}
void prof_rename_event(KovEvent* event, const char* name) { Event(event)->Rename(name); }
void prof_event_minimum_off(KovEvent* event) { Event(event)->SetMinimumOff(true); }
void prof_event_maximum_off(KovEvent* event) { Event(event)->SetMaximumOff(true); }
void prof_event_sum_off(KovEvent* event) { Event(event)->SetSumOff(true); }
void prof_event_sum_of_squares_off(KovEvent* event) { Event(event)->SetSumOfSquaresOff(true); }
void prof_report_statistics(void) { kov::PrintRuntimeStatistics(false); }
void prof_report_statistics_per_thread(void) { kov::PrintRuntimeStatistics(true); }

void prof_sample_memory(void) { kov::SampleMemoryAndTrack(); }
int prof_enable_memory_tracking(void) { return kov::MemoryTrackingOn(); }
int prof_disable_memory_tracking(void) { return kov::MemoryTrackingOff(); }
void prof_disable_secondary_memory_tracking(void) { kov::ClearSecondaryMemoryTracking(); }
int prof_set_memory_tracking_interval(int interval) {
  return kov::SetMemoryTrackingInterval(interval);
}
void prof_set_up_memory_tracking(void) { kov::SetUpMemoryTracking(); }
void prof_set_up_memory_tracking_signal(void) { kov::SetUpMemoryTrackingSignal(); }
void prof_set_up_memory_tracking_thread(void) { kov::SetUpMemoryTrackingThread(); }

int prof_flush(void) { return kov::FlushProfileFiles(); }
void prof_set_thread_name(const char* name) { PlatformLayer::SetThreadName(name); }
void prof_set_call_paths(int on) { PlatformLayer::SetCallPaths(on != 0); }

int* prof_shared_integer(int set, int value) {
  if (set == 1) sharedInteger = value;
  return &sharedInteger;
}

}  // extern "C"
