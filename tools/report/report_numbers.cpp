/*
 * Turns times, ratios and counts into report text, sums integers with overflow detection and lays
 * out text tables. The fixed-precision writers go through Format, while ExactNumber uses to_chars
 * to keep every digit needed. Table::Write runs after all rows are added, since widths depend on
 * all of them.
 */
#include "report_numbers.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace kov {
namespace report {

std::string Format(const char* format, ...) {
  char small[128];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return std::string();
  // The terminator needs a byte too, so 127 characters still fit and 128 take the second pass.
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  // The first vsnprintf consumed args, so the list must be started again.
  va_start(args, format);
  std::vsnprintf(&text[0], text.size(), format, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string Milliseconds(double microseconds) { return Format("%.3f", microseconds / 1000.0); }

std::string Percent(double part, double total) {
  // The negated comparison also catches a NaN total.
  if (!(total > 0.0) || !std::isfinite(total)) return "-";
  return Format("%.1f", 100.0 * part / total);
}

std::string PerCall(double microseconds, std::int64_t calls) {
  if (calls == 0) return "-";
  return Format("%.3f", microseconds / static_cast<double>(calls));
}

std::string Statistic(double value) { return Format("%.10g", value); }

std::string ExactNumber(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-NAN" : "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminator, so the end comes from result.ptr.
  return std::string(text, result.ptr);
}

void Total::Add(std::int64_t value) {
  if (overflow_) return;
  // On overflow value_ holds the wrapped sum; the early return above keeps the mark from being
  // cleared by a later add.
  overflow_ = __builtin_add_overflow(value_, value, &value_);
}

void Total::Add(const Total& other) {
  if (other.overflow_) overflow_ = true;
  Add(other.value_);
}

bool Total::operator<(const Total& other) const {
  // Two overflowed totals compare as equal, which keeps the order valid for sorting.
  if (overflow_ || other.overflow_) return !overflow_ && other.overflow_;
  return value_ < other.value_;
}

std::string Total::Text() const { return overflow_ ? "overflow" : std::to_string(value_); }

namespace detail {

void Table::Write(std::ostream& out, const std::string& indent) const {
  std::vector<std::size_t> widths;
  for (const auto& row : rows_) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows_) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      // A row's last cell gets no padding, so lines carry no added trailing blanks.
      if (i + 1 < row.size()) line.append(widths[i] - row[i].size(), ' ');
      line += row[i];
    }
    out << line << '\n';
  }
}

}  // namespace detail
}  // namespace report
}  // namespace kov
