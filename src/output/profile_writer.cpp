#include "kov/profile_output.h"
#include "output/profile_format.h"
#include "output/profile_writer.h"
#include "output/running_values.h"
#include "platform/database_lock.h"

namespace kov {
namespace detail {

int WriteThreadProfile(int t, const RunningValues* running) {
  if (t < 0 || t >= MaxThreads) return 0;
  DatabaseLock lock;
  std::FILE* file = CreateFile(InProfileDirectory(WithIds("profile", t)));
  if (file == nullptr) return 0;
  const auto& database = FunctionInfo::FunctionDatabase();
  WriteHeader(file, LiveEntries(database));
  for (const FunctionInfo* info : database) {
    if (info == nullptr) continue;
    WriteTimerLine(file, *info, running != nullptr ? running->For(*info) : StoredValues(*info, t));
  }
  WriteTrailer(file, t);
  std::fclose(file);
  return 1;
}

}  // namespace detail

int WriteProfileFile(int threadId) { return detail::WriteThreadProfile(threadId, nullptr); }

}  // namespace kov
