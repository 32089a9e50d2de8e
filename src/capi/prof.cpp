// The prof_ entry points: a thin layer over the C++ classes.
#include "kov/prof.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
#include "platform/diagnostics.h"
#include "platform/fork_guard.h"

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
// OnMisfit puts the timer's name between this text and kUnbalancedEnd, giving for a timer "solve":
// "KOV: Unbalanced stop of timer solve: no timer is running on this thread".
constexpr const char* kUnbalancedStart = "KOV: Unbalanced stop of timer ";
constexpr const char* kUnbalancedEnd = ": no timer is running on this thread";

// C callers hold a timer or event only as an opaque pointer, which is the object's own address
// under another type. These casts are sound only for handles that came from prof_create_timer and
// prof_create_event.
FunctionInfo* Info(KovTimer* timer) { return reinterpret_cast<FunctionInfo*>(timer); }
UserEvent* Event(KovEvent* event) { return reinterpret_cast<UserEvent*>(event); }

// A null text is taken as the empty text.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Formats in two passes: the first snprintf has no buffer and only returns the length, the second
// writes into a string of exactly that size, so long timer names are not cut.
void ReportOverlap(const FunctionInfo* innermost, const FunctionInfo* given) {
  const char* first = innermost != nullptr ? innermost->timerName() : "";
  const int length = std::snprintf(nullptr, 0, kOverlap, first, given->timerName());
  // A negative length means the formatting failed; returning here keeps it from being cast to a
  // huge size.
  if (length <= 0) return;
  std::string line(static_cast<std::size_t>(length), '\0');
  // The extra byte is for the terminator snprintf writes, which falls on the null the string
  // already keeps past its last character.
  std::snprintf(&line[0], line.size() + 1, kOverlap, first, given->timerName());
  if (line.back() == '\n') line.pop_back();
  kov::detail::WriteLine(line);
}

// The slot of a create-once site is read by every thread that passes the site; only the
// first pass, under the lock, writes it.
KovTimer* LoadSlot(KovTimer* const* slot) {
#if defined(__GNUC__) || defined(__clang__)
  // Acquire pairs with the release in StoreSlot: a thread that sees a non-null pointer here also
  // sees the finished timer behind it, though it took no lock.
  return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
#else
  return reinterpret_cast<const std::atomic<KovTimer*>*>(slot)->load(std::memory_order_acquire);
#endif
}

void StoreSlot(KovTimer** slot, KovTimer* timer) {
#if defined(__GNUC__) || defined(__clang__)
  // Release makes the timer's construction visible before its address; with a weaker order, a
  // thread on the unlocked path could use a half-built timer.
  __atomic_store_n(slot, timer, __ATOMIC_RELEASE);
#else
  reinterpret_cast<std::atomic<KovTimer*>*>(slot)->store(timer, std::memory_order_release);
#endif
}

// The mutex is a function-local static, so it is built at its first use and is ready even when a
// create-once site runs during static initialization.
std::mutex& CreateOnceLock() {
  static std::mutex lock;
  // Taken while a timer is made, which takes the database lock: guarded before it.
  static const bool guarded = [] {
    // The two functions capture nothing and reach the mutex by calling CreateOnceLock again. They
    // must therefore not run until this initialization is over, as a static's initializer may not
    // re-enter itself.
    kov::detail::GuardAcrossFork([] { CreateOnceLock().lock(); },
                                 [] { CreateOnceLock().unlock(); });
    return true;
  }();
  (void)guarded;
  return lock;
}

// Output arguments the caller left null get a place of their own here, so the callee
// always has somewhere to write; what lands there is released afterwards.
template <typename T>
T* OrScratch(T* given, T* scratch) {
  return given != nullptr ? given : scratch;
}

// prof_shared_integer hands out this variable's address, so its value can also change without a
// call to that function.
int sharedInteger = 1;

// A stop whose innermost activation is another timer's, or (null) that has none to stop.
void OnMisfit(const Profiler* innermost, const FunctionInfo& stopped) {
  // This case comes first because the overlap report below reads innermost->functionInfo.
  if (innermost == nullptr) {
    kov::detail::WriteLine(kUnbalancedStart + std::string(stopped.timerName()) + kUnbalancedEnd);
    return;
  }
  // The running timer is named first and the one asked for second: after start A, start B, stop A,
  // the line reads "KOV: Runtime overlap in timers: B and A".
  ReportOverlap(innermost->functionInfo, &stopped);
}

}  // namespace

extern "C" {

KovTimer* prof_create_timer(const char* name, const char* type, KovGroup group,
                            const char* groupName) {
  // Both the group number and the name must match for the label to be replaced; group 1 under
  // another name keeps the name it was given.
  const bool message =
      group == 1 && groupName != nullptr && std::strcmp(groupName, kMessageGroup) == 0;
  // When memory runs out the result is a null handle, which prof_start_timer and prof_stop_timer
  // ignore, so callers need not check it.
  auto* info = new (std::nothrow) FunctionInfo(TextOrEmpty(name), TextOrEmpty(type), group,
                                               message ? kMessageLabel : TextOrEmpty(groupName),
                                               true, PlatformLayer::ThreadId());
  return reinterpret_cast<KovTimer*>(info);
}

void prof_create_timer_once(KovTimer** slot, const char* name, const char* type, KovGroup group,
                            const char* groupName) {
  // The usual pass ends here with one atomic load and no lock. The slot must hold null before its
  // first pass, since any other value is taken for a finished timer.
  if (slot == nullptr || LoadSlot(slot) != nullptr) return;
  // Threads that reach an empty slot together make one timer: the first under the lock
  // creates it, the others find it there.
  std::lock_guard<std::mutex> lock(CreateOnceLock());
  // Checked again because another thread may have filled the slot between the first check and
  // getting the lock.
  if (LoadSlot(slot) != nullptr) return;
  // Cut a copy: the caller's text may be a literal.
  const char* text = TextOrEmpty(name);
  // Keeps the leading run of printable ASCII, 32 to 126: "solve\n(int)" becomes "solve". The
  // terminating null is below 32, so the loop also ends at the end of the text.
  std::size_t printable = 0;
  while (text[printable] >= 32 && text[printable] <= 126) ++printable;
  // If the creation fails, null is stored and the slot stays empty, so the next pass tries again.
  StoreSlot(slot, prof_create_timer(std::string(text, printable).c_str(), type, group, groupName));
}

void prof_start_timer(KovTimer* timer) {
  if (timer == nullptr) return;
  kov::detail::StartCActivation(Info(timer));
}

void prof_stop_timer(KovTimer* timer) {
  if (timer == nullptr) return;
  // The innermost activation is stopped even when it is not this timer's; OnMisfit only reports
  // the mismatch and does not prevent the stop.
  kov::detail::StopInnermostCActivation(Info(timer), &OnMisfit);
}

void prof_exit(const char* message) { Profiler::StopAllTimers(message, PlatformLayer::ThreadId()); }

void prof_start_default_timer(void) {
  // The default timer starts only on a thread with nothing running, so it is the outermost
  // activation there, and a second call while it runs does nothing.
  if (Profiler::CurrentProfiler(PlatformLayer::ThreadId()) != nullptr) return;
  KovTimer* timer = prof_create_timer(kDefaultTimer, kDefaultType, 0xffffffffu, kDefaultGroup);
  if (timer != nullptr) prof_start_timer(timer);
}

void prof_stop_default_timer(void) {
  const int t = PlatformLayer::ThreadId();
  Profiler* innermost = Profiler::CurrentProfiler(t);
  // A parent means other timers are still open below this one, so only a sole remaining activation
  // may be stopped.
  if (innermost == nullptr || innermost->ParentProfiler != nullptr) return;
  // The handle from prof_start_default_timer is not kept, so the timer is recognized by its name.
  if (innermost->functionInfo != nullptr &&
      std::strcmp(innermost->functionInfo->timerName(), kDefaultTimer) == 0) {
    kov::detail::StopCActivation(innermost, t);
  }
}

void prof_init_ref(int* argc, char*** argv) {
  // A null list is accepted only with a count that is not positive, as there is then no argument
  // to read.
  if (argc == nullptr || argv == nullptr || (*argv == nullptr && *argc > 0)) return;
  PlatformLayer::ProcessCommandLine(*argc, *argv);
}

void prof_init(int argc, char** argv) {
  if (argv == nullptr && argc > 0) return;
  // ProcessCommandLine may put a new list in the variable it is given; working on a copy keeps
  // argv for the comparison that decides whether there is something to free.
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
  return kov::DumpDatabase(false, PlatformLayer::ThreadId(),
                           prefix != nullptr ? prefix : kDumpPrefix);
}
int prof_dump_dated(void) {
  return kov::DumpDatabase(true, PlatformLayer::ThreadId(), kDumpPrefix);
}
// A null list of names selects no timer.
int prof_dump_selected(const char** names, int n) {
  // With null names the count is forced to 0, so a stale n cannot cause reads through the null
  // list.
  return kov::DumpSelectedFunctions(names, names != nullptr ? n : 0, false,
                                    PlatformLayer::ThreadId(), kDumpPrefix);
}
int prof_dump_selected_dated(const char** names, int n) {
  return kov::DumpSelectedFunctions(names, names != nullptr ? n : 0, true,
                                    PlatformLayer::ThreadId(), kDumpPrefix);
}

// A caller may pass null for each output it does not want. Those results go to the local variables
// and are freed here; arrays delivered through the caller's own pointers are left for the caller
// to release.
void prof_get_timer_values(const char** names, int n, double*** exclusive, double*** inclusive,
                           int** calls, int** childCalls, const char*** counterNames,
                           int* counterCount) {
  // These start as null so that the releases below do nothing for outputs the caller took itself.
  double** ownExclusive = nullptr;
  double** ownInclusive = nullptr;
  int* ownCalls = nullptr;
  int* ownChildCalls = nullptr;
  const char** ownCounterNames = nullptr;
  int ownCounterCount = 0;
  // Bounds the release loop only; the callee still gets n as it was passed.
  const int count = n > 0 ? n : 0;
  kov::GetFunctionValues(names, n, OrScratch(exclusive, &ownExclusive),
                         OrScratch(inclusive, &ownInclusive), OrScratch(calls, &ownCalls),
                         OrScratch(childCalls, &ownChildCalls),
                         OrScratch(counterNames, &ownCounterNames),
                         OrScratch(counterCount, &ownCounterCount), PlatformLayer::ThreadId());
  for (double** values : {ownExclusive, ownInclusive}) {
    if (values == nullptr) continue;
    // Each outer array holds one inner array per name, so with n = 3 three are freed before the
    // outer one.
    for (int i = 0; i < count; ++i) std::free(values[i]);
    std::free(values);
  }
  std::free(ownCalls);
  std::free(ownChildCalls);
  // Only the array is freed; the name strings it points to are left alone.
  std::free(static_cast<void*>(ownCounterNames));
}

void prof_timer_names(const char*** list, int* count) {
  const char** ownList = nullptr;
  int ownCount = 0;
  kov::ListFunctionNames(OrScratch(list, &ownList), OrScratch(count, &ownCount), false);
  std::free(static_cast<void*>(ownList));
}
void prof_dump_timer_names(void) { kov::DumpFunctionNames(); }
void prof_counter_names(const char*** list, int* count) {
  const char** ownList = nullptr;
  int ownCount = 0;
  kov::ListCounterNames(OrScratch(list, &ownList), OrScratch(count, &ownCount));
  std::free(static_cast<void*>(ownList));
}
void prof_reset_thread(void) { kov::ResetThreadValues(PlatformLayer::ThreadId()); }

void prof_enable_instrumentation(void) { PlatformLayer::InstrumentationOn().store(true); }
void prof_disable_instrumentation(void) { PlatformLayer::InstrumentationOn().store(false); }
// Shutting down only switches instrumentation off: no profile is written and no timer freed here,
// and prof_enable_instrumentation switches it on again.
void prof_shutdown(void) { prof_disable_instrumentation(); }
KovGroup prof_enable_group(KovGroup group) { return PlatformLayer::GroupOn(group); }
KovGroup prof_disable_group(KovGroup group) { return PlatformLayer::GroupOff(group); }
KovGroup prof_enable_group_name(const char* groupName) {
  return PlatformLayer::GroupOnByName(TextOrEmpty(groupName));
}
KovGroup prof_disable_group_name(const char* groupName) {
  return PlatformLayer::GroupOffByName(TextOrEmpty(groupName));
}
KovGroup prof_group_for_name(const char* groupName) {
  return PlatformLayer::GroupBitForName(TextOrEmpty(groupName));
}
KovGroup prof_enable_all_groups(void) { return PlatformLayer::AllGroupsOn(); }
KovGroup prof_disable_all_groups(void) { return PlatformLayer::AllGroupsOff(); }

KovEvent* prof_create_event(const char* name) {
  // Null when out of memory; the event functions below ignore a null event.
  return reinterpret_cast<KovEvent*>(new (std::nothrow) UserEvent(TextOrEmpty(name)));
}
void prof_record_event(KovEvent* event, double value) {
  if (event != nullptr) Event(event)->RecordValue(value, PlatformLayer::ThreadId());
}
void prof_rename_event(KovEvent* event, const char* name) {
  if (event != nullptr) Event(event)->Rename(TextOrEmpty(name));
}
// This and the next three switches work one way: they pass true, and no entry point here passes
// false to turn the statistic back on.
void prof_event_minimum_off(KovEvent* event) {
  if (event != nullptr) Event(event)->SetMinimumOff(true);
}
void prof_event_maximum_off(KovEvent* event) {
  if (event != nullptr) Event(event)->SetMaximumOff(true);
}
void prof_event_sum_off(KovEvent* event) {
  if (event != nullptr) Event(event)->SetSumOff(true);
}
void prof_event_sum_of_squares_off(KovEvent* event) {
  if (event != nullptr) Event(event)->SetSumOfSquaresOff(true);
}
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

// Reads and writes through one call: (1, 7) stores 7, while any set other than 1 ignores value.
// Either way the result is the address of the one shared variable, not a copy.
int* prof_shared_integer(int set, int value) {
  if (set == 1) sharedInteger = value;
  return &sharedInteger;
}

}  // extern "C"
