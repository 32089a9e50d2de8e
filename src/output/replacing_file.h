// Output files that appear under their final name only once they are complete.
#ifndef KOV_SRC_OUTPUT_REPLACING_FILE_H_
#define KOV_SRC_OUTPUT_REPLACING_FILE_H_

#include <cstdio>
#include <string>

namespace kov {
namespace detail {

// A file written under a temporary name in the final file's directory and moved over the
// final name by Finish once everything written has reached it: a reader finds the previous
// complete file or the new complete one, never a cut one. Every failure is reported in
// perror form ("Error: Could not create <path>: <system text>"), and the temporary file is
// removed. Paths of kPathBuffer characters or more are refused as too long.
class ReplacingFile {
 public:
  // Writes under a temporary name of its own, "kov-writing.<final file name>.<process
  // id>.tmp", which no other process or final name uses; a failure to create it is
  // reported with the final path.
  explicit ReplacingFile(std::string final);
  // Writes under the caller's temporary name; a failure to create it is reported with it.
  ReplacingFile(std::string final, std::string temporary);
  // An unfinished file is closed and its temporary removed; the final file is untouched.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The stream to write into; null when the temporary file could not be created.
  std::FILE* file() const { return file_; }
  // Closes the file, checking that every write, the flush and the close succeeded, then
  // renames it over the final name, replacing a previous file. On any failure the final
  // file is left as it was and false is returned.
  bool Finish();

 private:
  void Create(const std::string& reportedPath);

  std::string final_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_OUTPUT_REPLACING_FILE_H_
