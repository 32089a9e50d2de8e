// The profile file format, shared by the profile writer and the dumps.
#ifndef KOV_SRC_OUTPUT_PROFILE_FORMAT_H_
#define KOV_SRC_OUTPUT_PROFILE_FORMAT_H_

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kov/function_info.h"

namespace kov {
namespace detail {

// Every output path must be shorter than this many characters: the longest path the system
// takes (4,096 on Linux); on Windows, whose narrow calls take far shorter ones, 1,024 (the
// system refuses a path it cannot take in its own words).
#if defined(_WIN32) || !defined(PATH_MAX)
constexpr std::size_t kPathBuffer = 1024;
#else
constexpr std::size_t kPathBuffer = PATH_MAX;
#endif

struct TimerValues {
  std::int32_t calls = 0;
  std::int32_t childCalls = 0;
  double exclusive = 0.0;
  double inclusive = 0.0;
};

struct TimerSlot;
// The values a slot holds; all zero for a slot that was never made (null).
TimerValues ValuesIn(const TimerSlot* slot);
// The values info's timer holds on slot t.
TimerValues StoredValues(const FunctionInfo& info, int t);

// Builds "<directory>/<name>" with snprintf-style ids appended by the caller.
std::string InProfileDirectory(const std::string& name);

// Writes text as it stands.
void WriteText(std::FILE* file, const std::string& text);

void WriteHeader(std::FILE* file, int count);
// One timer's line; scratch holds the text on its way, so that a file of many lines reuses
// one buffer.
void WriteTimerLine(std::FILE* file, const FunctionInfo& info, const TimerValues& values,
                    std::string* scratch);
// The aggregate line and the thread's user-event section.
void WriteTrailer(std::FILE* file, int t);

// "<text>.<node>.<context>[.<thread>]" with the process's ids.
std::string WithIds(const std::string& text, int thread);
std::string WithIds(const std::string& text);

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_OUTPUT_PROFILE_FORMAT_H_
