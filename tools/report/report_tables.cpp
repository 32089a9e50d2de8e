// kov-report's text tables: one per thread, or one per series over every thread.
#include <algorithm>
#include <ostream>

#include "report.h"

namespace kov {
namespace report {
namespace {

using detail::Table;

std::string Integer(std::int64_t value) { return std::to_string(value); }

// Appends one or many straight after the number, so both must bring their own leading blank: 1
// gives "1 timer ran", while 0 and 2 take the plural form.
std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

// A top of zero or less means no limit. Otherwise the result never exceeds rows, so callers can
// use it directly as a loop bound: 40 rows with top 10 give 10, and 4 rows with top 10 give 4.
std::size_t Shown(std::size_t rows, const Options& options) {
  return options.top > 0 ? std::min<std::size_t>(rows, static_cast<std::size_t>(options.top))
                         : rows;
}

// Writes nothing, not even the heading, for a thread without user events.
void WriteThreadEvents(const Profile& profile, std::ostream& out) {
  if (profile.events.empty()) return;
  out << "  user events:\n";
  Table events({"count", "max", "min", "mean", "std dev", "event"});
  for (const EventRecord& event : profile.events) {
    // The deviation is derived here from the record's count, mean and sum of squares.
    // WriteMergedEvents, by contrast, finds it ready in each merged event.
    const double deviation =
        StandardDeviation(static_cast<double>(event.count), event.mean, event.sumOfSquares);
    events.Add({Integer(event.count), Statistic(event.maximum), Statistic(event.minimum),
                Statistic(event.mean), Statistic(deviation), event.name});
  }
  events.Write(out, "  ");
}

void WriteThreadTable(const Profile& profile, const Options& options, std::ostream& out) {
  // Summed over the whole profile before idle timers are dropped and before the top cut. The %time
  // column therefore stays a share of the thread's full exclusive time, and the rows shown under a
  // top limit need not add up to 100.
  double total = 0.0;
  for (const TimerRecord& timer : profile.timers) total += timer.exclusive;
  // Every file lists every timer of the process; those that never ran on this thread
  // would only fill the table with zeros.
  std::vector<const TimerRecord*> timers;
  // Filtering keeps the order that SortedTimers gave. It has to come before the cut, so that top
  // counts only timers that ran and idle ones use up no places.
  for (const TimerRecord* timer : SortedTimers(profile, options.sort)) {
    if (Ran(*timer)) timers.push_back(timer);
  }
  // An unsigned difference, which relies on SortedTimers returning no timer more than once. With
  // 50 timers of which 12 ran, idle is 38.
  const std::size_t idle = profile.timers.size() - timers.size();
  const std::size_t shown = Shown(timers.size(), options);
  out << profile.path << "  (" << ThreadTitle(profile)
      << "): " << Plural(timers.size(), " timer ran", " timers ran");
  if (idle > 0) out << " (" << idle << " idle not shown)";
  out << ", " << Milliseconds(total) << " ms exclusive in all";
  // Mentioned only when the limit really removed rows; top 10 on a thread with 4 timers that ran
  // adds nothing to the title.
  if (shown < timers.size()) out << ", top " << shown << " shown";
  out << '\n';
  Table table({"%time", "excl ms", "incl ms", "calls", "child calls", "incl us/call", "name"});
  for (std::size_t i = 0; i < shown; ++i) {
    const TimerRecord& timer = *timers[i];
    // The cells must keep the order of the header above. The label goes last because Table leaves
    // only the final column left-aligned and unpadded.
    table.Add({Percent(timer.exclusive, total), Milliseconds(timer.exclusive),
               Milliseconds(timer.inclusive), Integer(timer.calls), Integer(timer.childCalls),
               PerCall(timer.inclusive, timer.calls), timer.Label()});
  }
  table.Write(out, "  ");
  WriteThreadEvents(profile, out);
}

// The counterpart of WriteThreadEvents for a merged series. The statistics are printed as the
// merge left them, with one more column for the event's thread count.
void WriteMergedEvents(const MergedSeries& series, std::ostream& out) {
  if (series.events.empty()) return;
  out << "  user events over all threads:\n";
  Table events({"count", "max", "min", "mean", "std dev", "threads", "event"});
  for (const MergedEvent& event : series.events) {
    events.Add({event.count.Text(), Statistic(event.maximum), Statistic(event.minimum),
                Statistic(event.mean), Statistic(event.standardDeviation),
                std::to_string(event.threads), event.name});
  }
  events.Write(out, "  ");
}

// Unlike WriteThreadTable, this neither sorts nor filters: the order comes from the sort key given
// to Merge, and the number of idle timers arrives as series.idleTimers. Only the top limit is
// applied here.
void WriteMergedTable(const MergedSeries& series, const Options& options, std::ostream& out) {
  const std::size_t shown = Shown(series.timers.size(), options);
  out << "merged " << series.series
      << " files: " << Plural(static_cast<std::size_t>(series.threads), " thread", " threads")
      << " on " << Plural(static_cast<std::size_t>(series.nodes), " node", " nodes") << ", "
      << Plural(series.timers.size(), " timer ran", " timers ran");
  if (series.idleTimers > 0) out << " (" << series.idleTimers << " idle not shown)";
  if (shown < series.timers.size()) out << ", top " << shown << " shown";
  out << "; times in ms, statistics over the threads on which the timer ran\n";
  Table table({"excl total", "excl mean", "excl min", "excl max", "incl total", "incl mean",
               "incl min", "incl max", "calls total", "calls mean", "calls min", "calls max",
               "threads", "name"});
  for (std::size_t i = 0; i < shown; ++i) {
    const MergedTimer& timer = series.timers[i];
    // Cells come in groups of four (total, mean, minimum, maximum) for exclusive time, inclusive
    // time and calls, matching the header. The mean of the calls keeps one decimal because it need
    // not be whole: 3 calls over 2 threads give 1.5.
    table.Add({Milliseconds(timer.exclusive.total), Milliseconds(timer.exclusive.mean),
               Milliseconds(timer.exclusive.minimum), Milliseconds(timer.exclusive.maximum),
               Milliseconds(timer.inclusive.total), Milliseconds(timer.inclusive.mean),
               Milliseconds(timer.inclusive.minimum), Milliseconds(timer.inclusive.maximum),
               timer.calls.total.Text(), Format("%.1f", timer.calls.mean),
               Integer(timer.calls.minimum), Integer(timer.calls.maximum),
               std::to_string(timer.threads), timer.label});
  }
  table.Write(out, "  ");
  WriteMergedEvents(series, out);
}

}  // namespace

// Tables follow the order of profiles, with a blank line between them but none before the first or
// after the last. An empty list writes nothing. The pointers must not be null.
void WriteThreadTables(const std::vector<const Profile*>& profiles, const Options& options,
                       std::ostream& out) {
  bool first = true;
  for (const Profile* profile : profiles) {
    if (!first) out << '\n';
    first = false;
    WriteThreadTable(*profile, options, out);
  }
}

void WriteMergedTables(const std::vector<const Profile*>& profiles, const Options& options,
                       std::ostream& out) {
  bool first = true;
  // Merge receives all profiles at once and yields one element per table, so the top limit applies
  // to each series separately.
  for (const MergedSeries& series : Merge(profiles, options.sort)) {
    if (!first) out << '\n';
    first = false;
    WriteMergedTable(series, options, out);
  }
}

}  // namespace report
}  // namespace kov
