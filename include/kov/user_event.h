// Named user events: values sampled by the program, summarised per thread slot.
#ifndef KOV_USER_EVENT_H_
#define KOV_USER_EVENT_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kov/export.h"
#include "kov/profile_group.h"

namespace kov {

namespace detail {
// One thread slot of an event, in memory the slot's thread owns. Only that thread records
// into it; readers on other threads load its fields through relaxed atomics.
struct EventSlot {
  std::atomic<double> minimum{9999999.0};
  std::atomic<double> maximum{-9999999.0};
  std::atomic<double> sum{0.0};
  std::atomic<double> sumOfSquares{0.0};
  std::atomic<double> lastValue{0.0};
  // Every sample counted: CountFor reads at most the largest count a profile file holds,
  // while the mean divides by this.
  std::atomic<std::int64_t> count{0};
};
}  // namespace detail

class KOV_API UserEvent {
 public:
  /// An event named "No Name", registered in EventDatabase.
  UserEvent();
  /// An event with a copy of name, registered in EventDatabase.
  explicit UserEvent(const char* name);
  /// A new event with the source's name and switches and empty slots, registered anew.
  UserEvent(const UserEvent& source);
  /// Copies the name and switches; statistics and registration stay as they are.
  UserEvent& operator=(const UserEvent& source);
  /// The entry in EventDatabase reads null from then on.
  ~UserEvent();

  /// Records one value on slot threadId.
  /// Note: constant time, no allocation, no lock.
  void RecordValue(double value, int threadId);

  double MinimumFor(int threadId) const;
  double MaximumFor(int threadId) const;
  double SumFor(int threadId) const;
  double MeanFor(int threadId) const;
  double SumOfSquaresFor(int threadId) const;
  /// The samples recorded on the slot, at most the largest count a profile file holds.
  int CountFor(int threadId) const;
  /// The most recently recorded value on the slot (0.0 when none).
  double LastValueFor(int threadId) const;

  /// The current name; valid until the next rename or the event's destruction.
  const char* Name() const { return name_.c_str(); }
  /// Replaces the name (under the database lock, so no walker sees it change mid-read).
  void Rename(const char* name);
  void Rename(const std::string& name);

  bool MinimumOff() const { return minimumOff_.load(std::memory_order_relaxed); }
  bool MaximumOff() const { return maximumOff_.load(std::memory_order_relaxed); }
  bool SumOff() const { return sumOff_.load(std::memory_order_relaxed); }
  bool SumOfSquaresOff() const { return sumOfSquaresOff_.load(std::memory_order_relaxed); }
  void SetMinimumOff(bool off) { minimumOff_.store(off, std::memory_order_relaxed); }
  void SetMaximumOff(bool off) { maximumOff_.store(off, std::memory_order_relaxed); }
  void SetSumOff(bool off) { sumOff_.store(off, std::memory_order_relaxed); }
  void SetSumOfSquaresOff(bool off) { sumOfSquaresOff_.store(off, std::memory_order_relaxed); }

  /// Puts one slot back to its initial values.
  void ResetThread(int threadId);

  /// Raw slot fields, as stored, for the statistics report; a slot that never recorded the
  /// event (or NoSlot) reads as an empty slot.
  const detail::EventSlot& slot(int threadId) const;
  /// The event's dense index in creation order, which locates its values in every thread's
  /// table.
  std::uint32_t index() const { return index_; }

  /// Every event ever constructed, in creation order; a destroyed one reads null.
  /// Requires: the database lock is held.
  static std::vector<UserEvent*>& EventDatabase();

 private:
  void RegisterEvent();

  std::atomic<bool> minimumOff_{false};
  std::atomic<bool> maximumOff_{false};
  std::atomic<bool> sumOff_{false};
  std::atomic<bool> sumOfSquaresOff_{false};
  std::string name_;
  std::uint32_t index_ = 0;
};

}  // namespace kov

#endif  // KOV_USER_EVENT_H_
