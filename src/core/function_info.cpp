#include "kov/function_info.h"

#include "platform/database_lock.h"
#include "core/timer_stack.h"

namespace kov {

FunctionInfo::FunctionInfo(const char* name, const char* type, ProfileGroup group,
                           const char* groupName, bool initialise, int threadId)
    : timerName_(name), timerType_(type) {
  RegisterFunction(group, groupName, initialise, threadId);
}

FunctionInfo::FunctionInfo(const char* name, const std::string& type, ProfileGroup group,
                           const char* groupName, bool initialise, int threadId)
    : timerName_(name), timerType_(type) {
  RegisterFunction(group, groupName, initialise, threadId);
}

FunctionInfo::FunctionInfo(const std::string& name, const char* type, ProfileGroup group,
                           const char* groupName, bool initialise, int threadId)
    : timerName_(name), timerType_(type) {
  RegisterFunction(group, groupName, initialise, threadId);
}

FunctionInfo::FunctionInfo(const std::string& name, const std::string& type,
                           ProfileGroup group, const char* groupName, bool initialise,
                           int threadId)
    : timerName_(name), timerType_(type) {
  RegisterFunction(group, groupName, initialise, threadId);
}

FunctionInfo::~FunctionInfo() {
  WritingAllowed().store(false, std::memory_order_relaxed);
  detail::RetireEntry(FunctionDatabase(), this);
}

void FunctionInfo::RegisterFunction(ProfileGroup group, const char* groupName,
                                    bool initialise, int /*threadId*/) {
  groupLabel_ = groupName;
  detail::DatabaseLock lock;
  ++RegistrationCount();
  if (initialise) {
    for (detail::TimerSlot& slot : slots_) {
      detail::ZeroCountsAndTimes(slot);
      slot.onStack.store(false, std::memory_order_relaxed);
    }
  }
  group_ = group;
  FunctionDatabase().push_back(this);
}

std::vector<FunctionInfo*>& FunctionInfo::FunctionDatabase() {
  // Never destroyed: static timers of other translation units may be destroyed after it
  // would have been.
  static auto* database = new std::vector<FunctionInfo*>();
  return *database;
}

std::int32_t& FunctionInfo::RegistrationCount() {
  static std::int32_t count = 0;
  return count;
}

std::atomic<bool>& FunctionInfo::WritingAllowed() {
  static std::atomic<bool> allowed{true};
  return allowed;
}

}  // namespace kov
