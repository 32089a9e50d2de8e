// One file at a time: its bytes cut into lines as they are read, fed to the format's parser.
#include "profile_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kov {
namespace report {
namespace {

constexpr std::size_t kChunk = 1 << 16;
// A name listing is read whole; it holds one line per timer.
constexpr std::size_t kNameListingMost = std::size_t{1} << 30;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The file opened for reading, or null with errno set. Where the system has named pipes,
// without waiting: one that nobody writes to reads as empty at once instead of holding the
// reader until a writer comes (a pipe that is written to reads as usual).
std::FILE* OpenForReading(const char* path) {
#if defined(_WIN32)
  return std::fopen(path, "rb");
#else
  const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  const int flags = ::fcntl(descriptor, F_GETFL);
  std::FILE* stream = nullptr;
  if (flags != -1 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != -1) {
    stream = ::fdopen(descriptor, "rb");
  }
  if (stream == nullptr) {
    const int failure = errno;
    ::close(descriptor);
    errno = failure;
  }
  return stream;
#endif
}

File Open(const std::string& path, ReadError* error) {
  File file(OpenForReading(path.c_str()), std::fclose);
  if (!file) error->message = std::string("cannot be opened: ") + std::strerror(errno);
  return file;
}

// The lines of a file, read a chunk at a time. Only the part of the file that holds the line
// being cut is kept.
class FileLines {
 public:
  enum class Got { kLine, kLastWithoutEnd, kTooLong, kEnd, kError };

  explicit FileLines(std::FILE* file) : file_(file) {}

  // The next line without its line end; kTooLong when more than limit bytes come before it
  // (line then holds what was read of it).
  Got Next(std::size_t limit, std::string_view* line) {
    while (true) {
      const std::size_t end = buffer_.find('\n', scanned_);
      if (end != std::string::npos) {
        *line = std::string_view(buffer_).substr(start_, end - start_);
        start_ = scanned_ = end + 1;
        if (line->size() > limit) return Got::kTooLong;
        *line = format::WithoutCarriageReturn(*line);
        return Got::kLine;
      }
      scanned_ = buffer_.size();
      *line = std::string_view(buffer_).substr(start_);
      if (line->size() > limit) return Got::kTooLong;
      if (atEnd_) {
        if (line->empty()) return Got::kEnd;
        *line = format::WithoutCarriageReturn(*line);
        start_ = scanned_;
        return Got::kLastWithoutEnd;
      }
      if (!Fill()) return Got::kError;
    }
  }

 private:
  // Drops the lines already handed out and appends the next chunk of the file.
  bool Fill() {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kChunk);
    const std::size_t got = std::fread(&buffer_[had], 1, kChunk, file_);
    buffer_.resize(had + got);
    if (got < kChunk) {
      if (std::ferror(file_) != 0) return false;
      atEnd_ = true;
    }
    return true;
  }

  std::FILE* file_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line starts
  std::size_t scanned_ = 0;  // how far it has been searched for its end
  bool atEnd_ = false;
};

// Feeds the lines of file to parser until the file ends or breaks the format; false with
// error set (without its path) then.
bool ParseLines(std::FILE* file, format::ProfileParser* parser, ReadError* error) {
  FileLines lines(file);
  std::string_view line;
  bool good = true;
  while (good) {
    switch (lines.Next(parser->NextLineLimit(), &line)) {
      case FileLines::Got::kLine:
        good = parser->Line(line);
        continue;
      case FileLines::Got::kLastWithoutEnd:
        good = parser->LastLineWithoutEnd(line);
        break;
      case FileLines::Got::kTooLong:
        good = parser->LineTooLong(line);
        break;
      case FileLines::Got::kEnd:
        good = parser->End();
        break;
      case FileLines::Got::kError:
        error->line = 0;
        error->message = "cannot be read";
        return false;
    }
    break;
  }
  if (good) return true;
  error->line = parser->problemLine();
  error->message = parser->problem();
  return false;
}

}  // namespace

std::string ReadError::Text() const {
  if (line == 0) return path + ": " + message;
  return path + ":" + std::to_string(line) + ": " + message;
}

bool ParseProfileText(std::string_view text, bool exactCount, Profile* out, ReadError* error) {
  error->path.clear();
  const format::CountRule rule =
      exactCount ? format::CountRule::kExact : format::CountRule::kEither;
  return format::ParseProfile(text, rule, out, &error->message, &error->line);
}

bool ReadProfileFile(const std::string& path, Profile* out, ReadError* error) {
  error->path = path;
  error->line = 0;
  if (!ParseFileName(std::filesystem::path(path).filename().string(), &out->id)) {
    error->message = "name does not end in .NODE.CONTEXT.THREAD";
    return false;
  }
  out->path = path;
  const File file = Open(path, error);
  if (!file) return false;
  return ReadProfileStream(file.get(), format::AnnouncedCount(out->id.kind), out, error);
}

bool ReadProfileStream(std::FILE* file, format::CountRule rule, Profile* out, ReadError* error) {
  format::ProfileParser parser(rule, out);
  return ParseLines(file, &parser, error);
}

bool ReadNameListing(const std::string& path, std::vector<std::string>* names, ReadError* error) {
  error->path = path;
  error->line = 0;
  const File file = Open(path, error);
  if (!file) return false;
  std::string text;
  char chunk[kChunk];
  std::size_t got = 0;
  while (text.size() < kNameListingMost &&
         (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    text.append(chunk, got);
  }
  if (std::ferror(file.get()) != 0 || text.size() >= kNameListingMost) {
    error->message = "cannot be read";
    return false;
  }
  return format::ParseNameListing(text, names, &error->message, &error->line);
}

}  // namespace report
}  // namespace kov
