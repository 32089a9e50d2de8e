// The date in the names of dated dumps.
#ifndef KOV_SRC_OUTPUT_DATE_TEXT_H_
#define KOV_SRC_OUTPUT_DATE_TEXT_H_

#include <string>

namespace kov {
namespace detail {

// The date text of a dated dump from a ctime text: "Thu-Mar-14-09:26:53-2024".
std::string DateText(const char* ctimeText);

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_OUTPUT_DATE_TEXT_H_
