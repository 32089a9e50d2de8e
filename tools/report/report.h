// kov-report: what it prints from the profiles it read, and its command line.
#ifndef KOV_TOOLS_REPORT_REPORT_H_
#define KOV_TOOLS_REPORT_REPORT_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "profile_reader.h"
#include "report_numbers.h"

namespace kov {
namespace report {

enum class SortKey { kExclusive, kInclusive, kCalls, kName };

/// What the command line asked for.
struct Options {
  SortKey sort = SortKey::kExclusive;
  int top = 0;  ///< rows per table; 0: all
  bool merge = false;
  bool csv = false;
  bool json = false;
  std::string html;  ///< page to write ("-": standard output); empty: none
  bool oneThread = false;
  int node = 0;
  int context = 0;
  int thread = 0;
  std::vector<std::string> paths;
  bool tree = false;      ///< --tree: the call tree of each thread
  bool folded = false;    ///< --folded: folded stacks
  bool diff = false;      ///< --diff: the two paths compared
  double minShare = 0.0;  ///< --tree: the least share of the thread, in percent, shown
};

/// Reads the arguments after the program name; false with problem set on a usage error.
bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* problem);

/// The usage text, ending with a newline.
std::string UsageText();

/// Whether a timer ran on the file's thread: any of its values is not zero. Timers that did
/// not are left out of every table, chart and merge.
bool Ran(const TimerRecord& timer);

/// "node N, context C, thread T", with the thread's name when it has one.
std::string ThreadTitle(const Profile& profile);

/// Total, mean, minimum and maximum of one quantity over threads.
struct Spread {
  double total = 0.0;
  double mean = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
};

/// The same for the call counts, whose total is exact or marked as too large.
struct CallSpread {
  Total total;
  double mean = 0.0;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
};

/// One timer (by name and type) over the threads of a series on which it ran.
struct MergedTimer {
  std::string label;
  int threads = 0;   ///< threads on which it ran
  Spread exclusive;  ///< microseconds
  Spread inclusive;  ///< microseconds
  CallSpread calls;
};

/// One user event over all threads of a series.
struct MergedEvent {
  std::string name;
  int threads = 0;
  Total count;
  double maximum = 0.0;
  double minimum = 0.0;
  double mean = 0.0;
  double standardDeviation = 0.0;
};

/// The profiles of one series ("profile", or one dump prefix) merged.
struct MergedSeries {
  std::string series;
  int threads = 0;
  int nodes = 0;
  std::vector<MergedTimer> timers;  ///< the timers that ran somewhere, in the order asked for
  std::size_t idleTimers = 0;       ///< timers listed that ran on no thread
  std::vector<MergedEvent> events;  ///< by name
};

/// Merges the profiles of each series; timers sorted by key. A timer's statistics are taken
/// over the threads on which it ran.
std::vector<MergedSeries> Merge(const std::vector<const Profile*>& profiles, SortKey key);

/// The timers of one profile in the order asked for.
std::vector<const TimerRecord*> SortedTimers(const Profile& profile, SortKey key);

/// Standard deviation from count, mean and sum of squares; 0 when the count is 0.
double StandardDeviation(double count, double mean, double sumOfSquares);

/// One table per profile: timers with %time, times, calls, then its user events.
void WriteThreadTables(const std::vector<const Profile*>& profiles, const Options& options,
                       std::ostream& out);
/// One table per series over every thread and node.
void WriteMergedTables(const std::vector<const Profile*>& profiles, const Options& options,
                       std::ostream& out);
/// One row per timer and per event of each profile, every field, numbers exact.
void WriteCsv(const std::vector<const Profile*>& profiles, const Options& options,
              std::ostream& out);
void WriteJson(const std::vector<const Profile*>& profiles, const Options& options,
               std::ostream& out);
/// A self-contained page: the merged tables and a bar chart per thread.
void WriteHtml(const std::vector<const Profile*>& profiles, const Options& options,
               std::ostream& out);

/// The tool's exit statuses: every file read; some file broke the format; a usage error or a
/// path that gave nothing to read.
constexpr int kStatusOk = 0;
constexpr int kStatusBadFile = 1;
constexpr int kStatusNothingToRead = 2;

/// The whole tool. Returns 0 when every file was read, 1 when some file broke the format
/// (the others are still reported), 2 on a usage error or when a path gave nothing to read.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace report
}  // namespace kov

#endif  // KOV_TOOLS_REPORT_REPORT_H_
