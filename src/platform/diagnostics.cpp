#include "diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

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

void WriteLine(const std::string& text) { std::cout << text << std::endl; }

void ReportCreationFailure(const std::string& path, int error) {
  // Built in a string rather than a fixed buffer, so an over-long path is reported whole.
  std::string message(kCouldNotCreate, std::strlen(kCouldNotCreate) - 2);
  message += path;
  errno = error;
  std::perror(message.c_str());
}

std::string FormatDefault(double value) { return Format("%g", value); }

std::string FormatG16(double value) { return Format("%.16G", value); }

}  // namespace detail
}  // namespace kov
