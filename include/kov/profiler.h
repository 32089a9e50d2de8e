// One running activation of a timer on one thread slot, and the per-slot timer stack.
#ifndef KOV_PROFILER_H_
#define KOV_PROFILER_H_

#include <atomic>
#include <cstdint>

#include "kov/export.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_group.h"

namespace kov {

namespace detail {
struct ProfilerAccess;
struct TimingPath;
struct ThreadState;
}  // namespace detail

class KOV_API Profiler {
 public:
  /// Records the timer, group and mode; the parent is the slot's innermost activation.
  /// Unless explicitStart, starts the activation on slot threadId.
  /// Note: no allocation, no lock, one clock read.
  Profiler(FunctionInfo* info, ProfileGroup activationGroup, bool explicitly, int threadId)
      : functionInfo(info), group(activationGroup), explicitStart(explicitly) {
    if (explicitStart) {
      ParentProfiler = CurrentProfiler(threadId);
    } else {
      BeginScope(threadId);
    }
  }
  /// Stops the activation on the calling thread's slot: unless explicitStart, always; with
  /// explicitStart, when it is still running there (so that no stack keeps a destroyed
  /// activation).
  /// Note: an activation destroyed on another thread than the one it runs on is said, and
  /// its own thread stops it at its next start, or at the stop of the activation below it,
  /// without reaching into the destroyed object.
  ~Profiler() {
    if (!explicitStart) {
      EndScope();
    } else {
      EndExplicit();
    }
  }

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

 private:
  friend struct detail::ProfilerAccess;
  friend struct detail::TimingPath;
  friend struct detail::ThreadState;
  // A spare activation for a slot's C activations; never started, never stopped on its own.
  Profiler() : explicitStart(true) {}

  // The constructor's start: the parent is read and the activation started in one step.
  void BeginScope(int threadId);
  // The destructor's stop, on the slot of the calling thread, whose id is asked anew.
  void EndScope();
  // The destructor of an explicit activation: stops it when it still runs on the calling
  // thread's slot.
  void EndExplicit();

  // Where the activation came from (beside the flags, so that the constructor sets them
  // together).
  std::uint8_t origin_ = 0;
  // Where the activation's values and its timer's on-stack mark live, found at its start
  // for the stop to reuse.
  void* slot_ = nullptr;
  std::atomic<bool>* mark_ = nullptr;
  int slotThread_ = NoSlot;
  // The activation's place in its slot's record list.
  std::uint32_t depth_ = 0;
  // Whether a start took a call-path node for it (its record says which), which its stop
  // charges even when call paths are off by then. Left set by a later start that takes
  // none: the record it writes names no node, and its stop charges nothing.
  bool ownsNode_ = false;
};

}  // namespace kov

#endif  // KOV_PROFILER_H_
