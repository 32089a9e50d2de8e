// How kov-auto names a function it knows only by its address.
#ifndef KOV_AUTO_FUNCTION_NAMES_H_
#define KOV_AUTO_FUNCTION_NAMES_H_

#include <cstdint>
#include <string>

#include "kov/auto.h"

namespace kov {
namespace detail {

/// A timer's two texts for one function: what it is called and where it lives.
struct FunctionName {
  std::string name;    ///< the demangled symbol, or "0x..." (the offset into the object)
  std::string object;  ///< the file name of the object (program or library) holding it
};

/// The name of the function at address, looked up in the symbol tables of its object.
/// Note: reads files and takes the loader's lock: call it off the timer path, with no lock
/// of kov-auto held.
FunctionName NameFunction(const void* address) KOV_NO_INSTRUMENT;

/// Takes, and gives back, the lock NameFunction holds while it reads an object's tables:
/// a fork must not leave it held in the child by a thread the child does not have.
void LockNames() KOV_NO_INSTRUMENT;
void UnlockNames() KOV_NO_INSTRUMENT;
/// Arranges for prepare() to run before a fork and after() after it, in either process, where
/// the OS has fork; nothing elsewhere.
void OnFork(void (*prepare)(), void (*after)()) KOV_NO_INSTRUMENT;

/// The demangled form of a symbol, or the symbol itself when it is not a mangled name.
std::string Demangled(const char* symbol) KOV_NO_INSTRUMENT;
/// "0x" and the offset in lower-case hexadecimal.
std::string OffsetText(std::uintptr_t offset) KOV_NO_INSTRUMENT;
/// The last component of a path ('/' or '\\' separated).
std::string BaseName(const std::string& path) KOV_NO_INSTRUMENT;

}  // namespace detail
}  // namespace kov

#endif  // KOV_AUTO_FUNCTION_NAMES_H_
