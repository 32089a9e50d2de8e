// How kov-report writes numbers: printf into a string, times in milliseconds, exact numbers
// for the exports, an order of doubles that stays total with NaN, and integer totals that say
// when they cannot be represented.
#ifndef KOV_TOOLS_REPORT_REPORT_NUMBERS_H_
#define KOV_TOOLS_REPORT_REPORT_NUMBERS_H_

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kov {
namespace report {

/// printf into a string of any length.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/// a before b with NaN below every number, so that sorting never sees an inconsistent order.
inline bool NumberLess(double a, double b) {
  if (std::isnan(a)) return !std::isnan(b);
  if (std::isnan(b)) return false;
  return a < b;
}

/// Microseconds shown as milliseconds with three decimals.
std::string Milliseconds(double microseconds);
/// part as a percentage of total with one decimal; "-" when total is not a positive number.
std::string Percent(double part, double total);
/// Microseconds per call with three decimals; "-" for no calls.
std::string PerCall(double microseconds, std::int64_t calls);
/// A statistic with ten significant digits.
std::string Statistic(double value);

/// The shortest text that reads back as exactly value; "INF", "-INF", "NAN", "-NAN" for the
/// values without a decimal form.
std::string ExactNumber(double value);

/// A sum of 64-bit integers that, once it leaves their range, stays marked as such.
class Total {
 public:
  void Add(std::int64_t value);
  void Add(const Total& other);
  bool overflow() const { return overflow_; }
  std::int64_t value() const { return value_; }  ///< meaningless when overflow()
  /// A sum that overflowed counts as above every other.
  bool operator<(const Total& other) const;
  /// The decimal value, or "overflow".
  std::string Text() const;

 private:
  std::int64_t value_ = 0;
  bool overflow_ = false;
};

namespace detail {

/// Columns aligned to their widest cell: numbers right-aligned, the last column (a name)
/// left-aligned and unpadded.
class Table {
 public:
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  /// Writes every row, each after indent and with two blanks between columns.
  void Write(std::ostream& out, const std::string& indent) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace detail
}  // namespace report
}  // namespace kov

#endif  // KOV_TOOLS_REPORT_REPORT_NUMBERS_H_
