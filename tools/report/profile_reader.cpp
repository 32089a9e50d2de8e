#include "profile_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <tuple>

namespace kov {
namespace report {
namespace {

constexpr std::string_view kHeaderWord = " templated_functions";
constexpr std::string_view kColumnLine = "# Name Calls Subrs Excl Incl ProfileCalls";
constexpr std::string_view kAggregateLine = "0 aggregates";
constexpr std::string_view kEventCountWord = " userevents";
constexpr std::string_view kEventColumnLine = "# eventname numevents max min mean sumsqr";
constexpr std::string_view kGroupMark = " 0 GROUP=\"";
constexpr std::string_view kLineEnd = "\" ";

// Shows a piece of a broken line in a message, cut so that one message stays one short line.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kMost = 40;
  std::string shown;
  for (char c : text.substr(0, kMost)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  if (text.size() > kMost) shown += "...";
  return "\"" + shown + "\"";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer as "%d" and "%ld" write it: an optional minus sign and digits, without
// leading zeros. Sets problem when the text is not one or does not fit.
bool ParseInteger(std::string_view text, std::int64_t* value, std::string* problem) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  const bool wellFormed = !digits.empty() && std::all_of(digits.begin(), digits.end(), IsDigit) &&
                          (digits.size() == 1 || digits.front() != '0') && text != "-0";
  if (!wellFormed) {
    *problem = "is not an integer: " + Quoted(text);
    return false;
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    *problem = "is out of range: " + Quoted(text);
    return false;
  }
  return true;
}

// A number as "%.16G" writes it: an optional minus sign, then INF, NAN, or digits with an
// optional fraction and an optional exponent "E", a sign and at least two digits.
bool ParseNumber(std::string_view text, double* value, std::string* problem) {
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  if (rest == "INF" || rest == "NAN") {
    const double magnitude = rest == "INF" ? std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::quiet_NaN();
    *value = negative ? -magnitude : magnitude;
    return true;
  }
  std::size_t i = 0;
  auto digitsFrom = [&](std::size_t from) {
    std::size_t end = from;
    while (end < rest.size() && IsDigit(rest[end])) ++end;
    return end - from;
  };
  bool wellFormed = true;
  std::size_t count = digitsFrom(i);
  wellFormed = count > 0;
  i += count;
  if (wellFormed && i < rest.size() && rest[i] == '.') {
    count = digitsFrom(++i);
    wellFormed = count > 0;
    i += count;
  }
  if (wellFormed && i < rest.size() && rest[i] == 'E') {
    ++i;
    wellFormed = i < rest.size() && (rest[i] == '+' || rest[i] == '-');
    if (wellFormed) {
      count = digitsFrom(++i);
      wellFormed = count >= 2;
      i += count;
    }
  }
  if (!wellFormed || i != rest.size()) {
    *problem = "is not a number: " + Quoted(text);
    return false;
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (result.ptr != text.data() + text.size() ||
      (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
    *problem = "is not a number: " + Quoted(text);
    return false;
  }
  if (result.ec == std::errc::result_out_of_range) {
    // Sixteen digits round the largest double up past it: "1.797693134862316E+308" is what
    // it is written as. Anything else too large is infinite, anything too small zero.
    const std::string largest = negative ? "-1.797693134862316E+308" : "1.797693134862316E+308";
    const bool overflow = rest.find("E-") == std::string_view::npos;
    if (text == largest) {
      *value = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    } else if (overflow) {
      *value = negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    } else {
      *value = negative ? -0.0 : 0.0;
    }
  }
  return true;
}

// Takes the last blank-separated field off the end of text.
std::string_view TakeLastField(std::string_view* text) {
  const std::size_t blank = text->rfind(' ');
  if (blank == std::string_view::npos) {
    std::string_view field = *text;
    *text = std::string_view();
    return field;
  }
  std::string_view field = text->substr(blank + 1);
  *text = text->substr(0, blank);
  return field;
}

// Splits the quoted text of a timer line into name and type. The writer puts one blank
// between them, and both may hold blanks, so the split is a choice: a text ending in two
// blanks has the type " ", one ending in a blank the empty type; otherwise a name that ends
// in a parenthesised parameter list ("int foo(int) C") ends there, and any other ends at its
// first blank ("ThreadProc void (void*)").
void SplitLabel(std::string_view quoted, std::string* name, std::string* type) {
  std::size_t split = std::string_view::npos;
  const std::size_t n = quoted.size();
  if (n >= 2 && quoted[n - 1] == ' ' && quoted[n - 2] == ' ') {
    split = n - 2;
  } else if (n >= 1 && quoted[n - 1] == ' ') {
    split = n - 1;
  } else {
    const std::size_t open = quoted.find('(');
    if (open != std::string_view::npos) {
      int depth = 0;
      for (std::size_t i = open; i < n; ++i) {
        if (quoted[i] == '(') ++depth;
        if (quoted[i] == ')' && --depth == 0) {
          if (i + 1 < n && quoted[i + 1] == ' ') split = i + 1;
          break;
        }
      }
    }
    if (split == std::string_view::npos) split = quoted.find(' ');
  }
  *name = std::string(quoted.substr(0, split));
  *type = std::string(quoted.substr(split + 1));
}

// One timer line, tried with the group label starting after the mark at markAt.
bool ParseTimerAt(std::string_view line, std::size_t markAt, TimerRecord* timer,
                  std::string* problem) {
  std::string_view left = line.substr(0, markAt);
  const std::string_view inclusive = TakeLastField(&left);
  const std::string_view exclusive = TakeLastField(&left);
  const std::string_view childCalls = TakeLastField(&left);
  const std::string_view calls = TakeLastField(&left);
  std::string detail;
  if (!ParseInteger(calls, &timer->calls, &detail)) {
    *problem = "call count " + detail;
    return false;
  }
  if (!ParseInteger(childCalls, &timer->childCalls, &detail)) {
    *problem = "child call count " + detail;
    return false;
  }
  if (!ParseNumber(exclusive, &timer->exclusive, &detail)) {
    *problem = "exclusive time " + detail;
    return false;
  }
  if (!ParseNumber(inclusive, &timer->inclusive, &detail)) {
    *problem = "inclusive time " + detail;
    return false;
  }
  if (left.size() < 2 || left.back() != '"') {
    *problem = "timer line has no name in double quotes before its four numbers";
    return false;
  }
  const std::string_view quoted = left.substr(1, left.size() - 2);
  if (quoted.find(' ') == std::string_view::npos) {
    *problem = "timer name and type are not separated by a blank";
    return false;
  }
  SplitLabel(quoted, &timer->name, &timer->type);
  const std::size_t groupAt = markAt + kGroupMark.size();
  timer->group = std::string(line.substr(groupAt, line.size() - kLineEnd.size() - groupAt));
  return true;
}

// A timer line: "NAME TYPE" in quotes, calls, child calls, exclusive and inclusive time, 0 and
// GROUP="LABEL", each after one blank, and a blank at the end. Names and labels may hold
// blanks and quotes, so the line is read from its right end: the rightmost place where the
// numbers and the group mark fit is taken.
bool ParseTimerLine(std::string_view line, TimerRecord* timer, std::string* problem) {
  if (line.empty() || line.front() != '"') {
    *problem = "expected a timer line, found " + Quoted(line);
    return false;
  }
  if (line.size() < 1 + kGroupMark.size() + kLineEnd.size() ||
      line.substr(line.size() - kLineEnd.size()) != kLineEnd) {
    *problem = "timer line does not end with GROUP=\"...\" and a blank";
    return false;
  }
  std::string firstProblem;
  std::size_t searchFrom = line.size() - kLineEnd.size() - kGroupMark.size();
  while (true) {
    const std::size_t markAt = line.rfind(kGroupMark, searchFrom);
    if (markAt == std::string_view::npos) break;
    std::string attempt;
    if (ParseTimerAt(line, markAt, timer, &attempt)) return true;
    if (firstProblem.empty()) firstProblem = attempt;
    if (markAt == 0) break;
    searchFrom = markAt - 1;
  }
  *problem = firstProblem.empty() ? "timer line has no \" 0 GROUP=\" before its group label"
                                  : firstProblem;
  return false;
}

// An event line: the name in quotes, then count, maximum, minimum, mean and sum of squares,
// each after one blank. Read from the right, as the name may hold blanks and quotes.
bool ParseEventLine(std::string_view line, EventRecord* event, std::string* problem) {
  if (line.empty() || line.front() != '"') {
    *problem = "expected an event line, found " + Quoted(line);
    return false;
  }
  std::string_view left = line;
  const std::string_view sumOfSquares = TakeLastField(&left);
  const std::string_view mean = TakeLastField(&left);
  const std::string_view minimum = TakeLastField(&left);
  const std::string_view maximum = TakeLastField(&left);
  const std::string_view count = TakeLastField(&left);
  std::string detail;
  if (!ParseInteger(count, &event->count, &detail)) {
    *problem = "event count " + detail;
    return false;
  }
  const struct {
    std::string_view text;
    double* value;
    const char* what;
  } numbers[] = {{maximum, &event->maximum, "event maximum "},
                 {minimum, &event->minimum, "event minimum "},
                 {mean, &event->mean, "event mean "},
                 {sumOfSquares, &event->sumOfSquares, "event sum of squares "}};
  for (const auto& number : numbers) {
    if (!ParseNumber(number.text, number.value, &detail)) {
      *problem = number.what + detail;
      return false;
    }
  }
  if (left.size() < 2 || left.back() != '"') {
    *problem = "event line has no name in double quotes before its five numbers";
    return false;
  }
  event->name = std::string(left.substr(1, left.size() - 2));
  return true;
}

// "COUNT WORD" with a count of at least minimum.
bool ParseCountLine(std::string_view line, std::string_view word, std::int64_t minimum,
                    std::int64_t* count, std::string* problem) {
  const std::string expected = "expected \"N" + std::string(word) + "\", found " + Quoted(line);
  if (line.size() <= word.size() || line.substr(line.size() - word.size()) != word) {
    *problem = expected;
    return false;
  }
  std::string detail;
  if (!ParseInteger(line.substr(0, line.size() - word.size()), count, &detail)) {
    *problem = "the count " + detail;
    return false;
  }
  if (*count < minimum) {
    *problem = "the count " + std::to_string(*count) + " is below " + std::to_string(minimum);
    return false;
  }
  return true;
}

// The text cut into lines. A last line without its line end is remembered as such.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  // The next line without its line end; false at the end of the text.
  bool Next(std::string_view* line) {
    if (at_ >= text_.size()) return false;
    ++number_;
    const std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) {
      *line = text_.substr(at_);
      at_ = text_.size();
      unterminated_ = true;
    } else {
      *line = text_.substr(at_, end - at_);
      at_ = end + 1;
    }
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    return true;
  }
  int number() const { return number_; }
  bool unterminated() const { return unterminated_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  int number_ = 0;
  bool unterminated_ = false;
};

std::string TimerLineCount(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " timer line" : " timer lines");
}

std::string EventLineCount(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " event line" : " event lines");
}

bool IsNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

}  // namespace

std::string TimerRecord::Label() const {
  std::string label = name + " " + type;
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return label;
}

std::string ReadError::Text() const {
  if (line == 0) return path + ": " + message;
  return path + ":" + std::to_string(line) + ": " + message;
}

bool ParseFileName(std::string_view baseName, FileName* out) {
  // Three ids from the right, each an optionally negative decimal number after a dot.
  std::string_view rest = baseName;
  int ids[3] = {0, 0, 0};
  for (int i = 2; i >= 0; --i) {
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view digits = rest.substr(dot + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    if (!IsNumber(digits) || digits.size() > 9) return false;
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    ids[i] = negative ? -value : value;
    rest = rest.substr(0, dot);
  }
  if (rest.empty()) return false;
  FileName name;
  name.series = std::string(rest);
  name.node = ids[0];
  name.context = ids[1];
  name.thread = ids[2];
  name.prefix = name.series;
  name.kind = FileKind::kDump;
  if (rest == "profile") {
    name.kind = FileKind::kProfile;
  } else if (rest == "temp") {
    name.kind = FileKind::kTemporary;
  } else if (rest.size() > 4 && rest.substr(rest.size() - 2) == "__") {
    const std::size_t dateAt = rest.rfind("__", rest.size() - 3);
    if (dateAt != std::string_view::npos && dateAt > 0) {
      std::string_view prefix = rest.substr(0, dateAt);
      name.date = std::string(rest.substr(dateAt + 2, rest.size() - 2 - (dateAt + 2)));
      name.kind = FileKind::kDatedDump;
      if (prefix.size() > 4 && prefix.substr(0, 4) == "sel_") {
        name.kind = FileKind::kSelectedDump;
        prefix.remove_prefix(4);
      }
      name.prefix = std::string(prefix);
    }
  }
  *out = name;
  return true;
}

bool HeaderCountIsExact(const FileName& name) {
  if (name.kind == FileKind::kSelectedDump) return false;
  return !(name.kind == FileKind::kDump && name.prefix == "dump");
}

bool ParseProfileText(std::string_view text, bool exactCount, Profile* out, ReadError* error) {
  out->timers.clear();
  out->events.clear();
  out->declaredTimers = 0;
  Lines lines(text);
  std::string_view line;
  std::string problem;
  auto fail = [&](int number, std::string message) {
    error->path.clear();
    error->line = number;
    error->message = std::move(message);
    return false;
  };
  // Reads the next line, which must exist and be complete; what() names the expected line
  // (built only when needed: this runs once per line).
  auto next = [&](auto what) {
    if (!lines.Next(&line)) {
      fail(lines.number() + 1, "file ends before " + what());
      return false;
    }
    if (line.find('\0') != std::string_view::npos) {
      fail(lines.number(), "line holds a NUL byte");
      return false;
    }
    if (lines.unterminated()) {
      fail(lines.number(), "last line has no line end (file cut short?)");
      return false;
    }
    return true;
  };

  if (text.empty()) return fail(1, "file is empty");
  if (!next([] { return std::string("the header line"); })) return false;
  if (!ParseCountLine(line, kHeaderWord, 0, &out->declaredTimers, &problem)) {
    return fail(lines.number(), problem);
  }
  if (!next([] { return std::string("the column line"); })) return false;
  if (line != kColumnLine) {
    return fail(lines.number(), "expected the column line \"" + std::string(kColumnLine) +
                                    "\", found " + Quoted(line));
  }

  const std::int64_t announced = out->declaredTimers;
  // A timer line takes at least 17 bytes, which bounds what a header can make us reserve.
  out->timers.reserve(static_cast<std::size_t>(
      std::min<std::int64_t>(announced, static_cast<std::int64_t>(text.size() / 17))));
  while (true) {
    auto what = [&] {
      return exactCount && static_cast<std::int64_t>(out->timers.size()) < announced
                 ? "timer line " + std::to_string(out->timers.size() + 1) + " of " +
                       std::to_string(announced)
                 : "the line \"" + std::string(kAggregateLine) + "\"";
    };
    if (!next(what)) return false;
    const auto found = static_cast<std::int64_t>(out->timers.size());
    if (line == kAggregateLine) {
      if (exactCount && found != announced) {
        return fail(lines.number(), "header announces " + TimerLineCount(announced) +
                                        ", the file has " + std::to_string(found));
      }
      break;
    }
    if (exactCount && found == announced) {
      if (!line.empty() && line.front() == '"') {
        return fail(lines.number(),
                    "header announces " + TimerLineCount(announced) + ", the file has more");
      }
      return fail(lines.number(),
                  "expected \"" + std::string(kAggregateLine) + "\", found " + Quoted(line));
    }
    TimerRecord timer;
    timer.line = lines.number();
    if (!ParseTimerLine(line, &timer, &problem)) return fail(lines.number(), problem);
    out->timers.push_back(std::move(timer));
  }

  if (!lines.Next(&line)) return true;
  if (lines.unterminated()) {
    return fail(lines.number(), "last line has no line end (file cut short?)");
  }
  std::int64_t eventCount = 0;
  if (!ParseCountLine(line, kEventCountWord, 1, &eventCount, &problem)) {
    return fail(lines.number(), problem);
  }
  if (!next([] { return std::string("the event column line"); })) return false;
  if (line != kEventColumnLine) {
    return fail(lines.number(), "expected the event column line \"" +
                                    std::string(kEventColumnLine) + "\", found " + Quoted(line));
  }
  for (std::int64_t i = 0; i < eventCount; ++i) {
    auto what = [&] {
      return "event line " + std::to_string(i + 1) + " of " + std::to_string(eventCount);
    };
    if (!next(what)) return false;
    EventRecord event;
    event.line = lines.number();
    if (!ParseEventLine(line, &event, &problem)) return fail(lines.number(), problem);
    out->events.push_back(std::move(event));
  }
  if (lines.Next(&line)) {
    return fail(lines.number(),
                "text after the " + EventLineCount(eventCount) + " announced: " + Quoted(line));
  }
  return true;
}

bool ReadProfileFile(const std::string& path, Profile* out, ReadError* error) {
  error->path = path;
  error->line = 0;
  const std::string base = std::filesystem::path(path).filename().string();
  if (!ParseFileName(base, &out->id)) {
    error->message = "name does not end in .NODE.CONTEXT.THREAD";
    return false;
  }
  out->path = path;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error->message = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error->message = "cannot be read";
    return false;
  }
  if (!ParseProfileText(text, HeaderCountIsExact(out->id), out, error)) {
    error->path = path;
    return false;
  }
  return true;
}

Collection CollectProfiles(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  Collection result;
  for (const std::string& given : paths) {
    std::error_code failure;
    const fs::file_status status = fs::status(given, failure);
    if (!fs::exists(status)) {
      result.missing.push_back(given + ": no such file or directory");
      continue;
    }
    std::vector<std::string> files;
    if (fs::is_directory(status)) {
      for (fs::directory_iterator it(given, failure), end; !failure && it != end;
           it.increment(failure)) {
        FileName name;
        const std::string base = it->path().filename().string();
        if (!ParseFileName(base, &name) || name.kind == FileKind::kTemporary) continue;
        if (name.series == "callpath") continue;  // call paths, read by their own reader
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        // The current directory's files go by their bare names.
        const bool slash = !given.empty() && (given.back() == '/' || given.back() == '\\');
        files.push_back(given == "." ? base : slash ? given + base : given + "/" + base);
      }
      if (failure) {
        result.missing.push_back(given + ": cannot be listed: " + failure.message());
        continue;
      }
      if (files.empty()) {
        result.missing.push_back(given + ": no profile or dump files in this directory");
        continue;
      }
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(given);
    }
    for (const std::string& path : files) {
      Profile profile;
      ReadError error;
      if (ReadProfileFile(path, &profile, &error)) {
        result.profiles.push_back(std::move(profile));
      } else {
        result.errors.push_back(std::move(error));
      }
    }
  }
  // Profile files first, then the dumps by series; within a series by node, context, thread.
  auto key = [](const Profile& p) {
    return std::tuple<int, const std::string&, int, int, int, const std::string&>(
        p.id.kind == FileKind::kProfile ? 0 : 1, p.id.series, p.id.node, p.id.context, p.id.thread,
        p.path);
  };
  std::stable_sort(result.profiles.begin(), result.profiles.end(),
                   [&](const Profile& a, const Profile& b) { return key(a) < key(b); });
  return result;
}

}  // namespace report
}  // namespace kov
