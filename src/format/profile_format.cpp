/*
 * Holds the text rules of profile files: how numbers, names and records are written, and strict
 * parsers that take the same forms back. ProfileText joins a whole file from the Append functions.
 * ParseProfile cuts a text into lines and feeds a ProfileParser, a state machine whose expect_
 * names the kind of line due next; Line moves it on or fails it for good, and End decides whether
 * the file may stop there. Timer and event lines are parsed from the right, as names may hold
 * blanks and quotes. Records go straight into the caller's ProfileContents, which the parser also
 * reads back for its counts.
 */
#include "format/profile_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace kov {
namespace format {
namespace {

// Starts with the blank after the inclusive time, so the text before a mark ends in that number,
// ready for TakeLastField. The 0 is part of the mark: a line with another digit there does not
// match.
constexpr std::string_view kGroupMark = " 0 GROUP=\"";
constexpr std::string_view kLineEnd = "\" ";
// Room for any count line: a 64-bit count, a blank and the longest word, with a "\r".
constexpr std::size_t kCountLineMost = 64;
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// The digits of an optional fraction and exponent after the integer digits of rest; false
// when they do not have the forms "%.16G" writes.
bool WellFormedDecimal(std::string_view rest) {
  // "5", "0.25" and "1.5E+08" pass; "5.", ".5", "1.5e+08" and "1.5E8" fail. The check is needed
  // because from_chars would take these last four as well.
  std::size_t i = 0;
  auto digitsFrom = [&](std::size_t from) {
    std::size_t end = from;
    while (end < rest.size() && IsDigit(rest[end])) ++end;
    return end - from;
  };
  std::size_t count = digitsFrom(i);
  if (count == 0) return false;
  i += count;
  if (i < rest.size() && rest[i] == '.') {
    count = digitsFrom(++i);
    if (count == 0) return false;
    i += count;
  }
  if (i < rest.size() && rest[i] == 'E') {
    ++i;
    if (i == rest.size() || (rest[i] != '+' && rest[i] != '-')) return false;
    count = digitsFrom(++i);
    if (count < 2) return false;
    i += count;
  }
  return i == rest.size();
}

// Takes the last blank-separated field off the end of text.
std::string_view TakeLastField(std::string_view* text) {
  // Two neighbouring blanks give an empty field, which the number parsers refuse. Without a blank
  // the field is the whole of text and text becomes empty, so further calls return empty fields.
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
  // Requires a blank somewhere in quoted, as ParseTimerAt checks first: without one, split stays
  // npos, split + 1 wraps to 0 and name and type would both take the full text. SplitTimerText
  // applies the same rule to call-path files, so the two have to change together.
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
      // Depth finds the parenthesis that closes the first one: in "run(int (*)(int)) C" it returns
      // to 0 at index 16, and the split is the blank at 17.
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
  name->assign(quoted.substr(0, split));
  type->assign(quoted.substr(split + 1));
}

// One timer line, tried with the group label starting after the mark at markAt.
bool ParseTimerAt(std::string_view line, std::size_t markAt, TimerRecord* timer,
                  std::string* problem) {
  // Fields come off from right to left, the reverse of the writing order. For the line `"f C" 1 0
  // 5 7 0 GROUP="A" ` the mark is at 13, the four calls give 7, 5, 0 and 1, and `"f C"` is left.
  std::string_view left = line.substr(0, markAt);
  const std::string_view inclusive = TakeLastField(&left);
  const std::string_view exclusive = TakeLastField(&left);
  const std::string_view childCalls = TakeLastField(&left);
  const std::string_view calls = TakeLastField(&left);
  std::string detail;
  // Tested in the order of writing, so the message names the leftmost bad field. Numbers go into
  // timer as they parse: a failed attempt may leave some behind, and a later good one overwrites
  // them all.
  if (!ParseInteger(calls, &timer->calls, &detail)) {
    *problem = "call count " + detail;
  } else if (!ParseInteger(childCalls, &timer->childCalls, &detail)) {
    *problem = "child call count " + detail;
  } else if (!ParseNumber(exclusive, &timer->exclusive, &detail)) {
    *problem = "exclusive time " + detail;
  } else if (!ParseNumber(inclusive, &timer->inclusive, &detail)) {
    *problem = "inclusive time " + detail;
  } else if (left.size() < 2 || left.back() != '"') {
    *problem = "timer line has no name in double quotes before its four numbers";
  } else if (left.substr(1, left.size() - 2).find(' ') == std::string_view::npos) {
    *problem = "timer name and type are not separated by a blank";
  } else {
    SplitLabel(left.substr(1, left.size() - 2), &timer->name, &timer->type);
    // The label runs from the end of the mark to the closing quote. ParseTimerLine starts its
    // search far enough left to leave room for kLineEnd, so the length cannot fall below 0; at 0
    // the label is empty.
    const std::size_t groupAt = markAt + kGroupMark.size();
    timer->group.assign(line.substr(groupAt, line.size() - kLineEnd.size() - groupAt));
    return true;
  }
  return false;
}

// "COUNT WORD" with a count of at least minimum.
bool ParseCountLine(std::string_view line, std::string_view word, std::int64_t minimum,
                    std::int64_t* count, std::string* problem) {
  // The size test comes first because the subtractions after it rely on it; it also demands at
  // least one character before the blank and the word.
  if (line.size() <= word.size() + 1 || line.substr(line.size() - word.size()) != word ||
      line[line.size() - word.size() - 1] != ' ') {
    *problem = "expected \"N " + std::string(word) + "\", found " + Quoted(line);
    return false;
  }
  std::string detail;
  if (!ParseInteger(line.substr(0, line.size() - word.size() - 1), count, &detail)) {
    *problem = "the count " + detail;
    return false;
  }
  if (*count < minimum) {
    *problem = "the count " + std::to_string(*count) + " is below " + std::to_string(minimum);
    return false;
  }
  return true;
}

std::string TimerLineCount(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " timer line" : " timer lines");
}

std::string EventLineCount(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " event line" : " event lines");
}

// Reads three ids (or two, for the kinds that have no thread) off the right of a base name.
bool TakeIds(std::string_view* rest, int count, int* ids) {
  // Works from the last id to the first: "a.1.0.2" with a count of 3 gives 2, 0 and 1 and leaves
  // "a". On failure rest may already have lost some ids, so ParseFileName starts again from the
  // base name.
  for (int i = count - 1; i >= 0; --i) {
    const std::size_t dot = rest->rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view digits = rest->substr(dot + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    // Any int the library may write: up to 10 digits, -2147483648 included.
    if (!IsNumber(digits) || digits.size() > 10) return false;
    std::int64_t value = 0;
    // Ten digits fit into 64 bits, so from_chars cannot overflow here. The int range is tested
    // after the sign is put back, which lets -2147483648 through but not 2147483648.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
      return false;
    }
    ids[i] = static_cast<int>(value);
    *rest = rest->substr(0, dot);
  }
  // An empty series is refused, which gives the front() in IsTemporarySeries a character to look
  // at.
  return !rest->empty();
}

// A temporary file: the library's own "temp" series, or any name that begins with a dot.
bool IsTemporarySeries(std::string_view series) {
  return series == kTemporarySeries || series.front() == '.';
}

// The kind, prefix and date of a dump's series.
void ClassifyDump(std::string_view series, FileName* name) {
  // Set first, so that the early returns below leave a complete answer. With M for the date mark,
  // "aMbM" becomes the prefix "a" and the date "b"; a series that does not end in M, or has
  // nothing before its opening mark, stays a plain dump under its full name.
  name->kind = FileKind::kDump;
  name->prefix = std::string(series);
  const std::size_t mark = kDateMark.size();
  if (series.size() <= 2 * mark || series.substr(series.size() - mark) != kDateMark) return;
  const std::size_t dateAt = series.rfind(kDateMark, series.size() - mark - 1);
  if (dateAt == std::string_view::npos || dateAt == 0) return;
  std::string_view prefix = series.substr(0, dateAt);
  name->date = std::string(series.substr(dateAt + mark, series.size() - mark - (dateAt + mark)));
  name->kind = FileKind::kDatedDump;
  // Something has to follow the mark: a prefix that is nothing but the mark stays a dated dump of
  // that name.
  if (prefix.size() > kSelectedMark.size() &&
      prefix.substr(0, kSelectedMark.size()) == kSelectedMark) {
    name->kind = FileKind::kSelectedDump;
    prefix.remove_prefix(kSelectedMark.size());
  }
  name->prefix = std::string(prefix);
}

}  // namespace

std::string TimerRecord::Label() const {
  std::string label = name + " " + type;
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return label;
}

// ---- Writing ------------------------------------------------------------------------------

void AppendInteger(std::string* out, std::int64_t value) {
  // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of room
  // and its error code is not looked at. It writes no terminating NUL; result.ptr marks the end.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out->append(text, result.ptr);
}

void AppendText(std::string* out, std::string_view text) {
  // Appends first and mends in place from at on, so what out held before is not touched. A line
  // break becomes one blank, which keeps the length. text must not view out's own storage: the
  // append may move it, and text is searched afterwards.
  std::size_t at = out->size();
  out->append(text);
  // Names rarely hold a line break: two fast searches show when there is none to mend.
  if (std::memchr(text.data(), '\n', text.size()) == nullptr &&
      std::memchr(text.data(), '\r', text.size()) == nullptr) {
    return;
  }
  char* const begin = &(*out)[0];
  for (const std::size_t end = out->size(); at < end; ++at) {
    if (begin[at] == '\n' || begin[at] == '\r') begin[at] = ' ';
  }
}

// The text "%.16G" writes, made without the C library's printf for finite numbers, as
// printf takes thousands of instructions per number: a file of many idle timers is mostly
// zeros, and to_chars in general notation at precision 16 writes printf's text in lower
// case.
void AppendNumber(std::string* out, double value) {
  // Negative zero passes this shortcut by and is written "-0", which ParseNumber reads back with
  // its sign.
  if (value == 0.0 && !std::signbit(value)) {
    *out += '0';
    return;
  }
  char text[40];
  if (!std::isfinite(value)) {
    // Rare, and the C libraries differ in the sign they give a NaN: printf's own text.
    const int length = std::snprintf(text, sizeof text, "%.16G", value);
    if (length > 0) out->append(text, static_cast<std::size_t>(length));
    return;
  }
  // Sixteen digits do not bring every double back exactly: 0.30000000000000004 is written "0.3".
  // The loop below matters to the reader too: 1e20 comes out as "1e+20", and WellFormedDecimal
  // wants the "E" of "1E+20".
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 16);
  for (char* c = text; c != result.ptr; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  out->append(text, result.ptr);
}

// The count is written as given. Under CountRule::kExact the parser compares it with the timer
// lines that follow, so a caller has to write that many.
void AppendHeader(std::string* out, std::int64_t count) {
  AppendInteger(out, count);
  *out += ' ';
  *out += kCounterWord;
  *out += '\n';
  *out += kColumnLine;
  *out += '\n';
}

void AppendTimerLine(std::string* out, const TimerRecord& timer) {
  AppendTimerLine(out, timer.name, timer.type, timer.group, timer.calls, timer.childCalls,
                  timer.exclusive, timer.inclusive);
}

// ParseTimerAt depends on this order and on the single blanks, as nothing in the line names its
// numbers. The blank after the label's closing quote belongs to the line: ParseTimerLine refuses a
// line without it.
void AppendTimerLine(std::string* out, std::string_view name, std::string_view type,
                     std::string_view group, std::int64_t calls, std::int64_t childCalls,
                     double exclusive, double inclusive) {
  *out += '"';
  AppendText(out, name);
  *out += ' ';
  AppendText(out, type);
  *out += "\" ";
  AppendInteger(out, calls);
  *out += ' ';
  AppendInteger(out, childCalls);
  *out += ' ';
  AppendNumber(out, exclusive);
  *out += ' ';
  AppendNumber(out, inclusive);
  *out += kGroupMark;
  AppendText(out, group);
  *out += kLineEnd;
  *out += '\n';
}

// Needed even when no events follow, as ProfileParser::End accepts no file that stops before this
// line.
void AppendAggregates(std::string* out) {
  *out += kAggregateLine;
  *out += '\n';
}

// For a count of 1 or more: ProfileParser::EventCount refuses 0, and ProfileText leaves the
// section out when there are no events.
void AppendEventHeader(std::string* out, std::int64_t count) {
  AppendInteger(out, count);
  *out += ' ';
  *out += kEventWord;
  *out += '\n';
  *out += kEventColumnLine;
  *out += '\n';
}

void AppendEventLine(std::string* out, const EventRecord& event) {
  *out += '"';
  AppendText(out, event.name);
  *out += "\" ";
  AppendInteger(out, event.count);
  // Position alone tells the four apart; ParseEventLine takes them back from the right, the sum of
  // squares first.
  for (double value : {event.maximum, event.minimum, event.mean, event.sumOfSquares}) {
    *out += ' ';
    AppendNumber(out, value);
  }
  *out += '\n';
}

void AppendNameCount(std::string* out, std::int64_t count) {
  *out += kNameCountText;
  AppendInteger(out, count);
  *out += '\n';
}

void AppendNameLine(std::string* out, std::string_view name) {
  // A line break left inside a name would make two names of it and upset the announced count;
  // AppendText turns it into a blank.
  AppendText(out, name);
  *out += '\n';
}

void AppendThreadNameLine(std::string* out, std::string_view name) {
  // Cut to the limit ParseThreadName checks. The cut counts bytes, so a multi-byte character that
  // straddles the limit is split.
  AppendText(out, name.substr(0, kThreadNameMost));
  *out += '\n';
}

std::string ProfileText(std::int64_t declaredTimers, const std::vector<TimerRecord>& timers,
                        const std::vector<EventRecord>& events) {
  // declaredTimers is independent of timers.size(), so a text may announce more or fewer timers
  // than it lists; ParseProfile takes such a text under the rules other than kExact.
  std::string text;
  AppendHeader(&text, declaredTimers);
  for (const TimerRecord& timer : timers) AppendTimerLine(&text, timer);
  AppendAggregates(&text);
  if (events.empty()) return text;
  AppendEventHeader(&text, static_cast<std::int64_t>(events.size()));
  for (const EventRecord& event : events) AppendEventLine(&text, event);
  return text;
}

// ---- File names ---------------------------------------------------------------------------

bool ParseFileName(std::string_view baseName, FileName* out) {
  FileName name;
  int ids[3] = {0, 0, 0};
  std::string_view series = baseName;
  // Three ids are tried first. The form with two is taken for just two series, since otherwise
  // other names ending in two numbers would pass; thread then keeps FileName's default. *out is
  // written on success alone.
  if (TakeIds(&series, 3, ids)) {
    name.node = ids[0];
    name.context = ids[1];
    name.thread = ids[2];
  } else {
    series = baseName;
    if (!TakeIds(&series, 2, ids)) return false;
    if (series != kNameListingSeries && series != kTemporarySeries) return false;
    name.node = ids[0];
    name.context = ids[1];
  }
  name.series = std::string(series);
  name.prefix = name.series;
  if (series == kProfileSeries) {
    name.kind = FileKind::kProfile;
  } else if (IsTemporarySeries(series)) {
    name.kind = FileKind::kTemporary;
  } else if (series == kNameListingSeries) {
    name.kind = FileKind::kNameListing;
  } else if (series == kThreadNameSeries) {
    name.kind = FileKind::kThreadName;
  } else if (series == kCallPathSeries ||
             series.substr(0, kDumpCallPathStart.size()) == kDumpCallPathStart) {
    name.kind = FileKind::kCallPath;
  } else {
    // Takes whatever is left, so the known series, and the call paths of dumps in particular, have
    // to be picked out before it.
    ClassifyDump(series, &name);
  }
  *out = std::move(name);
  return true;
}

// ProfileParser holds a file to its announced count under kExact; with the other two rules the
// count is stored in the contents but not compared with the timer lines.
CountRule AnnouncedCount(FileKind kind) {
  switch (kind) {
    case FileKind::kSelectedDump:
      return CountRule::kNamesAsked;
    case FileKind::kDump:
    case FileKind::kTemporary:
      return CountRule::kEither;
    default:
      return CountRule::kExact;
  }
}

// ---- Reading ------------------------------------------------------------------------------

std::string Quoted(std::string_view text) {
  constexpr std::size_t kMost = 40;
  std::string shown;
  for (char c : text.substr(0, kMost)) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and pass for
    // control bytes. As it is they are shown unchanged, while a tab becomes \x09, which keeps a
    // message on one line.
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

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool ParseInteger(std::string_view text, std::int64_t* value, std::string* problem) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  // Takes just the form AppendInteger writes: "007", "-0", "-" and an empty text are refused,
  // though from_chars would take the first two. "-0" needs a test of its own, as its digits are a
  // good "0".
  const bool wellFormed =
      IsNumber(digits) && (digits.size() == 1 || digits.front() != '0') && text != "-0";
  if (!wellFormed) {
    *problem = "is not an integer: " + Quoted(text);
    return false;
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  // With the form already checked, range is what can still fail: 9223372036854775808 is one too
  // large, and from_chars then leaves *value alone.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    *problem = "is out of range: " + Quoted(text);
    return false;
  }
  return true;
}

bool ParseNumber(std::string_view text, double* value, std::string* problem) {
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  // These are the upper-case words "%.16G" writes; "inf" or "nan" falls through to
  // WellFormedDecimal and is refused.
  if (rest == "INF" || rest == "NAN") {
    const double magnitude = rest == "INF" ? std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::quiet_NaN();
    *value = negative ? -magnitude : magnitude;
    return true;
  }
  // Starts as a failure, so a text that WellFormedDecimal refuses skips from_chars and ends in the
  // message below. For an empty text the two pointers are equal, and the error code alone catches
  // it.
  std::from_chars_result result{text.data(), std::errc::invalid_argument};
  if (WellFormedDecimal(rest))
    result = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (result.ptr != text.data() + text.size() ||
      (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
    *problem = "is not a number: " + Quoted(text);
    return false;
  }
  // from_chars gives the same code for too large and too small and does not set *value, so the
  // text has to decide: "1E+400" holds no "E-" and becomes infinite, "1E-400" becomes zero.
  if (result.ec == std::errc::result_out_of_range) {
    // Sixteen digits round the largest double up past it: "1.797693134862316E+308" is what
    // it is written as. Anything else too large is infinite, anything too small zero.
    const double largest = std::numeric_limits<double>::max();
    const double infinite = std::numeric_limits<double>::infinity();
    if (rest == "1.797693134862316E+308") {
      *value = negative ? -largest : largest;
    } else if (rest.find("E-") == std::string_view::npos) {
      *value = negative ? -infinite : infinite;
    } else {
      *value = negative ? -0.0 : 0.0;
    }
  }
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
  // The rightmost start that leaves room for the mark and the line's end. For `"f C" 1 0 5 7 0
  // GROUP="A" `, 26 bytes long, it is 26 - 2 - 10 = 14, and rfind finds the mark at 13.
  std::size_t searchFrom = line.size() - kLineEnd.size() - kGroupMark.size();
  while (true) {
    const std::size_t markAt = line.rfind(kGroupMark, searchFrom);
    if (markAt == std::string_view::npos) break;
    std::string attempt;
    // A label may hold a mark itself, as in `x 0 GROUP="y`. The attempt there meets `GROUP="x`
    // where the inclusive time should be and fails, and the search goes on to the left. If no
    // attempt fits, the problem of the rightmost one is reported.
    if (ParseTimerAt(line, markAt, timer, &attempt)) return true;
    if (firstProblem.empty()) firstProblem = attempt;
    // At 0 the subtraction below would wrap to npos and start the search from the line's end
    // again.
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
  // The four calls have to run in the order written, which the language guarantees for a braced
  // list: the line's last field goes to sumOfSquares, the fourth from the end to maximum.
  const struct {
    std::string_view text;
    double* value;
    const char* what;
  } numbers[] = {{TakeLastField(&left), &event->sumOfSquares, "event sum of squares "},
                 {TakeLastField(&left), &event->mean, "event mean "},
                 {TakeLastField(&left), &event->minimum, "event minimum "},
                 {TakeLastField(&left), &event->maximum, "event maximum "}};
  const std::string_view count = TakeLastField(&left);
  std::string detail;
  if (!ParseInteger(count, &event->count, &detail)) {
    *problem = "event count " + detail;
    return false;
  }
  // Going backwards through the array is going left to right in the line, so the message names the
  // leftmost bad number.
  for (std::size_t i = std::size(numbers); i-- > 0;) {
    if (!ParseNumber(numbers[i].text, numbers[i].value, &detail)) {
      *problem = numbers[i].what + detail;
      return false;
    }
  }
  if (left.size() < 2 || left.back() != '"') {
    *problem = "event line has no name in double quotes before its five numbers";
    return false;
  }
  event->name.assign(left.substr(1, left.size() - 2));
  return true;
}

// ---- The parser of profile files and dumps ------------------------------------------------

ProfileParser::ProfileParser(CountRule rule, ProfileContents* out) : rule_(rule), out_(out) {
  *out_ = ProfileContents();
}

std::size_t ProfileParser::NextLineLimit() const {
  // A limit counts a "\r" still on the line, hence the + 1. Line does not test it: the caller has
  // to ask before each line, since the limit changes with expect_, and call LineTooLong when it is
  // passed.
  switch (expect_) {
    case Expect::kColumns:
      return kColumnLine.size() + 1;
    case Expect::kEventColumns:
      return kEventColumnLine.size() + 1;
    case Expect::kTimerOrAggregates:
    case Expect::kEvent:
      return kUnlimited;
    default:
      return kCountLineMost;
  }
}

bool ProfileParser::Fail(std::string message) {
  // A non-empty problem_ is what the other methods take as the sign of failure, so message must
  // not be empty. They return before they get here again, which keeps the first fault and its
  // line.
  problemLine_ = lines_;
  problem_ = std::move(message);
  expect_ = Expect::kNothing;
  return false;
}

bool ProfileParser::Line(std::string_view line) {
  ++lines_;
  if (!problem_.empty()) return false;
  if (line.find('\0') != std::string_view::npos) return Fail("line holds a NUL byte");
  // The writers turn a line break inside a text into a blank, so a carriage return inside
  // a line was never written by them; read as text, its blank could later pass for the
  // separator before GROUP= and move the line's fields.
  if (line.find('\r') != std::string_view::npos) {
    return Fail("line holds a carriage return before its end");
  }
  std::string problem;
  // A good line sets the state for the next: header, columns, timers up to the aggregate line,
  // then the end of the file or an event count, the event columns and the events.
  switch (expect_) {
    case Expect::kHeader:
      if (!ParseCountLine(line, kCounterWord, 0, &out_->declaredTimers, &problem)) {
        return Fail(problem);
      }
      expect_ = Expect::kColumns;
      return true;
    case Expect::kColumns:
      if (line != kColumnLine) {
        return Fail("expected the column line \"" + std::string(kColumnLine) + "\", found " +
                    Quoted(line));
      }
      expect_ = Expect::kTimerOrAggregates;
      return true;
    case Expect::kTimerOrAggregates:
      return TimerOrAggregates(line);
    case Expect::kEventCountOrEnd:
      return EventCount(line);
    case Expect::kEventColumns:
      if (line != kEventColumnLine) {
        return Fail("expected the event column line \"" + std::string(kEventColumnLine) +
                    "\", found " + Quoted(line));
      }
      expect_ = Expect::kEvent;
      return true;
    case Expect::kEvent: {
      EventRecord event;
      event.line = lines_;
      if (!ParseEventLine(line, &event, &problem)) return Fail(problem);
      out_->events.push_back(std::move(event));
      // EventCount took no count below 1, so this equality is reached by the last event announced;
      // a line after it ends in the failure at the bottom.
      if (static_cast<std::int64_t>(out_->events.size()) == eventsAnnounced_) {
        expect_ = Expect::kNothing;
      }
      return true;
    }
    case Expect::kNothing:
      break;
  }
  return Fail("text after the " + EventLineCount(eventsAnnounced_) + " announced: " + Quoted(line));
}

bool ProfileParser::TimerOrAggregates(std::string_view line) {
  const bool exact = rule_ == CountRule::kExact;
  const std::int64_t announced = out_->declaredTimers;
  const auto found = static_cast<std::int64_t>(out_->timers.size());
  // Under kExact the timers have to match the header by now. Under the other rules this line alone
  // ends them, so 5 announced and 3 listed is accepted.
  if (line == kAggregateLine) {
    if (exact && found != announced) {
      return Fail("header announces " + TimerLineCount(announced) + ", the file has " +
                  std::to_string(found));
    }
    expect_ = Expect::kEventCountOrEnd;
    return true;
  }
  // The announced timers are complete, and the aggregate line was ruled out above. A leading quote
  // means one more timer line and gets the clearer message.
  if (exact && found == announced) {
    if (!line.empty() && line.front() == '"') {
      return Fail("header announces " + TimerLineCount(announced) + ", the file has more");
    }
    return Fail("expected \"" + std::string(kAggregateLine) + "\", found " + Quoted(line));
  }
  TimerRecord timer;
  timer.line = lines_;
  std::string problem;
  if (!ParseTimerLine(line, &timer, &problem)) return Fail(problem);
  out_->timers.push_back(std::move(timer));
  return true;
}

bool ProfileParser::EventCount(std::string_view line) {
  std::string problem;
  if (!ParseCountLine(line, kEventWord, 1, &eventsAnnounced_, &problem)) return Fail(problem);
  expect_ = Expect::kEventColumns;
  return true;
}

// The line expected next, as a message names it.
std::string ProfileParser::Expected() const {
  switch (expect_) {
    case Expect::kHeader:
      return "the header line";
    case Expect::kColumns:
      return "the column line";
    case Expect::kTimerOrAggregates:
      // A timer line can be named by number while the announced count binds and is not reached; in
      // the other cases the aggregate line is what has to come.
      return rule_ == CountRule::kExact &&
                     static_cast<std::int64_t>(out_->timers.size()) < out_->declaredTimers
                 ? "timer line " + std::to_string(out_->timers.size() + 1) + " of " +
                       std::to_string(out_->declaredTimers)
                 : "the line \"" + std::string(kAggregateLine) + "\"";
    case Expect::kEventCountOrEnd:
      return "the line \"N " + std::string(kEventWord) + "\" or the end of the file";
    case Expect::kEventColumns:
      return "the event column line";
    case Expect::kEvent:
      return "event line " + std::to_string(out_->events.size() + 1) + " of " +
             std::to_string(eventsAnnounced_);
    case Expect::kNothing:
      break;
  }
  return "the end of the file";
}

// Stands in for Line when the text stops without "\n". Such a line fails even if it would parse:
// an event line cut inside its last number still looks complete.
bool ProfileParser::LastLineWithoutEnd(std::string_view line) {
  ++lines_;
  if (!problem_.empty()) return false;
  if (line.find('\0') != std::string_view::npos) return Fail("line holds a NUL byte");
  return Fail("last line has no line end (file cut short?)");
}

bool ProfileParser::LineTooLong(std::string_view start) {
  ++lines_;
  if (!problem_.empty()) return false;
  // Only as much of the line is looked at as any reader has of it, however it reads.
  if (start.substr(0, NextLineLimit() + 1).find('\0') != std::string_view::npos) {
    return Fail("line holds a NUL byte");
  }
  return Fail("expected " + Expected() + ", found a line of more than " +
              std::to_string(NextLineLimit()) + " bytes");
}

bool ProfileParser::End() {
  if (!problem_.empty()) return false;
  // A file may stop after the aggregate line, when it has no events, or after the last event
  // announced, which leaves kNothing.
  if (expect_ == Expect::kEventCountOrEnd || expect_ == Expect::kNothing) return true;
  const std::string missing = Expected();
  ++lines_;
  return Fail(lines_ == 1 ? std::string("file is empty") : "file ends before " + missing);
}

bool ParseProfile(std::string_view text, CountRule rule, ProfileContents* out, std::string* problem,
                  int* problemLine) {
  ProfileParser parser(rule, out);
  bool good = true;
  while (good && !text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Tested before the line end is looked for, so a line that is both too long and cut short is
    // reported as too long.
    if (line.size() > parser.NextLineLimit()) {
      good = parser.LineTooLong(line);
      break;
    }
    if (end == std::string_view::npos) {
      good = parser.LastLineWithoutEnd(WithoutCarriageReturn(line));
      break;
    }
    good = parser.Line(WithoutCarriageReturn(line));
    text.remove_prefix(end + 1);
  }
  if (good) good = parser.End();
  // problem and problemLine are set on failure alone; out may then hold the records read before
  // the bad line.
  if (good) return true;
  *problem = parser.problem();
  *problemLine = parser.problemLine();
  return false;
}

bool ParseNameListing(std::string_view text, std::vector<std::string>* names, std::string* problem,
                      int* problemLine) {
  names->clear();
  int line = 0;
  // -1 means that the count line is still to come. *problemLine follows the loop, so the returns
  // inside need not set it; after a good parse it holds the number of lines plus 1.
  std::int64_t count = -1;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    *problemLine = ++line;
    if (end == std::string_view::npos) {
      *problem = "last line has no line end (file cut short?)";
      return false;
    }
    const std::string_view current = WithoutCarriageReturn(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (count < 0) {
      const std::string_view head = current.substr(0, kNameCountText.size());
      std::string detail;
      if (head != kNameCountText || !ParseInteger(current.substr(head.size()), &count, &detail) ||
          count < 0) {
        *problem = "expected \"" + std::string(kNameCountText) + "N\", found " + Quoted(current);
        return false;
      }
    } else if (static_cast<std::int64_t>(names->size()) == count) {
      *problem = "text after the " + std::to_string(count) + " names announced";
      return false;
    } else {
      // An empty line is a name too, as the count alone decides how many lines are names.
      names->emplace_back(current);
    }
  }
  *problemLine = line + 1;
  if (count < 0) {
    *problem = "file is empty";
    return false;
  }
  if (static_cast<std::int64_t>(names->size()) != count) {
    *problem = "file ends before name " + std::to_string(names->size() + 1) + " of " +
               std::to_string(count);
    return false;
  }
  return true;
}

bool ParseThreadName(std::string_view text, std::string* name, std::string* problem) {
  const std::size_t end = text.find('\n');
  // The line end may be missing, and an empty text gives an empty name; a "\n" anywhere but at the
  // very end is refused.
  const bool oneLine = end == std::string_view::npos || end + 1 == text.size();
  const std::string_view line = WithoutCarriageReturn(text.substr(0, end));
  if (!oneLine || line.find('\r') != std::string_view::npos) {
    *problem = "a thread-name file holds one line";
  } else if (line.size() > kThreadNameMost) {
    *problem = "thread name is longer than " + std::to_string(kThreadNameMost) + " bytes";
  } else if (line.find('\0') != std::string_view::npos) {
    *problem = "thread name holds a NUL byte";
  } else {
    name->assign(line);
    return true;
  }
  return false;
}

}  // namespace format
}  // namespace kov
