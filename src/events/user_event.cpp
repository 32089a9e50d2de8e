/*
 * Keeps user events and the values each thread records for them. An event joins the database when
 * constructed, and its position there becomes the index of its slot in every thread's event table.
 * RecordValue makes the thread's state and the slot's chunk when needed, while the readers and
 * ResetThread only look for what exists. The lock guards the list and renaming; the values
 * themselves are relaxed atomics.
 */
#include "kov/user_event.h"

#include <cstdint>
#include <limits>
#include <string>

#include "core/thread_state.h"
#include "platform/database_lock.h"
#include "platform/diagnostics.h"

namespace kov {
namespace {

constexpr const char* kEventTableFullStart = "Event table full: at most ";
constexpr const char* kEventTableFullMiddle = " user events are recorded; \"";
constexpr const char* kEventTableFullEnd = "\" and every later event are not";

constexpr const char* kNoName = "No Name";
constexpr double kNoMinimum = 9999999.0;
constexpr double kNoMaximum = -9999999.0;

template <typename T>
T Load(const std::atomic<T>& value) {
  return value.load(std::memory_order_relaxed);
}

template <typename T>
void Store(std::atomic<T>& value, T newValue) {
  value.store(newValue, std::memory_order_relaxed);
}

}  // namespace

UserEvent::UserEvent() : UserEvent(kNoName) {}

UserEvent::UserEvent(const char* name) : name_(name) { RegisterEvent(); }

// A copy is an event of its own: it takes the name and the switches but registers under a new
// index, so none of the source's recorded values come with it.
UserEvent::UserEvent(const UserEvent& source)
    : minimumOff_(source.MinimumOff()),
      maximumOff_(source.MaximumOff()),
      sumOff_(source.SumOff()),
      sumOfSquaresOff_(source.SumOfSquaresOff()),
      name_(source.name_) {
  RegisterEvent();
}

// The target keeps its index and the values already recorded under it; only the name and the
// switches change.
UserEvent& UserEvent::operator=(const UserEvent& source) {
  if (this == &source) return *this;
  Rename(source.name_);
  SetMinimumOff(source.MinimumOff());
  SetMaximumOff(source.MaximumOff());
  SetSumOff(source.SumOff());
  SetSumOfSquaresOff(source.SumOfSquaresOff());
  return *this;
}

UserEvent::~UserEvent() { detail::RetireEntry(EventDatabase(), this); }

void UserEvent::RegisterEvent() {
  {
    detail::DatabaseLock lock;
    // The size is read and the event appended under one lock, so two events registered at once
    // cannot get the same index.
    index_ = static_cast<std::uint32_t>(EventDatabase().size());
    EventDatabase().push_back(this);
  }
  // Said once, with the lock given back, by the first event past the table: it and every
  // later one record nothing.
  if (index_ == detail::EventTable::kCapacity) {
    detail::WriteLine(kEventTableFullStart + std::to_string(detail::EventTable::kCapacity) +
                      kEventTableFullMiddle + name_ + kEventTableFullEnd);
  }
}

std::vector<UserEvent*>& UserEvent::EventDatabase() {
  // Never deleted, so events with static lifetime can still reach the list from their destructors
  // at exit.
  static auto* database = new std::vector<UserEvent*>();
  return *database;
}

// Reading never allocates: a thread without a state, a chunk not yet made and an index past the
// table all give the one shared empty slot.
const detail::EventSlot& UserEvent::slot(int threadId) const {
  static const detail::EventSlot empty;
  const detail::ThreadState* state = detail::ExistingState(threadId);
  const detail::EventSlot* found = state != nullptr ? state->events.Find(index_) : nullptr;
  return found != nullptr ? *found : empty;
}

// Each update is a separate load and store, not an atomic addition, so a slot needs a single
// writer at a time. Recording 4 and then 2 leaves count 2, minimum 2, maximum 4, sum 6 and sum of
// squares 20.
void UserEvent::RecordValue(double value, int threadId) {
  detail::ThreadState* state = detail::StateFor(threadId);
  detail::EventSlot* slot = state != nullptr ? state->events.Get(index_) : nullptr;
  if (slot == nullptr) return;  // no slot, or no memory for its values: nothing recorded
  detail::EventSlot& s = *slot;
  Store(s.lastValue, value);
  const std::int64_t n = Load(s.count) + 1;
  Store(s.count, n);
  // The first value is taken whatever the slot holds: after a reset the minimum is 9,999,999, and
  // a first value of 20,000,000 would otherwise never replace it.
  if (!MinimumOff() && (n == 1 || value < Load(s.minimum))) Store(s.minimum, value);
  if (!MaximumOff() && (n == 1 || value > Load(s.maximum))) Store(s.maximum, value);
  if (!SumOff()) Store(s.sum, Load(s.sum) + value);
  if (!SumOfSquaresOff()) Store(s.sumOfSquares, Load(s.sumOfSquares) + value * value);
}

// The count is tested first so that a reset slot reads as 0 and not as the placeholder minimum;
// MaximumFor does the same.
double UserEvent::MinimumFor(int threadId) const {
  return CountFor(threadId) != 0 ? Load(slot(threadId).minimum) : 0.0;
}

double UserEvent::MaximumFor(int threadId) const {
  return CountFor(threadId) != 0 ? Load(slot(threadId).maximum) : 0.0;
}

double UserEvent::SumFor(int threadId) const {
  return CountFor(threadId) != 0 ? Load(slot(threadId).sum) : 0.0;
}

double UserEvent::MeanFor(int threadId) const {
  const detail::EventSlot& s = slot(threadId);
  // Divides by the 64-bit count, because CountFor stops at the largest int and would make the mean
  // too large beyond it.
  const std::int64_t n = Load(s.count);
  return n != 0 ? Load(s.sum) / static_cast<double>(n) : 0.0;
}

double UserEvent::SumOfSquaresFor(int threadId) const { return Load(slot(threadId).sumOfSquares); }

int UserEvent::CountFor(int threadId) const {
  const std::int64_t n = Load(slot(threadId).count);
  return n < std::numeric_limits<int>::max() ? static_cast<int>(n)
                                             : std::numeric_limits<int>::max();
}

double UserEvent::LastValueFor(int threadId) const { return Load(slot(threadId).lastValue); }

// The name must not be null, as a std::string is built from it.
void UserEvent::Rename(const char* name) { Rename(std::string(name)); }

void UserEvent::Rename(const std::string& name) {
  detail::DatabaseLock lock;
  name_ = name;
}

// Resets one thread's values only; the name, the index and the switches stay.
void UserEvent::ResetThread(int threadId) {
  detail::ThreadState* state = detail::ExistingState(threadId);
  detail::EventSlot* slot = state != nullptr ? state->events.Find(index_) : nullptr;
  if (slot == nullptr) return;  // never recorded there: already in its initial state
  detail::EventSlot& s = *slot;
  Store(s.lastValue, 0.0);
  Store(s.count, std::int64_t{0});
  Store(s.minimum, kNoMinimum);
  Store(s.maximum, kNoMaximum);
  Store(s.sumOfSquares, 0.0);
  Store(s.sum, 0.0);
}

}  // namespace kov
