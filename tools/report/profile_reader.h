// The strict reader of profile and dump files: one file streamed line by line, and the
// collection of every such file in a directory with the names of their threads.
#ifndef KOV_TOOLS_REPORT_PROFILE_READER_H_
#define KOV_TOOLS_REPORT_PROFILE_READER_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "format/profile_format.h"

namespace kov {
namespace report {

using format::EventRecord;
using format::FileKind;
using format::FileName;
using format::ParseFileName;
using format::TimerRecord;

/// The contents of one file, where it came from and the name of its thread.
struct Profile : format::ProfileContents {
  std::string path;
  FileName id;
  std::string threadName;  ///< from the thread's side file; empty when it has none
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
/// (out's path, id and thread name are left alone). exactCount: the header count must equal
/// the number of timer lines. Returns false with the first fault in error (path left empty).
bool ParseProfileText(std::string_view text, bool exactCount, Profile* out, ReadError* error);

/// Reads one file whose base name has the form SERIES.N.C.T, line by line: memory holds the
/// longest line and the records, and a file that is no profile is refused at its first line.
bool ReadProfileFile(const std::string& path, Profile* out, ReadError* error);

/// Reads a profile or dump from an open file as ReadProfileFile does, with the given rule for
/// its header count (out's path, id and thread name are left alone; error's path too).
bool ReadProfileStream(std::FILE* file, format::CountRule rule, Profile* out, ReadError* error);

/// Reads a name listing ("dump_functionnames_n,c.N.C").
bool ReadNameListing(const std::string& path, std::vector<std::string>* names, ReadError* error);

/// Every file found under the paths given, read.
struct Collection {
  std::vector<Profile> profiles;      ///< sorted: profile files, then dumps by series; by ids
  std::vector<ReadError> errors;      ///< files that broke the format or could not be read
  std::vector<std::string> missing;   ///< "PATH: ..." for paths that gave nothing to read
  std::vector<std::string> warnings;  ///< "PATH: ..." for thread-name files that were passed over
};

/// Reads every path: a directory contributes each profile and dump file in it (temporary
/// files, name listings, thread-name files and files of no known name are passed over), a
/// file is read whatever its series. Each profile gets the name in the thread-name file of its
/// node, context and thread beside it, when there is one.
Collection CollectProfiles(const std::vector<std::string>& paths);

}  // namespace report
}  // namespace kov

#endif  // KOV_TOOLS_REPORT_PROFILE_READER_H_
