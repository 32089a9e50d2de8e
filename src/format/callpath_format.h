// The call-path file format: one file per thread, "callpath.NODE.CONTEXT.THREAD", one line per
// node of the thread's calling-context tree, written and read here with the standard library
// only.
#ifndef KOV_SRC_FORMAT_CALLPATH_FORMAT_H_
#define KOV_SRC_FORMAT_CALLPATH_FORMAT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kov {
namespace format {

/// The base name of a call-path file without its ".NODE.CONTEXT.THREAD".
constexpr std::string_view kCallPathPrefix = "callpath";

/// One node of a calling-context tree: a distinct path of timers from an outermost activation.
struct CallPathNode {
  int id = 0;       ///< 0..N-1, the node's place in the file
  int parent = -1;  ///< the parent's id, smaller than id; -1 for a root
  std::int64_t calls = 0;
  double inclusive = 0.0;     ///< microseconds
  double exclusive = 0.0;     ///< microseconds
  double minInclusive = 0.0;  ///< the shortest inclusive time of one call, microseconds
  double maxInclusive = 0.0;  ///< the longest inclusive time of one call, microseconds
  std::string_view name;      ///< the timer's name; read nodes point into the reader's line
  std::string_view type;      ///< the timer's type; read nodes point into the reader's line
};

/// Writes the header line "N callpaths" and the column line; false when a write failed.
bool WriteCallPathHeader(std::FILE* file, int count);

/// Writes one node line; carriage returns and line feeds in name and type become blanks.
/// Note: allocates nothing.
bool WriteCallPathNode(std::FILE* file, const CallPathNode& node);

/// Writes a whole file's text: the header for count nodes, then every node line in order.
bool WriteCallPaths(std::FILE* file, const CallPathNode* nodes, int count);

/// Appends the header lines to text.
void AppendCallPathHeader(std::string* text, int count);

/// Appends one node line to text, written as WriteCallPathNode writes it.
void AppendCallPathNode(std::string* text, const CallPathNode& node);

/// Splits the quoted text of a timer ("NAME TYPE") at the blank the writer put between name
/// and type. Both may hold blanks, so the split is a rule: a text ending in two blanks has the
/// type " ", one ending in a blank the empty type; otherwise a name ending in a parenthesised
/// parameter list ("int foo(int) C") ends there, and any other name at its first blank.
/// Note: name + " " + type is always the text again.
void SplitTimerText(std::string_view text, std::string_view* name, std::string_view* type);

/// Checks a call-path file one line at a time and hands out its nodes. The first bad line
/// stops it for good, with the line number and what is wrong.
class CallPathParser {
 public:
  /// Takes the next line without its line end (a "\r" before it is dropped here). node is set
  /// when the line is a node line (its texts point into line); false when the line is bad.
  bool Line(std::string_view line, CallPathNode* node, bool* isNode);
  /// Called after the last line; false when the file ended too early.
  bool End();
  /// Stops the parser for good at the line it would take next; always false.
  bool Stop(std::string message);

  bool failed() const { return failed_; }
  /// The number of the bad line (from 1), 0 before any fault.
  int errorLine() const { return errorLine_; }
  const std::string& error() const { return error_; }
  /// The node count N of the header line, -1 before it was read.
  int declared() const { return declared_; }

 private:
  bool Fail(std::string message);

  int lineNumber_ = 0;
  int declared_ = -1;
  int nodes_ = 0;
  bool failed_ = false;
  int errorLine_ = 0;
  std::string error_;
};

/// Reads a call-path file from a stream, one line at a time, into a buffer it reuses.
class CallPathReader {
 public:
  /// Requires: file stays open while the reader is used; the reader does not close it.
  explicit CallPathReader(std::FILE* file) : file_(file) {}
  /// The next node; false at the end of the file or at the first fault (see failed()).
  /// node's texts stay valid until the next call.
  bool Next(CallPathNode* node);

  bool failed() const { return parser_.failed(); }
  /// The number of the bad line (from 1).
  int errorLine() const { return parser_.errorLine(); }
  const std::string& error() const { return parser_.error(); }
  int declared() const { return parser_.declared(); }

 private:
  bool ReadLine(bool* complete, bool* readFailed);

  std::FILE* file_;
  std::string buffer_;  // what was read from the stream and not yet cut into lines
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  bool atEnd_ = false;
  std::string line_;
  CallPathParser parser_;
  bool done_ = false;
};

}  // namespace format
}  // namespace kov

#endif  // KOV_SRC_FORMAT_CALLPATH_FORMAT_H_
