#include "platform/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>
#endif
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "format/profile_format.h"
#include "platform/kernel.h"

namespace kov {
namespace detail {
namespace {
constexpr const char* kCouldNotCreate = "Error: Could not create %s";
constexpr const char* kDiagnosticsVariable = "KOV_DIAGNOSTICS";
constexpr const char* kToStdout = "stdout";
constexpr const char* kToStderr = "stderr";
constexpr const char* kOff = "off";

std::string Format(const char* conversion, double value) {
  char text[64];
  std::snprintf(text, sizeof text, conversion, value);
  return text;
}

// The C stream that out writes straight into (the standard streams do, unless the program
// turned that off); null when there is none or it cannot be told.
std::FILE* CStreamOf(std::ostream& out) {
#if defined(__GLIBCXX__)
  if (auto* synced = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<char>*>(out.rdbuf())) {
    return synced->file();
  }
#else
  (void)out;
#endif
  return nullptr;
}

// The stream's own lock, which its C library takes around every call on it.
void LockStream(std::FILE* stream) {
#if defined(_WIN32)
  _lock_file(stream);
#else
  flockfile(stream);
#endif
}
void UnlockStream(std::FILE* stream) {
#if defined(_WIN32)
  _unlock_file(stream);
#else
  funlockfile(stream);
#endif
}

// Whether what the program wrote to stream and is still in its buffer ends inside a line.
// Requires: the stream is locked.
bool EndsMidLine(std::FILE* stream) {
#if defined(__GLIBC__)
  const char* const end = stream->_IO_write_ptr;
  return end != nullptr && end > stream->_IO_write_base && end[-1] != '\n';
#elif defined(_WIN32) && !defined(_UCRT)
  const char* const end = stream->_ptr;
  return end != nullptr && stream->_base != nullptr && end > stream->_base && end[-1] != '\n';
#else
  (void)stream;
  return false;
#endif
}

// Writes the bytes to the stream's descriptor, past its buffer.
void WritePastBuffer(std::FILE* stream, const std::string& bytes) {
  const int descriptor = fileno(stream);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
#if defined(_WIN32)
    const int written = _write(descriptor, data, static_cast<unsigned>(left));
#else
    const ssize_t written = ::write(descriptor, data, left);
    if (written < 0 && errno == EINTR) continue;
#endif
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

// Writes through the program's own stream, leaving what the program sees of it as it was:
// the library throws nothing, so the stream's exception mask is off for the write, and a
// write that fails (a closed or full output) is the library's loss alone, so the stream's
// state is put back. Both are touched only when they need to be.
void WriteThrough(std::ostream& out, const std::string& line) {
  const std::ios_base::iostate state = out.rdstate();
  const std::ios_base::iostate mask = out.exceptions();
  try {
    if (mask != std::ios_base::goodbit) out.exceptions(std::ios_base::goodbit);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
  } catch (...) {
  }
  try {
    if (out.rdstate() != state) out.clear(state);
    if (mask != std::ios_base::goodbit) out.exceptions(mask);
  } catch (...) {
  }
}

// Holds a C stream's lock for a scope.
class StreamLock {
 public:
  explicit StreamLock(std::FILE* stream) : stream_(stream) { LockStream(stream_); }
  ~StreamLock() { UnlockStream(stream_); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  std::FILE* stream_;
};

// One write of the whole line: lines of threads that report at the same moment never mix,
// and no formatting state of the shared stream is touched. A line break inside a name in
// the text becomes a blank, so that the output stays one line per entry. When the program's
// own output waiting in the stream's buffer ends inside a line (a C program that prints a
// record's fields one by one around timed calls), the line goes out past the buffer, ahead
// of that output, instead of into the middle of the program's line.
// A program's own static constructors may time before this file's statics are made, so the
// standard streams are made sure of here rather than by this file's initialisation.
// A line that cannot be made (no memory) is dropped: a diagnostic never ends the program.
void WriteWholeLine(std::ostream& out, const std::string& text) {
  static const std::ios_base::Init streamsReady;
  try {
    std::string line;
    format::AppendText(&line, text);
    line += '\n';
    std::FILE* const stream = CStreamOf(out);
    if (stream == nullptr) return WriteThrough(out, line);
    const StreamLock lock(stream);
    // A line that cannot be written is the library's loss alone: the C stream's error flag
    // is put back too (unless its end-of-file flag, which clearing would drop, is set).
    const bool clean = std::ferror(stream) == 0 && std::feof(stream) == 0;
    if (EndsMidLine(stream)) {
      WritePastBuffer(stream, line);
    } else {
      WriteThrough(out, line);
    }
    if (clean && std::ferror(stream) != 0) std::clearerr(stream);
  } catch (...) {
  }
}

}  // namespace

DiagnosticsTarget DiagnosticsTargetFor(const char* setting) {
  if (setting == nullptr || std::strcmp(setting, kToStdout) == 0) return DiagnosticsTarget::kStdout;
  if (std::strcmp(setting, kToStderr) == 0) return DiagnosticsTarget::kStderr;
  if (std::strcmp(setting, kOff) == 0) return DiagnosticsTarget::kOff;
  return DiagnosticsTarget::kStdout;
}

void WriteLine(const std::string& text) {
  const kernel::KeptErrors kept;
  // Read once, at the first line: a program that changes the variable later keeps the
  // stream its first diagnostic went to.
  static const DiagnosticsTarget target = DiagnosticsTargetFor(std::getenv(kDiagnosticsVariable));
  switch (target) {
    case DiagnosticsTarget::kStdout:
      WriteWholeLine(std::cout, text);
      break;
    case DiagnosticsTarget::kStderr:
      WriteWholeLine(std::cerr, text);
      break;
    case DiagnosticsTarget::kOff:
      break;
  }
}

void WriteReportLine(const std::string& text) { WriteWholeLine(std::cout, text); }

void ReportCreationFailure(const std::string& path, int error) {
  const kernel::KeptErrors kept;
  // Built in a string rather than a fixed buffer, so an over-long path is reported whole.
  std::string message(kCouldNotCreate, std::strlen(kCouldNotCreate) - 2);
  message += path;
  errno = error;
  std::perror(message.c_str());
}

std::string FormatDefault(double value) { return Format("%g", value); }

}  // namespace detail
}  // namespace kov
