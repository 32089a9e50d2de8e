#include "platform/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "format/profile_format.h"

namespace kov {
namespace detail {
namespace {
constexpr const char* kCouldNotCreate = "Error: Could not create %s";

std::string Format(const char* conversion, double value) {
  char text[64];
  std::snprintf(text, sizeof text, conversion, value);
  return text;
}
}  // namespace

void WriteLine(const std::string& text) {
  // One write of the whole line: lines of threads that report at the same moment never
  // mix, and no formatting state of the shared stream is touched. A line break inside a
  // name in the text becomes a blank, so that the report stays one line per entry.
  std::string line;
  format::AppendText(&line, text);
  line += '\n';
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

void ReportCreationFailure(const std::string& path, int error) {
  // Built in a string rather than a fixed buffer, so an over-long path is reported whole.
  std::string message(kCouldNotCreate, std::strlen(kCouldNotCreate) - 2);
  message += path;
  errno = error;
  std::perror(message.c_str());
}

std::string FormatDefault(double value) { return Format("%g", value); }

}  // namespace detail
}  // namespace kov
