// libFuzzer target: any bytes as a profile file. The reader must never crash, and what it
// accepts must survive every output and read back the same once written in the file format.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "format/callpath_format.h"
#include "format/profile_format.h"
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

// The profile written back by the format module, as the library writes it.
std::string Written(const Profile& profile, bool exact) {
  return kov::format::ProfileText(
      exact ? static_cast<std::int64_t>(profile.timers.size()) : profile.declaredTimers,
      profile.timers, profile.events);
}

// Sixteen digits keep a double to within a few units in the last place.
bool Close(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  return std::fabs(a - b) <= 1e-15 * std::fmax(std::fabs(a), std::fabs(b));
}

// A text as the writer writes it: a carriage return read inside a line becomes a blank.
std::string Clean(const std::string& text) {
  std::string clean;
  kov::format::AppendText(&clean, text);
  return clean;
}

void CheckSame(const Profile& a, const Profile& b) {
  Check(a.timers.size() == b.timers.size(), "timer count survives writing");
  for (std::size_t i = 0; i < a.timers.size(); ++i) {
    const TimerRecord& x = a.timers[i];
    const TimerRecord& y = b.timers[i];
    Check(Clean(x.name + " " + x.type) == y.name + " " + y.type && Clean(x.group) == y.group,
          "timer texts survive");
    Check(x.calls == y.calls && x.childCalls == y.childCalls, "timer counts survive");
    Check(Close(x.exclusive, y.exclusive) && Close(x.inclusive, y.inclusive),
          "timer times survive");
  }
  Check(a.events.size() == b.events.size(), "event count survives writing");
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    const EventRecord& x = a.events[i];
    const EventRecord& y = b.events[i];
    Check(Clean(x.name) == y.name && x.count == y.count, "event name and count survive");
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

// The streaming reader must agree with the reading of the whole text, message for message.
void CheckStreamAgrees(std::string_view text, bool exact, bool accepted,
                       const kov::report::ReadError& error) {
  if (text.empty()) return;  // fmemopen refuses an empty buffer
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (file == nullptr) return;
  Profile streamed;
  kov::report::ReadError streamError;
  const bool streamAccepted = kov::report::ReadProfileStream(
      file, exact ? kov::format::CountRule::kExact : kov::format::CountRule::kEither, &streamed,
      &streamError);
  std::fclose(file);
  Check(streamAccepted == accepted, "the streaming reader accepts what the text reader does");
  if (!accepted) {
    Check(streamError.line == error.line && streamError.message == error.message,
          "the streaming reader refuses at the same line with the same message");
  }
}

// The other kinds of file: none may crash, and a name read back writes the same line.
// Reads text as a call-path file, one line at a time; the nodes of an accepted file, written
// again, read back the same.
bool ReadCallPaths(std::string_view text, std::vector<kov::format::CallPathNode>* nodes,
                   std::vector<std::string>* texts) {
  kov::format::CallPathParser parser;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return parser.Stop("no line end");
    kov::format::CallPathNode node;
    bool isNode = false;
    if (!parser.Line(text.substr(0, end), &node, &isNode)) return false;
    if (isNode) {
      // The node's texts point into the line; keep copies.
      texts->push_back(std::string(node.name) + '\0' + std::string(node.type));
      nodes->push_back(node);
    }
    text.remove_prefix(end + 1);
  }
  return parser.End();
}

void ParseCallPaths(std::string_view text) {
  std::vector<kov::format::CallPathNode> nodes;
  std::vector<std::string> texts;
  if (!ReadCallPaths(text, &nodes, &texts)) return;
  std::string again;
  kov::format::AppendCallPathHeader(&again, static_cast<int>(nodes.size()));
  for (const kov::format::CallPathNode& node : nodes) kov::format::AppendCallPathNode(&again, node);
  std::vector<kov::format::CallPathNode> reread;
  std::vector<std::string> rereadTexts;
  Check(ReadCallPaths(again, &reread, &rereadTexts) && reread.size() == nodes.size(),
        "a call-path file reads again once written");
}

void ParseOtherKinds(std::string_view text) {
  ParseCallPaths(text);
  kov::report::FileName name;
  kov::format::ParseFileName(text, &name);
  std::vector<std::string> names;
  std::string problem;
  int line = 0;
  if (kov::format::ParseNameListing(text, &names, &problem, &line)) {
    std::string again;
    kov::format::AppendNameCount(&again, static_cast<std::int64_t>(names.size()));
    for (const std::string& n : names) kov::format::AppendNameLine(&again, n);
    std::vector<std::string> reread;
    for (std::string& n : names) n = Clean(n);
    Check(kov::format::ParseNameListing(again, &reread, &problem, &line) && reread == names,
          "a name listing reads again once written");
  }
  std::string threadName;
  if (kov::format::ParseThreadName(text, &threadName, &problem)) {
    std::string again;
    kov::format::AppendThreadNameLine(&again, threadName);
    std::string reread;
    Check(kov::format::ParseThreadName(again, &reread, &problem) && reread == threadName,
          "a thread name reads again once written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ParseOtherKinds(text);

  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  for (bool exact : {true, false}) {
    Profile profile;
    kov::report::ReadError error;
    const bool accepted = kov::report::ParseProfileText(text, exact, &profile, &error);
    CheckStreamAgrees(text, exact, accepted, error);
    if (!accepted) {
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
