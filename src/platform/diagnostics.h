// Diagnostics: whole lines on standard output, each flushed, and perror-form reports of
// file-creation failures on standard error.
#ifndef KOV_SRC_PLATFORM_DIAGNOSTICS_H_
#define KOV_SRC_PLATFORM_DIAGNOSTICS_H_

#include <string>

namespace kov {
namespace detail {

// The text as one line: a line break inside it is written as a blank.
void WriteLine(const std::string& text);

// "Error: Could not create <path>: <system text>" on standard error; error is an errno value.
void ReportCreationFailure(const std::string& path, int error);

// The number as a text stream prints it by default (printf's %g with precision 6), the
// same on every platform.
std::string FormatDefault(double value);

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_DIAGNOSTICS_H_
