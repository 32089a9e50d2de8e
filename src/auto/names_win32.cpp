// Function names on Windows: a program's symbols are not at hand at run time, so a function
// is named by its offset into the module (its relative virtual address) and the module.
#include <windows.h>

#include "auto/function_names.h"

namespace kov {
namespace detail {

FunctionName NameFunction(const void* address) {
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module) || module == nullptr) {
    return {OffsetText(reinterpret_cast<std::uintptr_t>(address)), "?"};
  }
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  const std::string file = length > 0 ? std::string(path, length) : std::string("?");
  return {OffsetText(reinterpret_cast<std::uintptr_t>(address) -
                     reinterpret_cast<std::uintptr_t>(module)),
          BaseName(file)};
}

// Names come from the loader here, under its own lock; and there is no fork.
void LockNames() {}
void UnlockNames() {}
void OnFork(void (*)(), void (*)()) {}

}  // namespace detail
}  // namespace kov
