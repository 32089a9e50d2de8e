// The text tables of kov-report and the merging of threads behind them.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <tuple>
#include <unordered_map>

#include "report.h"
#include "report_text.h"

namespace kov {
namespace report {
namespace detail {

std::string Format(const char* format, ...) {
  char small[128];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return std::string();
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(&text[0], text.size(), format, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void Table::Write(std::ostream& out, const std::string& indent) const {
  std::vector<std::size_t> widths;
  for (const auto& row : rows_) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows_) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      if (i + 1 == row.size()) {
        line += row[i];
      } else {
        line.append(widths[i] - row[i].size(), ' ');
        line += row[i];
      }
    }
    out << line << '\n';
  }
}

}  // namespace detail

namespace {

using detail::Format;
using detail::NumberLess;

std::string Milliseconds(double microseconds) { return Format("%.3f", microseconds / 1000.0); }

std::string Percent(double part, double total) {
  if (!(total > 0.0) || !std::isfinite(total)) return "-";
  return Format("%.1f", 100.0 * part / total);
}

std::string PerCall(double microseconds, std::int64_t calls) {
  if (calls == 0) return "-";
  return Format("%.3f", microseconds / static_cast<double>(calls));
}

std::string Statistic(double value) { return Format("%.10g", value); }

std::string Integer(std::int64_t value) { return std::to_string(value); }

// Descending by the key, names ascending on ties, then file order.
bool TimerBefore(const TimerRecord& a, const TimerRecord& b, SortKey key) {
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
  const std::string labelA = a.Label();
  const std::string labelB = b.Label();
  if (labelA != labelB) return labelA < labelB;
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
      if (NumberLess(b.calls.total, a.calls.total)) return true;
      if (NumberLess(a.calls.total, b.calls.total)) return false;
      break;
    case SortKey::kName:
      break;
  }
  return a.label < b.label;
}

// The values of one quantity on each thread, and on which threads the timer was called.
struct Samples {
  std::vector<double> values;
  std::vector<bool> called;
};

Spread SpreadOf(const Samples& samples) {
  Spread spread;
  const bool anyCalled =
      std::find(samples.called.begin(), samples.called.end(), true) != samples.called.end();
  std::size_t used = 0;
  for (std::size_t i = 0; i < samples.values.size(); ++i) {
    if (anyCalled && !samples.called[i]) continue;
    const double value = samples.values[i];
    if (used == 0) {
      spread.minimum = spread.maximum = value;
    } else {
      if (NumberLess(value, spread.minimum)) spread.minimum = value;
      if (NumberLess(spread.maximum, value)) spread.maximum = value;
    }
    spread.total += value;
    ++used;
  }
  if (used > 0) spread.mean = spread.total / static_cast<double>(used);
  return spread;
}

// Whether a timer line holds anything but zeros.
bool Ran(const TimerRecord& timer) {
  return timer.calls != 0 || timer.childCalls != 0 || timer.exclusive != 0.0 ||
         timer.inclusive != 0.0;
}

std::string ThreadTitle(const Profile& profile) {
  return Format("node %d, context %d, thread %d", profile.id.node, profile.id.context,
                profile.id.thread);
}

}  // namespace

double StandardDeviation(std::int64_t count, double mean, double sumOfSquares) {
  if (count == 0) return 0.0;
  const double variance = sumOfSquares / static_cast<double>(count) - mean * mean;
  // Rounding can leave a tiny negative variance for values that are all alike.
  return variance > 0.0 ? std::sqrt(variance) : (std::isnan(variance) ? variance : 0.0);
}

std::vector<const TimerRecord*> SortedTimers(const Profile& profile, SortKey key) {
  std::vector<const TimerRecord*> timers;
  timers.reserve(profile.timers.size());
  for (const TimerRecord& timer : profile.timers) timers.push_back(&timer);
  std::sort(timers.begin(), timers.end(),
            [key](const TimerRecord* a, const TimerRecord* b) { return TimerBefore(*a, *b, key); });
  return timers;
}

std::vector<MergedSeries> Merge(const std::vector<const Profile*>& profiles, SortKey key) {
  std::vector<MergedSeries> result;
  std::map<std::string, std::size_t> seriesIndex;
  struct Building {
    std::set<int> nodes;
    std::unordered_map<std::string, std::size_t> timerIndex;
    std::vector<std::string> labels;
    std::vector<Samples> exclusive, inclusive, calls;
    std::vector<std::size_t> lastThread;  // by timer: the last thread (from 1) that had it
    std::map<std::string, MergedEvent> events;
    std::map<std::string, double> eventSums, eventSquares;
  };
  std::vector<Building> building;
  for (const Profile* profile : profiles) {
    auto found = seriesIndex.find(profile->id.series);
    if (found == seriesIndex.end()) {
      found = seriesIndex.emplace(profile->id.series, result.size()).first;
      result.emplace_back();
      result.back().series = profile->id.series;
      building.emplace_back();
    }
    MergedSeries& series = result[found->second];
    Building& b = building[found->second];
    ++series.threads;
    b.nodes.insert(profile->id.node);
    // A timer listed twice in one file (two timers of one name) counts as one on the thread:
    // lastThread tells whether this thread already has its sample of the timer.
    const std::size_t thisThread = static_cast<std::size_t>(series.threads);
    std::string label;
    for (const TimerRecord& timer : profile->timers) {
      label = timer.name;
      label += ' ';
      label += timer.type;
      while (!label.empty() && label.back() == ' ') label.pop_back();
      auto index = b.timerIndex.find(label);
      if (index == b.timerIndex.end()) {
        index = b.timerIndex.emplace(label, b.labels.size()).first;
        b.labels.push_back(label);
        b.exclusive.emplace_back();
        b.inclusive.emplace_back();
        b.calls.emplace_back();
        b.lastThread.push_back(0);
      }
      const std::size_t t = index->second;
      if (b.lastThread[t] != thisThread) {
        b.lastThread[t] = thisThread;
        for (Samples* samples : {&b.exclusive[t], &b.inclusive[t], &b.calls[t]}) {
          samples->values.push_back(0.0);
          samples->called.push_back(false);
        }
      }
      const std::size_t s = b.exclusive[t].values.size() - 1;
      b.exclusive[t].values[s] += timer.exclusive;
      b.inclusive[t].values[s] += timer.inclusive;
      b.calls[t].values[s] += static_cast<double>(timer.calls);
      const bool called = timer.calls != 0 || b.exclusive[t].called[s];
      for (Samples* samples : {&b.exclusive[t], &b.inclusive[t], &b.calls[t]}) {
        samples->called[s] = called;
      }
    }
    for (const EventRecord& event : profile->events) {
      auto inserted = b.events.emplace(event.name, MergedEvent());
      MergedEvent& merged = inserted.first->second;
      if (inserted.second) {
        merged.name = event.name;
        merged.maximum = event.maximum;
        merged.minimum = event.minimum;
      } else {
        if (NumberLess(merged.maximum, event.maximum)) merged.maximum = event.maximum;
        if (NumberLess(event.minimum, merged.minimum)) merged.minimum = event.minimum;
      }
      ++merged.threads;
      merged.count += event.count;
      b.eventSums[event.name] += event.mean * static_cast<double>(event.count);
      b.eventSquares[event.name] += event.sumOfSquares;
    }
  }
  for (std::size_t i = 0; i < result.size(); ++i) {
    MergedSeries& series = result[i];
    Building& b = building[i];
    series.nodes = static_cast<int>(b.nodes.size());
    for (std::size_t t = 0; t < b.labels.size(); ++t) {
      MergedTimer timer;
      timer.label = b.labels[t];
      timer.threads =
          static_cast<int>(std::count(b.calls[t].called.begin(), b.calls[t].called.end(), true));
      timer.exclusive = SpreadOf(b.exclusive[t]);
      timer.inclusive = SpreadOf(b.inclusive[t]);
      timer.calls = SpreadOf(b.calls[t]);
      series.timers.push_back(std::move(timer));
    }
    std::sort(
        series.timers.begin(), series.timers.end(),
        [key](const MergedTimer& x, const MergedTimer& y) { return MergedBefore(x, y, key); });
    for (auto& entry : b.events) {
      MergedEvent event = entry.second;
      if (event.count != 0) {
        event.mean = b.eventSums[entry.first] / static_cast<double>(event.count);
        event.standardDeviation =
            StandardDeviation(event.count, event.mean, b.eventSquares[entry.first]);
      }
      series.events.push_back(std::move(event));
    }
  }
  return result;
}

void WriteThreadTables(const std::vector<const Profile*>& profiles, const Options& options,
                       std::ostream& out) {
  bool first = true;
  for (const Profile* profile : profiles) {
    if (!first) out << '\n';
    first = false;
    double total = 0.0;
    for (const TimerRecord& timer : profile->timers) total += timer.exclusive;
    // Every file lists every timer of the process; those that never ran on this thread
    // would only fill the table with zeros.
    std::vector<const TimerRecord*> timers;
    for (const TimerRecord* timer : SortedTimers(*profile, options.sort)) {
      if (Ran(*timer)) timers.push_back(timer);
    }
    const std::size_t idle = profile->timers.size() - timers.size();
    const std::size_t shown =
        options.top > 0 ? std::min<std::size_t>(timers.size(), options.top) : timers.size();
    out << profile->path << "  (" << ThreadTitle(*profile) << "): " << timers.size()
        << (timers.size() == 1 ? " timer ran" : " timers ran");
    if (idle > 0) out << " (" << idle << " idle not shown)";
    out << ", " << Milliseconds(total) << " ms exclusive in all";
    if (shown < timers.size()) out << ", top " << shown << " shown";
    out << '\n';
    detail::Table table(
        {"%time", "excl ms", "incl ms", "calls", "child calls", "incl us/call", "name"});
    for (std::size_t i = 0; i < shown; ++i) {
      const TimerRecord& timer = *timers[i];
      table.Add({Percent(timer.exclusive, total), Milliseconds(timer.exclusive),
                 Milliseconds(timer.inclusive), Integer(timer.calls), Integer(timer.childCalls),
                 PerCall(timer.inclusive, timer.calls), timer.Label()});
    }
    table.Write(out, "  ");
    if (!profile->events.empty()) {
      out << "  user events:\n";
      detail::Table events({"count", "max", "min", "mean", "std dev", "event"});
      for (const EventRecord& event : profile->events) {
        events.Add({Integer(event.count), Statistic(event.maximum), Statistic(event.minimum),
                    Statistic(event.mean),
                    Statistic(StandardDeviation(event.count, event.mean, event.sumOfSquares)),
                    event.name});
      }
      events.Write(out, "  ");
    }
  }
}

void WriteMergedTables(const std::vector<const Profile*>& profiles, const Options& options,
                       std::ostream& out) {
  bool first = true;
  for (const MergedSeries& series : Merge(profiles, options.sort)) {
    if (!first) out << '\n';
    first = false;
    const std::size_t shown = options.top > 0
                                  ? std::min<std::size_t>(series.timers.size(), options.top)
                                  : series.timers.size();
    out << "merged " << series.series << " files: " << series.threads
        << (series.threads == 1 ? " thread" : " threads") << " on " << series.nodes
        << (series.nodes == 1 ? " node" : " nodes") << ", " << series.timers.size()
        << (series.timers.size() == 1 ? " timer" : " timers");
    if (shown < series.timers.size()) out << ", top " << shown << " shown";
    out << "; times in ms, statistics over the threads that called the timer\n";
    detail::Table table({"excl total", "excl mean", "excl min", "excl max", "incl total",
                         "incl mean", "incl min", "incl max", "calls total", "calls mean",
                         "calls min", "calls max", "threads", "name"});
    for (std::size_t i = 0; i < shown; ++i) {
      const MergedTimer& timer = series.timers[i];
      table.Add({Milliseconds(timer.exclusive.total), Milliseconds(timer.exclusive.mean),
                 Milliseconds(timer.exclusive.minimum), Milliseconds(timer.exclusive.maximum),
                 Milliseconds(timer.inclusive.total), Milliseconds(timer.inclusive.mean),
                 Milliseconds(timer.inclusive.minimum), Milliseconds(timer.inclusive.maximum),
                 Format("%.0f", timer.calls.total), Format("%.1f", timer.calls.mean),
                 Format("%.0f", timer.calls.minimum), Format("%.0f", timer.calls.maximum),
                 std::to_string(timer.threads), timer.label});
    }
    table.Write(out, "  ");
    if (!series.events.empty()) {
      out << "  user events over all threads:\n";
      detail::Table events({"count", "max", "min", "mean", "std dev", "threads", "event"});
      for (const MergedEvent& event : series.events) {
        events.Add({Integer(event.count), Statistic(event.maximum), Statistic(event.minimum),
                    Statistic(event.mean), Statistic(event.standardDeviation),
                    std::to_string(event.threads), event.name});
      }
      events.Write(out, "  ");
    }
  }
}

}  // namespace report
}  // namespace kov
