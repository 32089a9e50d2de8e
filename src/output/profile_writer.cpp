#include "output/profile_writer.h"

#include <cstring>
#include <string>

#include "core/thread_state.h"
#include "kov/profile_output.h"
#include "output/callpath_writer.h"
#include "output/profile_format.h"
#include "output/replacing_file.h"
#include "output/running_values.h"
#include "platform/database_lock.h"
#include "platform/kernel.h"

namespace kov {
namespace detail {

namespace {

constexpr const char* kNameFile = "threadname";
constexpr const char* kCallPathFile = "callpath";

// The slot's name as the output shows it: the one given through KOV, else the one the OS
// gave the thread when its owner last looked. Empty when it has none.
// Requires: the database lock is held.
std::string NameOf(int t) {
  const ThreadState* s = ExistingState(t);
  if (s == nullptr) return std::string();
  if (s->named.load(std::memory_order_acquire)) return std::string(s->name);
  return std::string(s->osName);
}

// "<dir>/threadname.<node>.<context>.<t>": one line, the slot's name. Left alone when the
// slot has no name.
void WriteNameFile(int t) {
  const std::string name = NameOf(t);
  if (name.empty()) return;
  ReplacingFile out(InProfileDirectory(WithIds(kNameFile, t)));
  if (out.file() == nullptr) return;
  std::fprintf(out.file(), "%s\n", name.c_str());
  out.Finish();
}

}  // namespace

void RefreshOsThreadName(int t) {
  ThreadState* s = ExistingState(t);
  if (s == nullptr) return;
  char os[kThreadNameMax + 1] = {};
  if (kernel::ThreadName(os, sizeof os)) {
    for (char* c = os; *c != '\0'; ++c) {
      if (*c == '\n' || *c == '\r') *c = ' ';
    }
  }
  DatabaseLock lock;
  std::memcpy(s->osName, os, sizeof os);
}

int WriteThreadProfileLocked(int t, const RunningValues* running) {
  if (t < 0 || t >= MaxThreads) return 0;
  ReplacingFile out(InProfileDirectory(WithIds("profile", t)));
  std::FILE* file = out.file();
  if (file == nullptr) return 0;
  const auto& database = FunctionInfo::FunctionDatabase();
  WriteHeader(file, LiveEntries(database));
  std::string line;
  for (const FunctionInfo* info : database) {
    if (info == nullptr) continue;
    WriteTimerLine(file, *info, running != nullptr ? running->For(*info) : StoredValues(*info, t),
                   &line);
  }
  WriteTrailer(file, t);
  if (!out.Finish()) return 0;
  WriteNameFile(t);
  return WriteCallPathFile(t, kCallPathFile, running);
}

int WriteThreadProfile(int t, const RunningValues* running) {
  DatabaseLock lock;
  return WriteThreadProfileLocked(t, running);
}

}  // namespace detail

int WriteProfileFile(int threadId) { return detail::WriteThreadProfile(threadId, nullptr); }

}  // namespace kov
