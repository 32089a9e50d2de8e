// The strict reader of profile and dump files: their names, their text, and the collection of
// every such file in a directory.
#ifndef KOV_TOOLS_REPORT_PROFILE_READER_H_
#define KOV_TOOLS_REPORT_PROFILE_READER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kov {
namespace report {

/// One timer line: a timer's values on the file's thread.
struct TimerRecord {
  std::string name;  ///< the quoted text up to the blank before the type
  std::string type;  ///< the rest of the quoted text: often " ", may be empty
  std::int64_t calls = 0;
  std::int64_t childCalls = 0;
  double exclusive = 0.0;  ///< microseconds
  double inclusive = 0.0;  ///< microseconds
  std::string group;
  int line = 0;  ///< line number in the file, from 1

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

/// What a file name says: which producer wrote it and for which node, context and thread.
enum class FileKind {
  kProfile,       ///< profile.N.C.T
  kDump,          ///< PREFIX.N.C.T, a dump without date
  kDatedDump,     ///< PREFIX__DATE__.N.C.T
  kSelectedDump,  ///< sel_PREFIX__DATE__.N.C.T
  kTemporary,     ///< temp.N.C.T, a dump still being written (or whose rename failed)
};

struct FileName {
  FileKind kind = FileKind::kProfile;
  std::string series;  ///< everything before ".N.C.T": files of one series add up
  std::string prefix;  ///< the dump prefix ("profile" for profile files)
  std::string date;    ///< the date text of dated dumps, else empty
  int node = 0;
  int context = 0;
  int thread = 0;
};

/// Splits a base name of the form SERIES.N.C.T (N may be negative); false for any other name.
bool ParseFileName(std::string_view baseName, FileName* out);

/// Whether the header count of a file must equal its number of timer lines. It need not for
/// selected dumps, whose count is the number of names asked for: "sel_" files and undated
/// dumps with the prefix "dump", which the selected dump without date shares.
bool HeaderCountIsExact(const FileName& name);

/// The contents of one file.
struct Profile {
  std::string path;
  FileName id;
  std::int64_t declaredTimers = 0;  ///< the count N of the header line
  std::vector<TimerRecord> timers;
  std::vector<EventRecord> events;
};

/// Where and why a file could not be read. line 0: the file as a whole.
struct ReadError {
  std::string path;
  int line = 0;
  std::string message;

  /// "PATH:LINE: MESSAGE", or "PATH: MESSAGE" when line is 0.
  std::string Text() const;
};

/// Parses the text of a profile or dump file into out's header count, timers and events
/// (out's path and id are left alone). Lines may end with "\n" or "\r\n".
/// Returns false with the first fault in error (path left empty) when the text breaks the
/// format; out is then unspecified.
bool ParseProfileText(std::string_view text, bool exactCount, Profile* out, ReadError* error);

/// Reads and parses one file whose base name has the form SERIES.N.C.T.
bool ReadProfileFile(const std::string& path, Profile* out, ReadError* error);

/// Every file found under the paths given, read.
struct Collection {
  std::vector<Profile> profiles;     ///< sorted by series, node, context, thread
  std::vector<ReadError> errors;     ///< files that broke the format or could not be read
  std::vector<std::string> missing;  ///< "PATH: ..." for paths that gave nothing to read
};

/// Reads every path: a directory contributes each profile and dump file in it (temporary
/// files "temp.N.C.T" are passed over), a file is read whatever its series.
Collection CollectProfiles(const std::vector<std::string>& paths);

}  // namespace report
}  // namespace kov

#endif  // KOV_TOOLS_REPORT_PROFILE_READER_H_
