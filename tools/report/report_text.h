// Text helpers shared by kov-report's outputs: printf into a string, aligned tables, and an
// ordering of doubles that stays total with NaN.
#ifndef KOV_TOOLS_REPORT_REPORT_TEXT_H_
#define KOV_TOOLS_REPORT_REPORT_TEXT_H_

#include <cmath>
#include <iosfwd>
#include <string>
#include <vector>

namespace kov {
namespace report {
namespace detail {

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

#endif  // KOV_TOOLS_REPORT_REPORT_TEXT_H_
