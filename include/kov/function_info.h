// A named timer and everything measured for it, kept separately for every thread slot.
#ifndef KOV_FUNCTION_INFO_H_
#define KOV_FUNCTION_INFO_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kov/export.h"
#include "kov/profile_group.h"

namespace kov {

namespace detail {
// One thread slot of a timer, on a cache line of its own so that threads timing the same
// routine never share a line. Only the owning thread writes it on the timing path; other
// threads (resets, renumbering, readers) touch it through relaxed atomics, which cost the
// same as plain accesses on x86.
struct alignas(64) TimerSlot {
  std::atomic<std::int32_t> callCount{0};
  std::atomic<std::int32_t> childCallCount{0};
  std::atomic<double> exclusiveTime{0.0};
  std::atomic<double> inclusiveTime{0.0};
  std::atomic<bool> onStack{false};
};
}  // namespace detail

class KOV_API FunctionInfo {
 public:
  /// Builds a timer and appends it to FunctionDatabase under the database lock.
  /// With initialise true every slot is zeroed (a fresh object's slots start at zero anyway).
  /// Note: allocates the three texts; make one timer per routine, usually a local static.
  FunctionInfo(const char* name, const char* type, ProfileGroup group, const char* groupName,
               bool initialise, int threadId);
  FunctionInfo(const char* name, const std::string& type, ProfileGroup group,
               const char* groupName, bool initialise, int threadId);
  FunctionInfo(const std::string& name, const char* type, ProfileGroup group,
               const char* groupName, bool initialise, int threadId);
  FunctionInfo(const std::string& name, const std::string& type, ProfileGroup group,
               const char* groupName, bool initialise, int threadId);
  /// Clears WritingAllowed for good; the timer's entry in FunctionDatabase reads null from
  /// then on, so no reader ever reaches the destroyed object.
  ~FunctionInfo();

  FunctionInfo(const FunctionInfo&) = delete;
  FunctionInfo& operator=(const FunctionInfo&) = delete;

  const char* timerName() const { return timerName_.c_str(); }
  const char* timerType() const { return timerType_.c_str(); }
  const char* groupLabel() const { return groupLabel_.c_str(); }
  ProfileGroup group() const { return group_; }

  std::int32_t callCount(int threadId) const { return Load(slots_[threadId].callCount); }
  std::int32_t childCallCount(int threadId) const {
    return Load(slots_[threadId].childCallCount);
  }
  double exclusiveTime(int threadId) const { return Load(slots_[threadId].exclusiveTime); }
  double inclusiveTime(int threadId) const { return Load(slots_[threadId].inclusiveTime); }
  bool onStack(int threadId) const { return Load(slots_[threadId].onStack); }

  /// Direct access to one slot, for the timer stack and the resets.
  detail::TimerSlot& slot(int threadId) { return slots_[threadId]; }

  /// Every FunctionInfo ever constructed, in construction order; a destroyed one reads null.
  /// Requires: the database lock is held.
  static std::vector<FunctionInfo*>& FunctionDatabase();
  /// The number of registrations so far.
  /// Requires: the database lock is held to change it.
  static std::int32_t& RegistrationCount();
  /// Whether the end of a thread's outermost activation writes its profile.
  static std::atomic<bool>& WritingAllowed();

 private:
  template <typename T>
  static T Load(const std::atomic<T>& value) {
    return value.load(std::memory_order_relaxed);
  }
  void RegisterFunction(ProfileGroup group, const char* groupName, bool initialise,
                        int threadId);

  detail::TimerSlot slots_[MaxThreads];
  std::string timerName_;
  std::string timerType_;
  std::string groupLabel_;
  ProfileGroup group_ = 0;
};

}  // namespace kov

#endif  // KOV_FUNCTION_INFO_H_
