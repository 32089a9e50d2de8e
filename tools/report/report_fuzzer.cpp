// libFuzzer target: any bytes as a profile file. The reader must never crash, and what it
// accepts must survive every output and read back the same once written in the file format.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "profile_reader.h"
#include "report.h"

namespace {

using kov::report::EventRecord;
using kov::report::Profile;
using kov::report::TimerRecord;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::string G16(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.16G", value);
  return text;
}

// The profile written back as the library writes it.
std::string Written(const Profile& profile, bool exact) {
  std::string text = std::to_string(exact ? static_cast<std::int64_t>(profile.timers.size())
                                          : profile.declaredTimers) +
                     " templated_functions\n# Name Calls Subrs Excl Incl ProfileCalls\n";
  for (const TimerRecord& timer : profile.timers) {
    text += "\"" + timer.name + " " + timer.type + "\" " + std::to_string(timer.calls) + " " +
            std::to_string(timer.childCalls) + " " + G16(timer.exclusive) + " " +
            G16(timer.inclusive) + " 0 GROUP=\"" + timer.group + "\" \n";
  }
  text += "0 aggregates\n";
  if (!profile.events.empty()) {
    text += std::to_string(profile.events.size()) +
            " userevents\n# eventname numevents max min mean sumsqr\n";
    for (const EventRecord& event : profile.events) {
      text += "\"" + event.name + "\" " + std::to_string(event.count) + " " + G16(event.maximum) +
              " " + G16(event.minimum) + " " + G16(event.mean) + " " + G16(event.sumOfSquares) +
              "\n";
    }
  }
  return text;
}

// Sixteen digits keep a double to within a few units in the last place.
bool Close(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  return std::fabs(a - b) <= 1e-15 * std::fmax(std::fabs(a), std::fabs(b));
}

void CheckSame(const Profile& a, const Profile& b) {
  Check(a.timers.size() == b.timers.size(), "timer count survives writing");
  for (std::size_t i = 0; i < a.timers.size(); ++i) {
    const TimerRecord& x = a.timers[i];
    const TimerRecord& y = b.timers[i];
    Check(x.name == y.name && x.type == y.type && x.group == y.group, "timer texts survive");
    Check(x.calls == y.calls && x.childCalls == y.childCalls, "timer counts survive");
    Check(Close(x.exclusive, y.exclusive) && Close(x.inclusive, y.inclusive),
          "timer times survive");
  }
  Check(a.events.size() == b.events.size(), "event count survives writing");
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    const EventRecord& x = a.events[i];
    const EventRecord& y = b.events[i];
    Check(x.name == y.name && x.count == y.count, "event name and count survive");
    Check(Close(x.maximum, y.maximum) && Close(x.minimum, y.minimum) && Close(x.mean, y.mean) &&
              Close(x.sumOfSquares, y.sumOfSquares),
          "event statistics survive");
  }
}

void RenderEverything(Profile& profile) {
  profile.path = "profile.0.0.0";
  Profile other = profile;
  other.path = "profile.1.0.0";
  other.id.node = 1;
  const std::vector<const Profile*> both = {&profile, &other};
  std::ostringstream out;
  kov::report::Options options;
  kov::report::WriteCsv(both, options, out);
  kov::report::WriteJson(both, options, out);
  kov::report::WriteHtml(both, options, out);
  options.top = 3;
  for (auto key : {kov::report::SortKey::kExclusive, kov::report::SortKey::kInclusive,
                   kov::report::SortKey::kCalls, kov::report::SortKey::kName}) {
    options.sort = key;
    kov::report::WriteThreadTables(both, options, out);
    kov::report::WriteMergedTables(both, options, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kov::report::FileName name;
  kov::report::ParseFileName(text, &name);

  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  for (bool exact : {true, false}) {
    Profile profile;
    kov::report::ReadError error;
    if (!kov::report::ParseProfileText(text, exact, &profile, &error)) {
      Check(error.line >= 1 && static_cast<std::size_t>(error.line) <= lines + 1,
            "an error names a line of the file or the one after its end");
      Check(!error.message.empty(), "an error says what is wrong");
      continue;
    }
    Check(!exact || profile.declaredTimers == static_cast<std::int64_t>(profile.timers.size()),
          "an exact count matches the timer lines");
    Profile again;
    if (!kov::report::ParseProfileText(Written(profile, exact), exact, &again, &error)) {
      std::fprintf(stderr, "written back, line %d: %s\n", error.line, error.message.c_str());
      Check(false, "what was read reads again once written");
    }
    CheckSame(profile, again);
    if (exact) RenderEverything(profile);
  }
  return 0;
}
