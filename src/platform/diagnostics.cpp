#include "platform/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "format/profile_format.h"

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

// One write of the whole line: lines of threads that report at the same moment never mix,
// and no formatting state of the shared stream is touched. A line break inside a name in
// the text becomes a blank, so that the output stays one line per entry.
// A program's own static constructors may time before this file's statics are made, so the
// standard streams are made sure of here rather than by this file's initialisation.
void WriteWholeLine(std::ostream& out, const std::string& text) {
  static const std::ios_base::Init streamsReady;
  std::string line;
  format::AppendText(&line, text);
  line += '\n';
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

}  // namespace

DiagnosticsTarget DiagnosticsTargetFor(const char* setting) {
  if (setting == nullptr || std::strcmp(setting, kToStdout) == 0) return DiagnosticsTarget::kStdout;
  if (std::strcmp(setting, kToStderr) == 0) return DiagnosticsTarget::kStderr;
  if (std::strcmp(setting, kOff) == 0) return DiagnosticsTarget::kOff;
  return DiagnosticsTarget::kStdout;
}

void WriteLine(const std::string& text) {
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
  // Built in a string rather than a fixed buffer, so an over-long path is reported whole.
  std::string message(kCouldNotCreate, std::strlen(kCouldNotCreate) - 2);
  message += path;
  errno = error;
  std::perror(message.c_str());
}

std::string FormatDefault(double value) { return Format("%g", value); }

}  // namespace detail
}  // namespace kov
