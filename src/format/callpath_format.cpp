/*
 * Turns calling-context trees into text and checks that text when it is read back. The writing
 * functions build each piece in a string with the Append functions and hand it to fwrite in one
 * call. For reading, CallPathReader::Next cuts the stream into lines and passes them to
 * CallPathParser::Line, which tells the count line and the column line from node lines by its own
 * line number. A node's name and type are views into the reader's line_, so the next read ends
 * their validity. The first fault stays in the parser, and done_ keeps the reader off the stream
 * afterwards.
 */
#include "format/callpath_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "format/profile_format.h"

namespace kov {
namespace format {
namespace {

// The leading blank belongs to the word, so what stands before it in "12 callpaths" is exactly
// "12" and can go to ReadInteger as it is.
constexpr std::string_view kHeaderWord = " callpaths";
constexpr std::string_view kCallPathColumnLine = "# Id Parent Calls Incl Excl MinIncl MaxIncl Name";

// The numbers of a node's line and the opening quote of its name: integers as they are,
// times as the profile files write them, whatever the program's locale.
void AppendNumbers(std::string* text, const CallPathNode& node) {
  for (const std::int64_t value : {std::int64_t{node.id}, std::int64_t{node.parent}, node.calls}) {
    AppendInteger(text, value);
    text->push_back(' ');
  }
  for (const double value :
       {node.inclusive, node.exclusive, node.minInclusive, node.maxInclusive}) {
    AppendNumber(text, value);
    text->push_back(' ');
  }
  text->push_back('"');
}

// Integers and numbers are read by the profile format's rules, so both kinds of file take
// exactly what the library writes.
template <typename Integer>
bool ReadInteger(std::string_view text, Integer* value) {
  std::int64_t wide = 0;
  std::string problem;
  if (!ParseInteger(text, &wide, &problem)) return false;
  // The text is read as 64 bits and narrowed here: "3000000000" is a good integer but too large
  // for the int of an id, so it is refused, not wrapped, and *value stays as it was.
  if (wide < std::numeric_limits<Integer>::min() || wide > std::numeric_limits<Integer>::max()) {
    return false;
  }
  *value = static_cast<Integer>(wide);
  return true;
}

bool ReadNumber(std::string_view text, double* value) {
  std::string problem;
  return ParseNumber(text, value, &problem);
}

std::string Shown(std::string_view text) { return Quoted(text); }

}  // namespace

// True means that stdio took all the bytes; on a buffered stream a full disk may show up as late
// as fflush or fclose, whose results the caller has to check as well.
bool WriteCallPathHeader(std::FILE* file, int count) {
  std::string text;
  AppendCallPathHeader(&text, count);
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

bool WriteCallPathNode(std::FILE* file, const CallPathNode& node) {
  std::string line;
  AppendCallPathNode(&line, node);
  return std::fwrite(line.data(), 1, line.size(), file) == line.size();
}

bool WriteCallPaths(std::FILE* file, const CallPathNode* nodes, int count) {
  if (!WriteCallPathHeader(file, count)) return false;
  for (int i = 0; i < count; ++i) {
    if (!WriteCallPathNode(file, nodes[i])) return false;
  }
  return true;
}

void AppendCallPathHeader(std::string* text, int count) {
  AppendInteger(text, count);
  text->append(kHeaderWord.data(), kHeaderWord.size());
  text->push_back('\n');
  text->append(kCallPathColumnLine.data(), kCallPathColumnLine.size());
  text->push_back('\n');
}

void AppendCallPathNode(std::string* text, const CallPathNode& node) {
  AppendNumbers(text, node);
  AppendText(text, node.name);
  text->push_back(' ');
  AppendText(text, node.type);
  text->append("\"\n");
}

void SplitTimerText(std::string_view text, std::string_view* name, std::string_view* type) {
  const std::size_t n = text.size();
  std::size_t split = std::string_view::npos;
  // "f  " splits at 1 into "f" and " ", "f " at 1 into "f" and "". The two-blank test has to come
  // first, as such a text passes the one-blank test too.
  if (n >= 2 && text[n - 1] == ' ' && text[n - 2] == ' ') {
    split = n - 2;
  } else if (n >= 1 && text[n - 1] == ' ') {
    split = n - 1;
  } else if (const std::size_t open = text.find('('); open != std::string_view::npos) {
    int depth = 0;
    // Follows the nesting to the parenthesis that closes the first one. In "int foo(int) C" that
    // is index 11, so the blank at 12 is the split; in "ThreadProc void (void*)" it ends the text,
    // split stays npos and the first blank, at 10, is taken below.
    for (std::size_t i = open; i < n && split == std::string_view::npos; ++i) {
      if (text[i] == '(') ++depth;
      if (text[i] != ')' || --depth != 0) continue;
      if (i + 1 < n && text[i + 1] == ' ') split = i + 1;
      break;
    }
  }
  if (split == std::string_view::npos) split = text.find(' ');
  if (split == std::string_view::npos) {
    *name = text;
    *type = std::string_view();
    return;
  }
  *name = text.substr(0, split);
  *type = text.substr(split + 1);
}

bool CallPathParser::Fail(std::string message) {
  failed_ = true;
  errorLine_ = lineNumber_;
  error_ = std::move(message);
  return false;
}

// Moves on one line before failing, so the fault is reported at the line after the last one taken:
// 1 for an empty file. A parser that has already failed keeps its first message and line.
bool CallPathParser::Stop(std::string message) {
  if (failed_) return false;
  ++lineNumber_;
  return Fail(std::move(message));
}

bool CallPathParser::Line(std::string_view line, CallPathNode* node, bool* isNode) {
  *isNode = false;
  if (failed_) return false;
  ++lineNumber_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find('\0') != std::string_view::npos) return Fail("line holds a NUL byte");
  if (lineNumber_ == 1) {
    const bool shaped = line.size() > kHeaderWord.size() &&
                        line.substr(line.size() - kHeaderWord.size()) == kHeaderWord;
    if (!shaped) return Fail("expected \"N callpaths\", found " + Shown(line));
    const std::string_view count = line.substr(0, line.size() - kHeaderWord.size());
    if (!ReadInteger(count, &declared_) || declared_ < 0) {
      // A negative count parses and is stored before it is refused, so the value for "not read"
      // has to be put back.
      declared_ = -1;
      return Fail("the node count is not a count: " + Shown(count));
    }
    return true;
  }
  if (lineNumber_ == 2) {
    if (line == kCallPathColumnLine) return true;
    return Fail("expected the column line \"" + std::string(kCallPathColumnLine) + "\", found " +
                Shown(line));
  }
  // Tested before the fields are split, so a surplus line is reported as such whatever it holds,
  // even when it is empty.
  if (nodes_ == declared_) {
    return Fail("the header announces " + std::to_string(declared_) +
                " node lines, the file has more");
  }

  // Seven numbers, each followed by one blank, then the quoted "NAME TYPE" to the line's end.
  std::string_view fields[7];
  std::string_view rest = line;
  for (std::string_view& field : fields) {
    // Two blanks in a row give an empty field, which the number readers refuse below. After seven
    // fields, rest should begin at the opening quote and may itself hold blanks.
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) {
      return Fail("a node line has seven numbers and a quoted name, found " + Shown(line));
    }
    field = rest.substr(0, blank);
    rest.remove_prefix(blank + 1);
  }
  CallPathNode parsed;
  if (!ReadInteger(fields[0], &parsed.id))
    return Fail("node id is not an integer: " + Shown(fields[0]));
  if (parsed.id != nodes_) {
    return Fail("node id " + std::to_string(parsed.id) + " where " + std::to_string(nodes_) +
                " comes next (ids count the node lines from 0)");
  }
  if (!ReadInteger(fields[1], &parsed.parent)) {
    return Fail("parent id is not an integer: " + Shown(fields[1]));
  }
  // As ids count up from 0, a parent smaller than its child rules out cycles and lets a caller
  // build the tree in one pass. Node 0 can have no parent but -1.
  if (parsed.parent < -1 || parsed.parent >= parsed.id) {
    return Fail("parent " + std::to_string(parsed.parent) + " of node " +
                std::to_string(parsed.id) + " is neither -1 nor an earlier node");
  }
  if (!ReadInteger(fields[2], &parsed.calls)) {
    return Fail("call count is not an integer: " + Shown(fields[2]));
  }
  if (parsed.calls < 0) return Fail("call count is negative: " + Shown(fields[2]));
  const struct {
    double* value;
    const char* what;
  } numbers[] = {{&parsed.inclusive, "inclusive time"},
                 {&parsed.exclusive, "exclusive time"},
                 {&parsed.minInclusive, "minimum inclusive time"},
                 {&parsed.maxInclusive, "maximum inclusive time"}};
  for (int i = 0; i < 4; ++i) {
    if (!ReadNumber(fields[3 + i], numbers[i].value)) {
      return Fail(std::string(numbers[i].what) + " is not a number: " + Shown(fields[3 + i]));
    }
  }
  // The size test keeps a lone quote from passing as both the opening and the closing one. Quotes
  // between the two ends are part of the text.
  if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') {
    return Fail("expected the timer's \"NAME TYPE\" in double quotes after the numbers, found " +
                Shown(rest));
  }
  const std::string_view quoted = rest.substr(1, rest.size() - 2);
  if (quoted.find(' ') == std::string_view::npos) {
    return Fail("the timer's name and type are not separated by a blank: " + Shown(quoted));
  }
  SplitTimerText(quoted, &parsed.name, &parsed.type);
  // Reached after all checks have passed, so a bad line neither counts as a node nor changes
  // *node.
  ++nodes_;
  *node = parsed;
  *isNode = true;
  return true;
}

bool CallPathParser::End() {
  if (failed_) return false;
  if (lineNumber_ == 0) return Stop("file is empty");
  if (lineNumber_ == 1) return Stop("file ends before the column line");
  if (nodes_ < declared_) {
    return Stop("file ends before node line " + std::to_string(nodes_ + 1) + " of " +
                std::to_string(declared_));
  }
  return true;
}

// Puts the next line into line_ without its line end. A last line that lacks one returns true with
// *complete false; the end of the stream returns false, and a read error returns false with
// *readFailed set. Text is copied piece by piece, so a line may span several fills of the buffer.
bool CallPathReader::ReadLine(bool* complete, bool* readFailed) {
  line_.clear();
  if (buffer_.empty()) buffer_.resize(1 << 16);
  while (true) {
    if (at_ == filled_) {
      if (atEnd_) {
        *complete = false;
        return !line_.empty();
      }
      filled_ = std::fread(&buffer_[0], 1, buffer_.size(), file_);
      at_ = 0;
      if (filled_ == 0) {
        if (std::ferror(file_) != 0) {
          *readFailed = true;
          return false;
        }
        atEnd_ = true;
      }
      continue;
    }
    const char* start = buffer_.data() + at_;
    const auto* end = static_cast<const char*>(std::memchr(start, '\n', filled_ - at_));
    if (end != nullptr) {
      line_.append(start, static_cast<std::size_t>(end - start));
      at_ += static_cast<std::size_t>(end - start) + 1;
      *complete = true;
      return true;
    }
    line_.append(start, filled_ - at_);
    at_ = filled_;
  }
}

bool CallPathReader::Next(CallPathNode* node) {
  while (!done_) {
    bool complete = true;
    bool readFailed = false;
    if (!ReadLine(&complete, &readFailed)) {
      done_ = true;
      if (readFailed) return parser_.Stop("cannot be read");
      // The result can be dropped, as Next returns false either way; a caller tells a good end
      // from a file cut short by failed().
      parser_.End();
      return false;
    }
    if (!complete) {
      done_ = true;
      return parser_.Stop("last line has no line end (file cut short?)");
    }
    bool isNode = false;
    if (!parser_.Line(line_, node, &isNode)) {
      done_ = true;
      return false;
    }
    if (isNode) return true;
  }
  return false;
}

}  // namespace format
}  // namespace kov
