#include "platform/database_lock.h"
#include "kov/profile_output.h"
#include "output/profile_format.h"

namespace kov {

int WriteProfileFile(int threadId) {
  detail::DatabaseLock lock;
  std::FILE* file = detail::CreateFile(detail::InProfileDirectory(detail::WithIds("profile", threadId)));
  if (file == nullptr) return 0;
  const auto& database = FunctionInfo::FunctionDatabase();
  detail::WriteHeader(file, detail::LiveEntries(database));
  for (const FunctionInfo* info : database) {
    if (info != nullptr) detail::WriteTimerLine(file, *info, detail::StoredValues(*info, threadId));
  }
  detail::WriteTrailer(file, threadId);
  std::fclose(file);
  return 1;
}

}  // namespace kov
