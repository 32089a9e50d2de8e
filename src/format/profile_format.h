// The text format of the profile files, the dumps, the name listing and the thread-name side
// files: how each line is written, how it is read back, and what each kind of file announces.
// The library's writers and kov-report's reader both use it; it needs the standard library only.
//
// A profile file or dump:
//   N templated_functions
//   # Name Calls Subrs Excl Incl ProfileCalls
//   "NAME TYPE" CALLS CHILDCALLS EXCL INCL 0 GROUP="LABEL"    (one blank at the end)
//   ...
//   0 aggregates
// then, when some event has values on the thread, the user-event section:
//   M userevents
//   # eventname numevents max min mean sumsqr
//   "NAME" COUNT MAX MIN MEAN SUMSQR
// Integers are decimal ("%ld"), times and statistics are written as "%.16G" writes them
// (INF, NAN, -0 and E+NN exponents included). Names, types, labels and event names are written
// as they are, quotes and blanks included, except that a carriage return or a line feed in
// them is written as one blank: every line of a file is then one line of text. So a line is
// read from its right end, where its fields have fixed forms. Lines end in "\n" or, in files
// that passed through Windows tools, "\r\n".
#ifndef KOV_SRC_FORMAT_PROFILE_FORMAT_H_
#define KOV_SRC_FORMAT_PROFILE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kov {
namespace format {

/// The word after the timer count of the first line.
inline constexpr std::string_view kCounterWord = "templated_functions";
/// The second line of every profile file and dump.
inline constexpr std::string_view kColumnLine = "# Name Calls Subrs Excl Incl ProfileCalls";
/// The line that ends the timer lines.
inline constexpr std::string_view kAggregateLine = "0 aggregates";
/// The word after the event count that opens the user-event section.
inline constexpr std::string_view kEventWord = "userevents";
/// The second line of the user-event section.
inline constexpr std::string_view kEventColumnLine = "# eventname numevents max min mean sumsqr";
/// The first line of a name listing, before its count.
inline constexpr std::string_view kNameCountText = "number of functions ";
/// The longest thread name a side file holds, in bytes.
inline constexpr std::size_t kThreadNameMost = 255;

/// Series (the part of a file name before its ids) with a meaning of their own.
inline constexpr std::string_view kProfileSeries = "profile";
inline constexpr std::string_view kTemporarySeries = "temp";
inline constexpr std::string_view kNameListingSeries = "dump_functionnames_n,c";
inline constexpr std::string_view kThreadNameSeries = "threadname";
/// The series of call-path files, and the start of a dump's call-path series.
inline constexpr std::string_view kCallPathSeries = "callpath";
inline constexpr std::string_view kDumpCallPathStart = "callpath_";
/// A dated dump is PREFIX__DATE__, a dated dump of selected timers sel_PREFIX__DATE__.
inline constexpr std::string_view kSelectedMark = "sel_";
inline constexpr std::string_view kDateMark = "__";

/// One timer line: a timer's values on the file's thread.
struct TimerRecord {
  std::string name;  ///< the quoted text up to the blank before the type
  std::string type;  ///< the rest of the quoted text: often " ", may be empty
  std::int64_t calls = 0;
  std::int64_t childCalls = 0;
  double exclusive = 0.0;  ///< microseconds
  double inclusive = 0.0;  ///< microseconds
  std::string group;
  int line = 0;  ///< line number in the file, from 1; 0 for a record not read from a file

  /// The name and the type as one text, trailing blanks dropped: how the timer is shown.
  std::string Label() const;
};

/// One user-event line: an event's statistics on the file's thread.
struct EventRecord {
  std::string name;
  std::int64_t count = 0;
  double maximum = 0.0;
  double minimum = 0.0;
  double mean = 0.0;
  double sumOfSquares = 0.0;
  int line = 0;
};

// ---- Writing ------------------------------------------------------------------------------

/// Appends an integer in decimal, whatever the program's locale.
void AppendInteger(std::string* out, std::int64_t value);
/// Appends text with every carriage return and line feed written as one blank.
void AppendText(std::string* out, std::string_view text);
/// Appends a number as "%.16G" writes it.
void AppendNumber(std::string* out, double value);
/// The header: the count line and the column line.
void AppendHeader(std::string* out, std::int64_t count);
/// One timer line (the record's line number is not written).
void AppendTimerLine(std::string* out, const TimerRecord& timer);
/// The same line from texts the caller owns, so that a writer need not copy them.
void AppendTimerLine(std::string* out, std::string_view name, std::string_view type,
                     std::string_view group, std::int64_t calls, std::int64_t childCalls,
                     double exclusive, double inclusive);
/// The line that ends the timer lines.
void AppendAggregates(std::string* out);
/// The two lines that open a user-event section of count events.
void AppendEventHeader(std::string* out, std::int64_t count);
/// One event line.
void AppendEventLine(std::string* out, const EventRecord& event);
/// The first line of a name listing of count names, and one name's line.
void AppendNameCount(std::string* out, std::int64_t count);
void AppendNameLine(std::string* out, std::string_view name);
/// The one line of a thread-name side file: the name without line breaks, cut to
/// kThreadNameMost bytes.
void AppendThreadNameLine(std::string* out, std::string_view name);

/// A whole profile file or dump: header, timers, aggregates and, when there are events, the
/// user-event section.
std::string ProfileText(std::int64_t declaredTimers, const std::vector<TimerRecord>& timers,
                        const std::vector<EventRecord>& events);

// ---- File names ---------------------------------------------------------------------------

/// What a file name says: which writer made it and for which node, context and thread.
enum class FileKind {
  kProfile,       ///< profile.N.C.T
  kDump,          ///< PREFIX.N.C.T: a dump without date, of every timer or of selected ones
  kDatedDump,     ///< PREFIX__DATE__.N.C.T
  kSelectedDump,  ///< sel_PREFIX__DATE__.N.C.T
  kTemporary,     ///< temp.N.C.T or temp.N.C: a file still being written
  kNameListing,   ///< dump_functionnames_n,c.N.C
  kThreadName,    ///< threadname.N.C.T: the thread's name
  kCallPath,      ///< callpath.N.C.T, or callpath_PREFIX.N.C.T of a dump: call paths
};

struct FileName {
  FileKind kind = FileKind::kProfile;
  std::string series;  ///< everything before the ids: files of one series add up
  std::string prefix;  ///< the dump prefix ("profile" for profile files)
  std::string date;    ///< the date text of dated dumps, else empty
  int node = 0;
  int context = 0;
  int thread = 0;  ///< 0 for the kinds without a thread id
};

/// Splits a base name into its kind and ids. False for a name of no kind above: one that does
/// not end in .N.C.T (N, C, T decimal, optionally negative), other than the two-id names of
/// the name listing and its temporary file.
bool ParseFileName(std::string_view baseName, FileName* out);

/// What the timer count of a file's first line tells of its timer lines.
enum class CountRule {
  kExact,       ///< the number of timer lines: profile files and dated dumps of every timer
  kNamesAsked,  ///< the number of names asked for, whatever was found: dated selected dumps
  kEither,      ///< one of the two: undated dumps, which the two kinds of dump share
};
/// The rule for a kind of file (kExact for the kinds that are not profiles or dumps).
CountRule AnnouncedCount(FileKind kind);

// ---- Reading ------------------------------------------------------------------------------

/// A decimal integer as "%ld" writes it: an optional minus sign and digits, no leading zero.
/// False with problem set when the text is not one or does not fit.
bool ParseInteger(std::string_view text, std::int64_t* value, std::string* problem);
/// A number as "%.16G" writes it. False with problem set when the text is not one.
bool ParseNumber(std::string_view text, double* value, std::string* problem);
/// A timer line without its line end; false with problem set.
bool ParseTimerLine(std::string_view line, TimerRecord* timer, std::string* problem);
/// An event line without its line end; false with problem set.
bool ParseEventLine(std::string_view line, EventRecord* event, std::string* problem);
/// The line without a "\r" at its end.
std::string_view WithoutCarriageReturn(std::string_view line);
/// A piece of a line fit to show in a message: control bytes escaped, cut at 40 bytes.
std::string Quoted(std::string_view text);

/// What a profile file or dump holds.
struct ProfileContents {
  std::int64_t declaredTimers = 0;  ///< the count of the header line
  std::vector<TimerRecord> timers;
  std::vector<EventRecord> events;
};

/// Reads a profile file or dump line by line, as the lines arrive, and refuses it at its first
/// line that breaks the format.
class ProfileParser {
 public:
  explicit ProfileParser(CountRule rule, ProfileContents* out);

  /// The most bytes the next line may hold: small while a fixed line is expected, so that a
  /// file of another kind is refused before much of it is read.
  std::size_t NextLineLimit() const;
  /// The next line, without its line end. False when it breaks the format (see problem()).
  bool Line(std::string_view line);
  /// The next line, which the file ends without a line end: refused as a file cut short.
  bool LastLineWithoutEnd(std::string_view line);
  /// The next line is longer than NextLineLimit() (start: what was read of it): refused.
  bool LineTooLong(std::string_view start);
  /// The file ended after the lines given. False when it ends too early.
  bool End();

  /// What is wrong, and the line (from 1) where it was found.
  const std::string& problem() const { return problem_; }
  int problemLine() const { return problemLine_; }
  /// The number of lines given so far.
  int lines() const { return lines_; }

 private:
  enum class Expect {
    kHeader,
    kColumns,
    kTimerOrAggregates,
    kEventCountOrEnd,
    kEventColumns,
    kEvent,
    kNothing,
  };
  bool Fail(std::string message);
  std::string Expected() const;
  bool TimerOrAggregates(std::string_view line);
  bool EventCount(std::string_view line);

  CountRule rule_;
  ProfileContents* out_;
  Expect expect_ = Expect::kHeader;
  std::int64_t eventsAnnounced_ = 0;
  int lines_ = 0;
  int problemLine_ = 0;
  std::string problem_;
};

/// A whole profile file or dump read as ProfileParser reads it. False with problem set and
/// the line (from 1; one past the last for a file that ends too early) in problemLine.
bool ParseProfile(std::string_view text, CountRule rule, ProfileContents* out, std::string* problem,
                  int* problemLine);

/// The names of a name listing; false with problem set (and the line in problemLine).
bool ParseNameListing(std::string_view text, std::vector<std::string>* names, std::string* problem,
                      int* problemLine);
/// The name held by a thread-name side file: one line, its line end optional; false with
/// problem set.
bool ParseThreadName(std::string_view text, std::string* name, std::string* problem);

}  // namespace format
}  // namespace kov

#endif  // KOV_SRC_FORMAT_PROFILE_FORMAT_H_
