// One running activation of a timer on one thread slot, and the per-slot timer stack.
#ifndef KOV_PROFILER_H_
#define KOV_PROFILER_H_

#include <atomic>

#include "kov/export.h"
#include "kov/function_info.h"
#include "kov/profile_group.h"

namespace kov {

class KOV_API Profiler {
 public:
  /// Records the timer, group and mode; the parent is the slot's innermost activation.
  /// Unless explicitStart, starts the activation on slot threadId.
  /// Note: no allocation, no lock, one clock read.
  Profiler(FunctionInfo* functionInfo, ProfileGroup group, bool explicitStart, int threadId);
  /// Unless explicitStart, stops the activation on the calling thread's slot.
  ~Profiler();
  /// Copies all fields and makes the copy the innermost activation of the calling thread.
  Profiler(const Profiler& source);
  /// Copies all fields; the timer stack is not touched.
  Profiler& operator=(const Profiler& source);

  /// Begins the activation on slot threadId: counts the call and pushes it when measured.
  void StartTimer(int threadId);
  /// Ends the activation on slot threadId: charges its time, pops it and, for the slot's
  /// outermost activation, writes the slot's profile file.
  void StopTimer(int threadId);
  /// Stops every activation of slot threadId, innermost first; the message is not used.
  static void StopAllTimers(const char* message, int threadId);
  /// The word that follows the timer count in every profile file.
  static const char* CounterKindWord();

  /// The innermost activation of slot threadId, or null when its stack is empty.
  static Profiler* CurrentProfiler(int threadId);
  /// Makes activation the innermost of slot threadId (the copy constructor does this).
  static void SetCurrentProfiler(int threadId, Profiler* activation);

  double startedAt = 0.0;
  FunctionInfo* functionInfo = nullptr;
  Profiler* ParentProfiler = nullptr;
  ProfileGroup group = 0;
  bool explicitStart = false;
  bool addsInclusive = false;
  /// Whether the activation was measured when it started: only then does it have a start
  /// time and possibly an on-stack mark, which its stop may read and release.
  bool measuredAtStart = false;
};

}  // namespace kov

#endif  // KOV_PROFILER_H_
