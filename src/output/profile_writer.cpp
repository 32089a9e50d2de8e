#include "platform/database_lock.h"
#include "kov/profile_output.h"
#include "output/profile_format.h"
#include "output/replacing_file.h"

namespace kov {

int WriteProfileFile(int threadId) {
  detail::DatabaseLock lock;
  detail::ReplacingFile out(detail::InProfileDirectory(detail::WithIds("profile", threadId)));
  std::FILE* file = out.file();
  if (file == nullptr) return 0;
  const auto& database = FunctionInfo::FunctionDatabase();
  detail::WriteHeader(file, detail::LiveEntries(database));
  for (const FunctionInfo* info : database) {
    if (info != nullptr) detail::WriteTimerLine(file, *info, detail::StoredValues(*info, threadId));
  }
  detail::WriteTrailer(file, threadId);
  return out.Finish() ? 1 : 0;
}

}  // namespace kov
