// The static facade through which the library reaches the platform: identity, thread
// registration, the database lock, the clock, the measurement switches, profile groups,
// the command line and node renumbering.
#ifndef KOV_PLATFORM_LAYER_H_
#define KOV_PLATFORM_LAYER_H_

#include <atomic>
#include <map>
#include <string>

#include "kov/export.h"
#include "kov/profile_group.h"

namespace kov {

class KOV_API PlatformLayer {
 public:
  PlatformLayer() = delete;

  /// The process's node id; -1 until set.
  static int NodeId();
  /// Stores the node id; nothing else changes.
  static void SetNodeId(int node);
  /// The process's context id; 0 until set.
  static int ContextId();
  /// Stores the context id.
  static void SetContextId(int context);

  /// The calling thread's id; a thread that never registered is registered by its first
  /// call (the first such thread gets 0). The first call sets up the registry.
  /// Note: one thread-local lookup and one load after the first call.
  static int ThreadId();
  /// Gives the calling thread the next thread id (1 to MaxThreads - 1); always returns 0.
  /// Note: once every id is taken the registration is refused: a thread that has an id
  /// keeps it, one that has none gets NoSlot and is not measured (one line on standard
  /// output says so).
  static int RegisterThread();
  /// Takes the database lock: 1 when it is now held, 0 after a failed wait (reported).
  static int LockDatabase();
  /// Releases the database lock; always returns 1.
  static int UnlockDatabase();

  /// The current time in microseconds; all threads read the same clock.
  /// Note: the first reading of the process chooses the source and announces it.
  static double CurrentTime(int threadId);

  /// The profile groups that are measured (all bits set at start).
  static std::atomic<ProfileGroup>& GroupMask();
  /// False stops all measurement (true at start).
  static std::atomic<bool>& InstrumentationOn();

  /// Hands out the next group bit: 2, 4, ..., 0x80000000, 1, 2, ... Threads may call it, and
  /// GroupBitForName, at the same moment.
  static ProfileGroup NextGroupBit();
  /// The group bit most recently handed out (1 at start).
  static ProfileGroup LastGroupBit();
  /// The names looked up by name so far, with their bits.
  /// Requires: no other thread names a new group while the map is read.
  static const std::map<std::string, ProfileGroup>& GroupMap();
  /// The bit of a group name, handing out a new one the first time the name is seen.
  static ProfileGroup GroupBitForName(const char* name);
  /// Switches the group's bits on; returns the new mask.
  static ProfileGroup GroupOn(ProfileGroup group);
  /// Switches the group's bits off (the others stay as they are); returns the new mask.
  static ProfileGroup GroupOff(ProfileGroup group);
  /// Switches every group on; returns 0xffffffff.
  static ProfileGroup AllGroupsOn();
  /// Switches every group off; returns 0.
  static ProfileGroup AllGroupsOff();
  /// The same as AllGroupsOff, under its second name.
  static ProfileGroup DisableAllGroups();
  /// Whether the group shares a bit with the mask.
  static bool GroupIsOn(ProfileGroup group);
  /// GroupOn of the name's bit; returns the new mask.
  static ProfileGroup GroupOnByName(const char* name);
  /// GroupOff of the name's bit; returns the new mask.
  static ProfileGroup GroupOffByName(const char* name);
  /// ORs the groups of a '+'-separated list into the mask (all groups when list is null);
  /// returns 1. Tokens starting with a group number 0 to 31 select its bit; others are names.
  static int ParseGroupList(const char* programName, const char* list);
  /// The first run of characters of the text that are neither blanks nor bars.
  static std::string FirstGroupName(const char* text);
  /// A copy of the text, or two blanks when text is null.
  static std::string TextOrBlank(const char* text);

  /// Removes a "--profile" option and its group list from the arguments, applying the list
  /// to the mask. The new list is malloc'ed, ends with a null entry and belongs to the caller.
  static void ProcessCommandLine(int& argc, char**& argv);

  /// Names the calling thread's slot in the output (a side file beside its profile file).
  /// Note: line breaks become blanks, a name is cut at 255 bytes; null or "" clears it.
  static void SetThreadName(const char* name);
  /// Switches call-path accounting for activations started from now on (off at start
  /// unless the environment sets KOV_CALLPATH=1).
  /// Note: switch it before the timers run; activations already running keep no path.
  static void SetCallPaths(bool on);
  /// The depth (default 64) and node count per thread (default 100,000) past which call
  /// paths are charged to the deepest node allowed; values below 1 leave a limit as it is.
  /// Note: the depth is at most 128 and the node count at most 524,287; larger values are
  /// taken as these.
  static void SetCallPathLimits(int depth, int nodes);

  /// Sets the node id; with keepData 0 also zeroes every slot of every timer and restarts
  /// the running activations as if they had been entered now.
  /// Note: meant for a moment when no other thread is timing. The calling thread's own
  /// activations restart at once; another thread's restart when that thread next starts or
  /// stops a timer, so no thread's timer stack is ever walked by another thread.
  static void RenumberNode(int node, int keepData);
};

/// The thread registry behind PlatformLayer: thread ids in thread-local storage and the
/// two mutexes (thread-id lock and database lock).
class KOV_API ThreadLayer {
 public:
  ThreadLayer() = delete;
  static int ThreadId();
  static int RegisterThread();
  static int LockDatabase();
  static int UnlockDatabase();
};

}  // namespace kov

#endif  // KOV_PLATFORM_LAYER_H_
