// The moments in a slot's and the process's life that the layers above the timing core act
// on. The output layer defines the actions; the core and the thread registry only announce
// the moments, so they know nothing of files.
#ifndef KOV_SRC_PLATFORM_LIFECYCLE_H_
#define KOV_SRC_PLATFORM_LIFECYCLE_H_

namespace kov {
namespace detail {

struct LifecycleActions {
  // Slot t's outermost activation ended at the clock reading now (writing still allowed).
  void (*outermostEnded)(int t, double now);
  // The thread that owned slot t is ending.
  void (*threadEnded)(int t);
  // Every activation of slot t was stopped at once (StopAllTimers): a pending write is due.
  void (*allStopped)(int t);
  // Writing is about to end for good: at process exit (the first destruction of a timer,
  // or the exit handler) with exiting true, or at the end of an outermost "_fini".
  void (*writingEnds)(bool exiting);
  // This process is a child just forked, now with its own context id: the calling thread,
  // the forking one, is its only thread.
  void (*forked)();
};

extern const LifecycleActions lifecycle;

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_LIFECYCLE_H_
