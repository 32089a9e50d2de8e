// What the outputs share: which timers ran, their order, and the merging of threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

#include "report.h"

namespace kov {
namespace report {
namespace {

// A timer with its label, made once for sorting.
struct Labelled {
  const TimerRecord* timer;
  std::string label;
};

// Descending by the key, labels ascending on ties, then file order.
bool TimerBefore(const Labelled& x, const Labelled& y, SortKey key) {
  const TimerRecord& a = *x.timer;
  const TimerRecord& b = *y.timer;
  switch (key) {
    case SortKey::kExclusive:
      if (NumberLess(b.exclusive, a.exclusive)) return true;
      if (NumberLess(a.exclusive, b.exclusive)) return false;
      break;
    case SortKey::kInclusive:
      if (NumberLess(b.inclusive, a.inclusive)) return true;
      if (NumberLess(a.inclusive, b.inclusive)) return false;
      break;
    case SortKey::kCalls:
      if (a.calls != b.calls) return a.calls > b.calls;
      break;
    case SortKey::kName:
      break;
  }
  if (x.label != y.label) return x.label < y.label;
  return a.line < b.line;
}

bool MergedBefore(const MergedTimer& a, const MergedTimer& b, SortKey key) {
  switch (key) {
    case SortKey::kExclusive:
      if (NumberLess(b.exclusive.total, a.exclusive.total)) return true;
      if (NumberLess(a.exclusive.total, b.exclusive.total)) return false;
      break;
    case SortKey::kInclusive:
      if (NumberLess(b.inclusive.total, a.inclusive.total)) return true;
      if (NumberLess(a.inclusive.total, b.inclusive.total)) return false;
      break;
    case SortKey::kCalls:
      if (b.calls.total < a.calls.total) return true;
      if (a.calls.total < b.calls.total) return false;
      break;
    case SortKey::kName:
      break;
  }
  return a.label < b.label;
}

// One timer's values on each thread on which it ran.
struct TimerSamples {
  std::string label;
  bool ran = false;
  std::vector<double> exclusive;
  std::vector<double> inclusive;
  std::vector<Total> calls;
  std::size_t lastThread = 0;  // the last thread (from 1) that added a sample
};

// One event's values over the threads of a series.
struct EventSums {
  MergedEvent merged;
  std::vector<std::pair<std::int64_t, double>> countsAndMeans;
  double sumOfSquares = 0.0;
};

struct SeriesSums {
  std::set<int> nodes;
  std::unordered_map<std::string, std::size_t> index;  // every timer listed, run or not
  std::vector<TimerSamples> timers;
  std::map<std::string, EventSums> events;
};

// The mean is taken as a sum of parts, which stays finite wherever the values are.
Spread SpreadOf(const std::vector<double>& values) {
  Spread spread;
  if (values.empty()) return spread;
  spread.minimum = spread.maximum = values.front();
  const double n = static_cast<double>(values.size());
  for (double value : values) {
    if (NumberLess(value, spread.minimum)) spread.minimum = value;
    if (NumberLess(spread.maximum, value)) spread.maximum = value;
    spread.total += value;
    spread.mean += value / n;
  }
  return spread;
}

CallSpread CallSpreadOf(const std::vector<Total>& values) {
  CallSpread spread;
  if (values.empty()) return spread;
  spread.minimum = spread.maximum = values.front().value();
  const double n = static_cast<double>(values.size());
  for (const Total& value : values) {
    // A thread's count overflows only when one file lists a timer many times; its part of
    // the mean and range is then the largest count there is.
    const std::int64_t v = value.overflow() ? INT64_MAX : value.value();
    spread.minimum = std::min(spread.minimum, v);
    spread.maximum = std::max(spread.maximum, v);
    spread.total.Add(value);
    spread.mean += static_cast<double>(v) / n;
  }
  return spread;
}

// Adds one thread's timer lines. A timer listed twice in one file (two timers of one name)
// counts as one on the thread.
void AddTimers(const Profile& profile, std::size_t thread, SeriesSums* sums) {
  for (const TimerRecord& timer : profile.timers) {
    std::string label = timer.Label();
    auto index = sums->index.find(label);
    if (index == sums->index.end()) {
      index = sums->index.emplace(label, sums->timers.size()).first;
      sums->timers.emplace_back();
      sums->timers.back().label = std::move(label);
    }
    TimerSamples& samples = sums->timers[index->second];
    if (!Ran(timer)) continue;
    samples.ran = true;
    if (samples.lastThread != thread) {
      samples.lastThread = thread;
      samples.exclusive.push_back(0.0);
      samples.inclusive.push_back(0.0);
      samples.calls.emplace_back();
    }
    samples.exclusive.back() += timer.exclusive;
    samples.inclusive.back() += timer.inclusive;
    samples.calls.back().Add(timer.calls);
  }
}

void AddEvents(const Profile& profile, SeriesSums* sums) {
  for (const EventRecord& event : profile.events) {
    auto inserted = sums->events.emplace(event.name, EventSums());
    MergedEvent& merged = inserted.first->second.merged;
    if (inserted.second) {
      merged.name = event.name;
      merged.maximum = event.maximum;
      merged.minimum = event.minimum;
    } else {
      if (NumberLess(merged.maximum, event.maximum)) merged.maximum = event.maximum;
      if (NumberLess(event.minimum, merged.minimum)) merged.minimum = event.minimum;
    }
    ++merged.threads;
    merged.count.Add(event.count);
    inserted.first->second.countsAndMeans.emplace_back(event.count, event.mean);
    inserted.first->second.sumOfSquares += event.sumOfSquares;
  }
}

// The mean over all threads weighs each thread's mean by its share of the count, so that no
// product of a count and a mean is ever formed.
MergedEvent Finished(const EventSums& sums) {
  MergedEvent event = sums.merged;
  double count = 0.0;
  for (const auto& part : sums.countsAndMeans) count += static_cast<double>(part.first);
  if (count == 0.0) return event;
  event.mean = 0.0;
  for (const auto& part : sums.countsAndMeans) {
    event.mean += part.second * (static_cast<double>(part.first) / count);
  }
  event.standardDeviation = StandardDeviation(count, event.mean, sums.sumOfSquares);
  return event;
}

void Finish(const SeriesSums& sums, SortKey key, MergedSeries* series) {
  series->nodes = static_cast<int>(sums.nodes.size());
  for (const TimerSamples& samples : sums.timers) {
    if (!samples.ran) {
      ++series->idleTimers;
      continue;
    }
    MergedTimer timer;
    timer.label = samples.label;
    timer.threads = static_cast<int>(samples.calls.size());
    timer.exclusive = SpreadOf(samples.exclusive);
    timer.inclusive = SpreadOf(samples.inclusive);
    timer.calls = CallSpreadOf(samples.calls);
    series->timers.push_back(std::move(timer));
  }
  std::sort(series->timers.begin(), series->timers.end(),
            [key](const MergedTimer& x, const MergedTimer& y) { return MergedBefore(x, y, key); });
  for (const auto& entry : sums.events) series->events.push_back(Finished(entry.second));
}

}  // namespace

bool Ran(const TimerRecord& timer) {
  return timer.calls != 0 || timer.childCalls != 0 || timer.exclusive != 0.0 ||
         timer.inclusive != 0.0;
}

std::string ThreadTitle(const Profile& profile) {
  std::string title = Format("node %d, context %d, thread %d", profile.id.node, profile.id.context,
                             profile.id.thread);
  if (!profile.threadName.empty()) title += " \"" + profile.threadName + "\"";
  return title;
}

double StandardDeviation(double count, double mean, double sumOfSquares) {
  if (count == 0.0) return 0.0;
  const double variance = sumOfSquares / count - mean * mean;
  // Rounding can leave a tiny negative variance for values that are all alike.
  return variance > 0.0 ? std::sqrt(variance) : (std::isnan(variance) ? variance : 0.0);
}

std::vector<const TimerRecord*> SortedTimers(const Profile& profile, SortKey key) {
  std::vector<Labelled> labelled;
  labelled.reserve(profile.timers.size());
  for (const TimerRecord& timer : profile.timers) labelled.push_back({&timer, timer.Label()});
  std::sort(labelled.begin(), labelled.end(),
            [key](const Labelled& a, const Labelled& b) { return TimerBefore(a, b, key); });
  std::vector<const TimerRecord*> timers;
  timers.reserve(labelled.size());
  for (const Labelled& entry : labelled) timers.push_back(entry.timer);
  return timers;
}

std::vector<MergedSeries> Merge(const std::vector<const Profile*>& profiles, SortKey key) {
  std::vector<MergedSeries> result;
  std::map<std::string, std::size_t> seriesIndex;
  std::vector<SeriesSums> sums;
  for (const Profile* profile : profiles) {
    auto found = seriesIndex.find(profile->id.series);
    if (found == seriesIndex.end()) {
      found = seriesIndex.emplace(profile->id.series, result.size()).first;
      result.emplace_back();
      result.back().series = profile->id.series;
      sums.emplace_back();
    }
    MergedSeries& series = result[found->second];
    SeriesSums& s = sums[found->second];
    ++series.threads;
    s.nodes.insert(profile->id.node);
    AddTimers(*profile, static_cast<std::size_t>(series.threads), &s);
    AddEvents(*profile, &s);
  }
  for (std::size_t i = 0; i < result.size(); ++i) Finish(sums[i], key, &result[i]);
  return result;
}

}  // namespace report
}  // namespace kov
