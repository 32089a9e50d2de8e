#include <cstdlib>

#include "format/profile_format.h"
#include "kov/function_info.h"
#include "kov/profile_output.h"
#include "output/profile_format.h"
#include "output/replacing_file.h"
#include "platform/database_lock.h"

namespace kov {
namespace {

constexpr const char* kNameDumpTemporary = "temp";
constexpr const char* kNameDumpFinal = "dump_functionnames_n,c";

// The names of the live timers. The array has an entry for every timer actually listed, so
// nothing is indexed past the list even when the registration count has been raised alone.
void ListLocked(const char*** list, int* count) {
  const auto& database = FunctionInfo::FunctionDatabase();
  const int live = detail::LiveEntries(database);
  *list = static_cast<const char**>(
      std::malloc(sizeof(const char*) * static_cast<std::size_t>(live > 0 ? live : 1)));
  *count = 0;
  if (*list == nullptr) return;
  for (const FunctionInfo* info : database) {
    if (info != nullptr) (*list)[(*count)++] = info->timerName();
  }
}

}  // namespace

void ListFunctionNames(const char*** list, int* count, bool addName) {
  if (addName) {
    ++FunctionInfo::RegistrationCount();
    return;
  }
  detail::DatabaseLock lock;
  ListLocked(list, count);
}

void DumpFunctionNames() {
  // Held from the listing through the rename: name dumps share one temporary file.
  detail::DatabaseLock lock;
  const char** names = nullptr;
  int count = 0;
  ListLocked(&names, &count);
  detail::ReplacingFile out(detail::InProfileDirectory(detail::WithIds(kNameDumpFinal)),
                            detail::InProfileDirectory(detail::WithIds(kNameDumpTemporary)));
  if (std::FILE* file = out.file()) {
    std::string text;
    format::AppendNameCount(&text, count);
    for (int i = 0; i < count; ++i) format::AppendNameLine(&text, names[i]);
    detail::WriteText(file, text);
    out.Finish();
  }
  std::free(names);
}

}  // namespace kov
