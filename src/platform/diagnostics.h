// Diagnostics: whole lines, each flushed, on the stream that KOV_DIAGNOSTICS names (standard
// output unless it says otherwise); report lines, always on standard output; and perror-form
// reports of file-creation failures, always on standard error.
#ifndef KOV_SRC_PLATFORM_DIAGNOSTICS_H_
#define KOV_SRC_PLATFORM_DIAGNOSTICS_H_

#include <string>

namespace kov {
namespace detail {

// Where diagnostic lines go.
enum class DiagnosticsTarget { kStdout, kStderr, kOff };

// The target a value of KOV_DIAGNOSTICS names: "stdout", "stderr" or "off"; standard output
// for anything else, and when the variable is unset (null).
DiagnosticsTarget DiagnosticsTargetFor(const char* setting);

// One diagnostic line (the clock's announcement, lock, registration and timer-stack
// problems, overlapping timers) on the target KOV_DIAGNOSTICS names, read at the first line;
// a line break inside it is written as a blank.
void WriteLine(const std::string& text);

// One line of a report the program asked for (the runtime statistics) on standard output.
void WriteReportLine(const std::string& text);

// "Error: Could not create <path>: <system text>" on standard error; error is an errno value.
void ReportCreationFailure(const std::string& path, int error);

// The number as a text stream prints it by default (printf's %g with precision 6), the
// same on every platform.
std::string FormatDefault(double value);

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_DIAGNOSTICS_H_
