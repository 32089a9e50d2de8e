// Snapshots and dumps of one thread's timers, with the time of running activations added.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"
#include "kov/scope.h"
#include "output/callpath_writer.h"
#include "output/date_text.h"
#include "output/profile_format.h"
#include "output/replacing_file.h"
#include "output/running_values.h"
#include "platform/clock.h"
#include "platform/database_lock.h"

namespace kov {
namespace {

constexpr const char* kCounterName = "default counter";
constexpr const char* kOwnTimerType = " ";
constexpr const char* kOwnTimerGroup = "KOV_IO";
constexpr const char* kTemporaryName = "temp";
constexpr const char* kCallPathPrefix = "callpath_";
constexpr const char* kSelectedPrefix = "sel_";
constexpr const char* kDateOpen = "__";
constexpr const char* kDateClose = "__";
// Above this many names a hash index beats scanning them for every timer.
constexpr int kLinearNameLimit = 8;

// Finds, for a timer name, the first requested position that holds it.
class NameIndex {
 public:
  NameIndex(const char** names, int n) : names_(names), n_(names == nullptr ? 0 : n) {
    if (n_ <= kLinearNameLimit) return;
    for (int i = n_ - 1; i >= 0; --i) {
      if (names_[i] != nullptr) index_[names_[i]] = i;
    }
  }
  int Find(const char* name) const {
    if (n_ > kLinearNameLimit) {
      const auto found = index_.find(std::string_view(name));
      return found == index_.end() ? -1 : found->second;
    }
    for (int i = 0; i < n_; ++i) {
      if (names_[i] != nullptr && std::strcmp(names_[i], name) == 0) return i;
    }
    return -1;
  }

 private:
  const char** names_;
  int n_;
  // Keyed on the caller's own texts, which outlive the index: nothing is copied, and a
  // look-up allocates nothing.
  std::unordered_map<std::string_view, int> index_;
};

template <typename T>
T* ZeroedArray(int n) {
  return static_cast<T*>(std::calloc(n > 0 ? static_cast<std::size_t>(n) : 1, sizeof(T)));
}

std::string CurrentDateText() {
  const std::time_t now = std::time(nullptr);
  const char* text = std::ctime(&now);
  return detail::DateText(text != nullptr ? text : "");
}

// The final name of a dump of thread t. Only a dated name marks a dump of selected timers;
// both kinds of undated dump share "<prefix>.<node>.<context>.<thread>".
std::string FinalName(bool selected, bool withDate, int t, const char* prefix) {
  std::string name;
  if (withDate) {
    if (selected) name = kSelectedPrefix;
    name += prefix;
    name += kDateOpen + CurrentDateText() + kDateClose;
  } else {
    name = prefix;
  }
  return detail::InProfileDirectory(detail::WithIds(name, t));
}

// Writes a dump of thread t under its temporary name and renames it to its final name.
// selected is null for a dump of every timer.
int WriteDump(const NameIndex* selected, int headerCount, bool withDate, int t,
              const char* prefix) {
  const double now = detail::ReadClock();
  // Held through the rename: threads that share a thread id share the temporary file, and
  // the next dump must not empty it before this one has moved it into place. The date
  // comes from the C library's one shared ctime buffer, so it is read under the lock too.
  detail::DatabaseLock lock;
  detail::ReplacingFile out(FinalName(selected != nullptr, withDate, t, prefix),
                            detail::InProfileDirectory(detail::WithIds(kTemporaryName, t)));
  std::FILE* file = out.file();
  if (file == nullptr) return 0;
  const auto& database = FunctionInfo::FunctionDatabase();
  detail::WriteHeader(file, selected != nullptr ? headerCount : detail::LiveEntries(database));
  const detail::RunningValues running(t, now);
  std::string line;
  for (const FunctionInfo* info : database) {
    if (info == nullptr) continue;
    if (selected != nullptr && selected->Find(info->timerName()) < 0) continue;
    detail::WriteTimerLine(file, *info, running.For(*info), &line);
  }
  detail::WriteTrailer(file, t);
  if (!out.Finish()) return 0;
  // A dump of every timer also writes the thread's call paths, running ones counted.
  if (selected != nullptr) return 1;
  return detail::WriteCallPathFile(t, std::string(kCallPathPrefix) + prefix, &running);
}

}  // namespace

void GetFunctionValues(const char** names, int n, double*** exclusive, double*** inclusive,
                       int** calls, int** childCalls, const char*** counterNames, int* counterCount,
                       int threadId) {
  KOV_SCOPE("KOV_GET_FUNCTION_VALUES()", kOwnTimerType, KOV_IO, kOwnTimerGroup);
  *counterNames = ZeroedArray<const char*>(1);
  if (*counterNames != nullptr) (*counterNames)[0] = kCounterName;
  *counterCount = 1;
  const int count = n > 0 ? n : 0;
  *exclusive = ZeroedArray<double*>(count);
  *inclusive = ZeroedArray<double*>(count);
  *calls = ZeroedArray<int>(count);
  *childCalls = ZeroedArray<int>(count);
  if (*exclusive == nullptr || *inclusive == nullptr || *calls == nullptr ||
      *childCalls == nullptr) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    (*exclusive)[i] = ZeroedArray<double>(1);
    (*inclusive)[i] = ZeroedArray<double>(1);
  }
  const double now = detail::ReadClock();
  const NameIndex index(names, count);
  detail::DatabaseLock lock;
  const detail::RunningValues running(threadId, now);
  for (const FunctionInfo* info : FunctionInfo::FunctionDatabase()) {
    if (info == nullptr) continue;
    const int i = index.Find(info->timerName());
    if (i < 0) continue;
    const detail::TimerValues values = running.For(*info);
    (*calls)[i] = values.calls;
    (*childCalls)[i] = values.childCalls;
    if ((*exclusive)[i] != nullptr) (*exclusive)[i][0] = values.exclusive;
    if ((*inclusive)[i] != nullptr) (*inclusive)[i][0] = values.inclusive;
  }
}

int DumpSelectedFunctions(const char** names, int n, bool withDate, int threadId,
                          const char* prefix) {
  KOV_SCOPE("GET_FUNC_VALS()", kOwnTimerType, KOV_IO, kOwnTimerGroup);
  const NameIndex index(names, n);
  // A negative count selects nothing, as the value queries take it.
  return WriteDump(&index, n < 0 ? 0 : n, withDate, threadId, prefix);
}

int DumpDatabase(bool withDate, int threadId, const char* prefix) {
  KOV_SCOPE("KOV_DUMP_DB()", kOwnTimerType, KOV_IO, kOwnTimerGroup);
  return WriteDump(nullptr, 0, withDate, threadId, prefix);
}

void ListCounterNames(const char*** list, int* count) {
  *list = ZeroedArray<const char*>(1);
  if (*list != nullptr) (*list)[0] = kCounterName;
  *count = 1;
}

namespace detail {

std::string DateText(const char* ctimeText) {
  std::istringstream words(ctimeText);
  std::string word[5];
  for (std::string& w : word) words >> w;
  word[4] = word[4].substr(0, 4);
  return word[0] + "-" + word[1] + "-" + word[2] + "-" + word[3] + "-" + word[4];
}

}  // namespace detail
}  // namespace kov
