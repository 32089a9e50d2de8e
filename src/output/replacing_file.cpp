#include "output/replacing_file.h"

#include <cerrno>
#include <utility>

#include "output/profile_format.h"
#include "platform/diagnostics.h"
#include "platform/kernel.h"

namespace kov {
namespace detail {
namespace {

// The name begins with neither a final file's name nor "temp", and does not end in an id:
// a directory walk that looks for profile files and dumps passes it over.
constexpr const char* kOwnTemporaryPrefix = "kov-writing.";
constexpr const char* kOwnTemporarySuffix = ".tmp";

std::string OwnTemporaryFor(const std::string& final) {
  const std::size_t slash = final.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  return final.substr(0, nameAt) + kOwnTemporaryPrefix + final.substr(nameAt) + "." +
         std::to_string(kernel::ProcessId()) + kOwnTemporarySuffix;
}

}  // namespace

ReplacingFile::ReplacingFile(std::string final)
    : final_(std::move(final)), temporary_(OwnTemporaryFor(final_)) {
  Create(final_);
}

ReplacingFile::ReplacingFile(std::string final, std::string temporary)
    : final_(std::move(final)), temporary_(std::move(temporary)) {
  Create(temporary_);
}

void ReplacingFile::Create(const std::string& reportedPath) {
  // The names a caller formats must fit the path buffer, and a final name that could never
  // be made is refused before anything is written; an own temporary name need only be
  // one the system accepts.
  if (final_.size() >= kPathBuffer) {
    ReportCreationFailure(final_, ENAMETOOLONG);
    return;
  }
  const int error = reportedPath.size() >= kPathBuffer
                        ? ENAMETOOLONG
                        : kernel::FileCreate(temporary_.c_str(), &file_);
  if (error != 0) ReportCreationFailure(reportedPath, error);
}

ReplacingFile::~ReplacingFile() {
  if (file_ == nullptr) return;
  kernel::FileClose(file_);
  std::remove(temporary_.c_str());
}

bool ReplacingFile::Finish() {
  if (file_ == nullptr) return false;
  int error = kernel::FileClose(file_);
  file_ = nullptr;
  if (error == 0) error = kernel::RenameReplace(temporary_.c_str(), final_.c_str());
  if (error == 0) return true;
  ReportCreationFailure(final_, error);
  std::remove(temporary_.c_str());
  return false;
}

}  // namespace detail
}  // namespace kov
