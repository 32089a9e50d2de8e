// A named timer; what is measured for it is kept by every thread slot that ran it.
#ifndef KOV_FUNCTION_INFO_H_
#define KOV_FUNCTION_INFO_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kov/export.h"
#include "kov/profile_group.h"

namespace kov {

class KOV_API FunctionInfo {
 public:
  /// Builds a timer and appends it to FunctionDatabase under the database lock.
  /// With initialise true every slot is zeroed (a fresh object's slots start at zero anyway).
  /// Note: allocates the three texts; make one timer per routine, usually a local static.
  FunctionInfo(const char* name, const char* type, ProfileGroup group, const char* groupName,
               bool initialise, int threadId);
  FunctionInfo(const char* name, const std::string& type, ProfileGroup group, const char* groupName,
               bool initialise, int threadId);
  FunctionInfo(const std::string& name, const char* type, ProfileGroup group, const char* groupName,
               bool initialise, int threadId);
  FunctionInfo(const std::string& name, const std::string& type, ProfileGroup group,
               const char* groupName, bool initialise, int threadId);
  /// Clears WritingAllowed for good; the timer's entry in FunctionDatabase reads null from
  /// then on, so no reader ever reaches the destroyed object.
  ~FunctionInfo();

  FunctionInfo(const FunctionInfo&) = delete;
  FunctionInfo& operator=(const FunctionInfo&) = delete;

  const char* timerName() const { return timerName_.c_str(); }
  const char* timerType() const { return timerType_; }
  const char* groupLabel() const { return groupLabel_; }
  ProfileGroup group() const { return group_; }

  /// The thread slot's values; 0 (false) for a slot that never ran the timer, and for
  /// an id outside 0 to MaxThreads - 1 (NoSlot included).
  std::int32_t callCount(int threadId) const;
  std::int32_t childCallCount(int threadId) const;
  double exclusiveTime(int threadId) const;
  double inclusiveTime(int threadId) const;
  bool onStack(int threadId) const;

  /// The timer's dense index in registration order, which locates its values in every
  /// thread's table.
  std::uint32_t index() const { return index_; }

  /// Every FunctionInfo ever constructed, in construction order; a destroyed one reads null.
  /// Requires: the database lock is held.
  static std::vector<FunctionInfo*>& FunctionDatabase();
  /// The number of registrations so far.
  /// Requires: the database lock is held to change it.
  static std::int32_t& RegistrationCount();
  /// Whether the end of a thread's outermost activation writes its profile.
  static std::atomic<bool>& WritingAllowed();

 private:
  void RegisterFunction(const char* type, ProfileGroup group, const char* groupName,
                        bool initialise, int threadId);

  std::string timerName_;
  const char* timerType_ = "";   // kept once per distinct type, for the process's life
  const char* groupLabel_ = "";  // kept once per distinct label, for the process's life
  ProfileGroup group_ = 0;
  std::uint32_t index_ = 0;
};

}  // namespace kov

#endif  // KOV_FUNCTION_INFO_H_
