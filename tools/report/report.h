// kov-report: what it prints from the profiles it read, and its command line.
#ifndef KOV_TOOLS_REPORT_REPORT_H_
#define KOV_TOOLS_REPORT_REPORT_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "profile_reader.h"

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

/// Total, mean, minimum and maximum of one quantity over threads.
struct Spread {
  double total = 0.0;
  double mean = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
};

/// One timer (by name and type) over all threads of a series.
struct MergedTimer {
  std::string label;
  int threads = 0;   ///< threads on which it was called
  Spread exclusive;  ///< microseconds
  Spread inclusive;  ///< microseconds
  Spread calls;
};

/// One user event over all threads of a series.
struct MergedEvent {
  std::string name;
  int threads = 0;
  std::int64_t count = 0;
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
  std::vector<MergedTimer> timers;  ///< in the order asked for
  std::vector<MergedEvent> events;  ///< by name
};

/// Merges the profiles of each series; timers sorted by key. Statistics are taken over the
/// threads on which a timer was called (over all of its threads when it was called on none).
std::vector<MergedSeries> Merge(const std::vector<const Profile*>& profiles, SortKey key);

/// The timers of one profile in the order asked for.
std::vector<const TimerRecord*> SortedTimers(const Profile& profile, SortKey key);

/// Standard deviation from count, mean and sum of squares; 0 when the count is 0.
double StandardDeviation(std::int64_t count, double mean, double sumOfSquares);

/// The shortest text that reads back as exactly value; "INF", "-INF", "NAN", "-NAN" for the
/// values without a decimal form.
std::string ExactNumber(double value);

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
