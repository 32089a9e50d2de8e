// The parts of function naming that every platform shares.
#include "auto/function_names.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace kov {
namespace detail {

std::string Demangled(const char* symbol) {
  // Only a C++ function's symbol is mangled: a C function's name may spell a mangled type
  // ("a" is signed char, "Pi" int*), and stays as it is.
  if (symbol[0] != '_' || symbol[1] != 'Z') return symbol;
  int status = 0;
  char* plain = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) return symbol;
  std::string text(plain);
  std::free(plain);
  return text;
}

std::string OffsetText(std::uintptr_t offset) {
  char text[2 + 2 * sizeof(offset) + 1];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
  return text;
}

std::string BaseName(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace detail
}  // namespace kov
