#include "kov/function_info.h"

#include <string>
#include <unordered_set>

#include "core/timer_stack.h"
#include "platform/database_lock.h"
#include "platform/diagnostics.h"
#include "platform/lifecycle.h"

namespace kov {
namespace {

constexpr const char* kTimerTableFullStart = "Timer table full: at most ";
constexpr const char* kTimerTableFullMiddle = " timers are measured; \"";
constexpr const char* kTimerTableFullEnd = "\" and every later timer are not";

// Timers share a few types and group labels: each distinct text is kept once and never
// freed, so a timer holds a pointer to it instead of a copy of its own.
// Requires: the database lock is held.
const char* Interned(const char* text) {
  static auto* texts = new std::unordered_set<std::string>();
  return texts->emplace(text != nullptr ? text : "").first->c_str();
}

// Timers destroyed so far, by address; an address a new timer takes leaves the set.
// Requires: the database lock is held.
std::unordered_set<const FunctionInfo*>& RetiredTimers() {
  static auto* retired = new std::unordered_set<const FunctionInfo*>();
  return *retired;
}

}  // namespace

namespace detail {
bool IsRetired(const FunctionInfo* info) {
  const auto& retired = RetiredTimers();
  return !retired.empty() && retired.count(info) != 0;
}
}  // namespace detail

FunctionInfo::FunctionInfo(const char* name, const char* type, ProfileGroup group,
                           const char* groupName, bool initialise, int threadId)
    : timerName_(name) {
  RegisterFunction(type, group, groupName, initialise, threadId);
}

FunctionInfo::FunctionInfo(const char* name, const std::string& type, ProfileGroup group,
                           const char* groupName, bool initialise, int threadId)
    : timerName_(name) {
  RegisterFunction(type.c_str(), group, groupName, initialise, threadId);
}

FunctionInfo::FunctionInfo(const std::string& name, const char* type, ProfileGroup group,
                           const char* groupName, bool initialise, int threadId)
    : timerName_(name) {
  RegisterFunction(type, group, groupName, initialise, threadId);
}

FunctionInfo::FunctionInfo(const std::string& name, const std::string& type, ProfileGroup group,
                           const char* groupName, bool initialise, int threadId)
    : timerName_(name) {
  RegisterFunction(type.c_str(), group, groupName, initialise, threadId);
}

FunctionInfo::~FunctionInfo() {
  // The first destruction of a timer is the process's exit: what is pending or still
  // running is written once, then writing ends.
  if (WritingAllowed().load(std::memory_order_relaxed)) detail::lifecycle.writingEnds(true);
  WritingAllowed().store(false, std::memory_order_relaxed);
  detail::RetireEntry(FunctionDatabase(), this, index_);
  detail::DatabaseLock lock;
  RetiredTimers().insert(this);
}

void FunctionInfo::RegisterFunction(const char* type, ProfileGroup group, const char* groupName,
                                    bool initialise, int /*threadId*/) {
  // A new timer's index was never used, so its values on every slot start at zero whether
  // or not initialise asks for it.
  (void)initialise;
  {
    detail::DatabaseLock lock;
    timerType_ = Interned(type);
    groupLabel_ = Interned(groupName);
    ++RegistrationCount();
    if (!RetiredTimers().empty()) RetiredTimers().erase(this);
    index_ = static_cast<std::uint32_t>(FunctionDatabase().size());
    group_ = group;
    FunctionDatabase().push_back(this);
  }
  // Said once, by the first timer past the table: it and every later one measure nothing.
  // Said with the lock given back, as every line is: a program may hold its output stream
  // while it calls into the library.
  if (index_ == detail::TimerTable::kCapacity) {
    detail::WriteLine(kTimerTableFullStart + std::to_string(detail::TimerTable::kCapacity) +
                      kTimerTableFullMiddle + timerName_ + kTimerTableFullEnd);
  }
}

namespace {

const detail::TimerSlot* Values(const FunctionInfo& info, int t) {
  const detail::ThreadState* s = detail::ExistingState(t);
  return s != nullptr ? s->timers.Find(info.index()) : nullptr;
}

template <typename T>
T Load(const std::atomic<T>* value) {
  return value != nullptr ? value->load(std::memory_order_relaxed) : T{};
}

}  // namespace

std::int32_t FunctionInfo::callCount(int t) const {
  const detail::TimerSlot* v = Values(*this, t);
  return Load(v != nullptr ? &v->callCount : nullptr);
}
std::int32_t FunctionInfo::childCallCount(int t) const {
  const detail::TimerSlot* v = Values(*this, t);
  return Load(v != nullptr ? &v->childCallCount : nullptr);
}
double FunctionInfo::exclusiveTime(int t) const {
  const detail::TimerSlot* v = Values(*this, t);
  return Load(v != nullptr ? &v->exclusiveTime : nullptr);
}
double FunctionInfo::inclusiveTime(int t) const {
  const detail::TimerSlot* v = Values(*this, t);
  return Load(v != nullptr ? &v->inclusiveTime : nullptr);
}
bool FunctionInfo::onStack(int t) const {
  const detail::ThreadState* s = detail::ExistingState(t);
  return Load(s != nullptr ? s->timers.FindMark(index()) : nullptr);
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
