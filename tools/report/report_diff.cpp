// kov-report --diff BEFORE AFTER: two runs compared timer by timer and call path by call path,
// the largest change first, as a table, CSV or JSON.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <utility>

#include "report_callpath.h"
#include "report_numbers.h"

namespace kov {
namespace report {
namespace {

// One timer or call path on both sides: [0] before, [1] after.
struct DiffRow {
  std::string name;  ///< the timer's label, or the path's last label
  int parent = -1;   ///< call paths: the row of the calling path
  // A side without the timer or path keeps 0, so the change is then the whole value: 0 before and
  // 250 after gives +250.
  double exclusive[2] = {0.0, 0.0};
  double inclusive[2] = {0.0, 0.0};
  // Held as double so that a total that overflowed can be stored as infinity.
  double calls[2] = {0.0, 0.0};

  // After minus before: 400 before and 250 after gives -150, a gain.
  double ExclusiveChange() const { return exclusive[1] - exclusive[0]; }
  double InclusiveChange() const { return inclusive[1] - inclusive[0]; }
  double CallsChange() const { return calls[1] - calls[0]; }
};

// What one side of the comparison holds.
struct Side {
  std::string path;
  int threads = 0;
  std::vector<MergedTimer> timers;
  bool hasCallPaths = false;
  // ReadSide fills this whenever it succeeds and leaves hasCallPaths false, and RunDiff prints it
  // in place of the table.
  std::string noCallPaths;  // why there is no call-path comparison, when there is none
  CallTree callPaths;       // merged over the side's threads
};

// Reads one side; false when it gave nothing to compare.
bool ReadSide(const std::string& path, const Options& options, Side* side, int* status,
              std::ostream& err) {
  side->path = path;
  // Has to live to the end of the function, since chosen points into it.
  const Collection collection = CollectProfiles({path});
  for (const std::string& missing : collection.missing) err << missing << '\n';
  for (const ReadError& error : collection.errors) err << error.Text() << '\n';
  // The status is shared by both sides; max keeps a worse result from being overwritten by a
  // milder one.
  if (!collection.errors.empty()) *status = std::max(*status, kStatusBadFile);
  // The profile files when there are any; otherwise dumps, when they are of one series only
  // (a run's dumps of different moments do not add up).
  std::vector<const Profile*> chosen;
  bool anyProfile = false;
  std::set<std::string> series;
  // Looks through all profiles before any is chosen, because a profile file may come after dumps
  // that it rules out.
  for (const Profile& profile : collection.profiles) {
    if (!ThreadChosen(profile.id, options)) continue;
    anyProfile = anyProfile || profile.id.kind == FileKind::kProfile;
    series.insert(profile.id.series);
  }
  for (const Profile& profile : collection.profiles) {
    if (!ThreadChosen(profile.id, options)) continue;
    // With one profile file among the chosen threads, every dump is left out; with none, all dumps
    // are taken, and the next test makes sure they are of one series.
    if (!anyProfile || profile.id.kind == FileKind::kProfile) chosen.push_back(&profile);
  }
  if (!anyProfile && series.size() > 1) {
    err << path << ": holds dumps of " << series.size()
        << " series and no profile files; name one dump file\n";
    *status = kStatusNothingToRead;
    return false;
  }
  if (chosen.empty()) {
    // Says nothing more when a missing path has already been reported.
    if (collection.missing.empty()) {
      err << path << ": nothing to compare" << (options.oneThread ? " on the thread asked for" : "")
          << '\n';
    }
    *status = kStatusNothingToRead;
    return false;
  }
  side->threads = static_cast<int>(chosen.size());
  // The front table exists because chosen is not empty here. Order sorts the rows later, so the
  // key given does not decide what comes first in the report.
  side->timers = Merge(chosen, SortKey::kName).front().timers;

  // A second scan of the same path, now for call-path files. Its missing list is not printed: a
  // run without such files is still compared by timer, and noCallPaths carries the reason.
  const CallPathSet set = CollectCallPaths({path});
  for (const ReadError& error : set.errors) err << error.Text() << '\n';
  std::vector<const CallTree*> trees;
  for (const CallTree& tree : set.trees) {
    if (ThreadChosen(tree.id, options)) trees.push_back(&tree);
  }
  // One unreadable file gives up the call-path comparison of this side, since sums over the
  // remaining threads would not cover the whole run.
  if (!set.errors.empty()) {
    *status = std::max(*status, kStatusBadFile);
    side->noCallPaths = path + " has call-path files that cannot be read";
  } else if (trees.empty()) {
    side->noCallPaths = path + " has no call-path files";
  } else {
    side->hasCallPaths = true;
    // The merged tree is a separate value, so it outlasts set and the pointers into it.
    side->callPaths = MergeTrees(trees);
  }
  return true;
}

// A merged timer counts the threads on which it ran, by the one rule of Ran.
bool Ran(const MergedTimer& timer) { return timer.threads > 0; }

// Infinity marks an overflowed total, and Ratio then gives no value for it. Other totals are exact
// as double up to 2^53.
double Calls(const Total& total) {
  return total.overflow() ? std::numeric_limits<double>::infinity()
                          : static_cast<double>(total.value());
}

// Builds the union of both sides by label. Timers a and b before, b and c after, give the rows a,
// b and c, where a has zeros after and c has zeros before.
std::vector<DiffRow> FlatRows(const Side sides[2]) {
  std::vector<DiffRow> rows;
  std::map<std::string, std::size_t> index;
  for (int s = 0; s < 2; ++s) {
    for (const MergedTimer& timer : sides[s].timers) {
      if (!Ran(timer)) continue;
      // The number of rows is offered as the index of a new row, so it must be taken before the
      // row is appended.
      auto found = index.emplace(timer.label, rows.size());
      if (found.second) {
        rows.emplace_back();
        rows.back().name = timer.label;
      }
      // Fetched only after the append above, which may move the rows in memory.
      DiffRow& row = rows[found.first->second];
      row.exclusive[s] = timer.exclusive.total;
      row.inclusive[s] = timer.inclusive.total;
      row.calls[s] = Calls(timer.calls.total);
    }
  }
  return rows;
}

// The union of both sides' paths, a row per path; rows of calling paths come first.
std::vector<DiffRow> PathRows(const Side sides[2]) {
  // Matches paths as MergeTrees does, by the caller's row and the label. If main calls foo before
  // and bar after, the rows are main, foo and bar, the last two with parent 0.
  std::vector<DiffRow> rows;
  std::map<std::pair<int, std::string>, int> index;
  std::vector<int> rowOf;
  for (int s = 0; s < 2; ++s) {
    const CallTree& tree = sides[s].callPaths;
    // Translates node indexes to rows and is reset for each side, because the same index means
    // another node in the other tree.
    rowOf.assign(tree.nodes.size(), -1);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
      const CallNode& node = tree.nodes[i];
      // Already set, since a merged tree also stores parents before children.
      const int parent = node.parent < 0 ? -1 : rowOf[static_cast<std::size_t>(node.parent)];
      auto found = index.emplace(std::make_pair(parent, node.label), static_cast<int>(rows.size()));
      if (found.second) {
        rows.emplace_back();
        rows.back().name = node.label;
        rows.back().parent = parent;
      }
      rowOf[i] = found.first->second;
      DiffRow& row = rows[static_cast<std::size_t>(found.first->second)];
      // Adds to the initial 0; a merged tree holds each path once, so this happens once per side
      // and row.
      row.exclusive[s] += node.exclusive;
      row.inclusive[s] += node.inclusive;
      row.calls[s] += static_cast<double>(node.calls);
    }
  }
  return rows;
}

std::vector<std::string> RowPath(const std::vector<DiffRow>& rows, int row) {
  std::vector<std::string> path;
  // The walk ends, because a row's parent always has a lower index, down to -1.
  for (int at = row; at >= 0; at = rows[static_cast<std::size_t>(at)].parent) {
    path.push_back(rows[static_cast<std::size_t>(at)].name);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::string JoinedPath(const std::vector<std::string>& path) {
  std::string joined;
  for (const std::string& label : path) {
    if (!joined.empty()) joined += ';';
    // FrameName keeps a ';' inside a label from passing for a separator: "main" and "f;g" give
    // "main;f,g".
    joined += FrameName(label);
  }
  return joined;
}

// Larger changes first, by exclusive time, then inclusive time, then calls; then by name.
bool AbsoluteLess(double a, double b) { return NumberLess(std::fabs(a), std::fabs(b)); }

// Returns row indexes and leaves the rows in place, because the parent fields are indexes into
// them and a reordering would break every path.
std::vector<int> Order(const std::vector<DiffRow>& rows, bool paths, int top) {
  std::vector<int> order;
  // Names are built once per row, not in each comparison, and are looked up by row index, not by
  // position in order.
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    order.push_back(static_cast<int>(i));
    keys.push_back(paths ? JoinedPath(RowPath(rows, static_cast<int>(i))) : rows[i].name);
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const DiffRow& x = rows[static_cast<std::size_t>(a)];
    const DiffRow& y = rows[static_cast<std::size_t>(b)];
    const std::pair<double, double> changes[] = {{x.ExclusiveChange(), y.ExclusiveChange()},
                                                 {x.InclusiveChange(), y.InclusiveChange()},
                                                 {x.CallsChange(), y.CallsChange()}};
    for (const auto& change : changes) {
      // Second before first gives descending order, by size without sign: a change of -300 comes
      // ahead of +200. Only a tie moves on to the next pair.
      if (AbsoluteLess(change.second, change.first)) return true;
      if (AbsoluteLess(change.first, change.second)) return false;
    }
    return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
  });
  // Cut after sorting, so the largest changes remain; 0 keeps all rows.
  if (top > 0 && order.size() > static_cast<std::size_t>(top)) order.resize(top);
  return order;
}

// after / before, which has no value when before is 0 or either is not finite.
bool Ratio(double before, double after, double* ratio) {
  if (before == 0.0 || !std::isfinite(before) || !std::isfinite(after)) return false;
  *ratio = after / before;
  return true;
}

// 200 before and 300 after give "1.500"; a timer new in the second run has 0 before and gives "-".
std::string RatioText(double before, double after) {
  double ratio = 0.0;
  return Ratio(before, after, &ratio) ? Format("%.3f", ratio) : "-";
}

// The sign is always printed: 1500 microseconds become "+1.500".
std::string ChangeMilliseconds(double microseconds) {
  return Format("%+.3f", microseconds / 1000.0);
}

void WriteTable(const std::vector<DiffRow>& rows, bool paths, const Options& options,
                std::ostream& out) {
  const std::vector<int> order = Order(rows, paths, options.top);
  out << (paths ? "by call path, merged over threads: " : "by timer, merged over threads: ")
      << rows.size()
      << (paths ? (rows.size() == 1 ? " call path" : " call paths")
                : (rows.size() == 1 ? " timer" : " timers"));
  // The order is shorter than the rows only when --top cut it; the count before it covers all
  // rows.
  if (order.size() < rows.size()) out << ", top " << order.size() << " shown";
  out << "; times in ms, the largest change in exclusive time first\n";
  detail::Table table({"excl before", "excl after", "excl change", "excl ratio", "incl before",
                       "incl after", "incl change", "incl ratio", "calls before", "calls after",
                       "calls change", paths ? "call path" : "name"});
  for (int i : order) {
    const DiffRow& row = rows[static_cast<std::size_t>(i)];
    // The cells must follow the order of the twelve headings above.
    table.Add({Milliseconds(row.exclusive[0]), Milliseconds(row.exclusive[1]),
               ChangeMilliseconds(row.ExclusiveChange()),
               RatioText(row.exclusive[0], row.exclusive[1]), Milliseconds(row.inclusive[0]),
               Milliseconds(row.inclusive[1]), ChangeMilliseconds(row.InclusiveChange()),
               RatioText(row.inclusive[0], row.inclusive[1]), Format("%.0f", row.calls[0]),
               Format("%.0f", row.calls[1]), Format("%+.0f", row.CallsChange()),
               paths ? JoinedPath(RowPath(rows, i)) : row.name});
  }
  table.Write(out, "  ");
}

// A CSV field, quoted when it holds a separator, a quote, a line end or edge blanks.
std::string Csv(const std::string& text) {
  // Empty text is quoted as well, and that test must stay first because front() and back() need a
  // character.
  const bool plain = !text.empty() && text.find_first_of(",\"\r\n") == std::string::npos &&
                     text.front() != ' ' && text.back() != ' ';
  if (plain) return text;
  std::string quoted = "\"";
  // A quote inside the field is doubled, so a"b is written as "a""b".
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A JSON string: valid UTF-8 passes, other bytes are taken as Latin-1, so the output is
// always valid JSON whatever the names hold.
std::string Json(const std::string& text) {
  std::string quoted = "\"";
  // Has no step of its own, since each branch moves on by the number of bytes it used.
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += text[i++];
      continue;
    }
    if (byte < 0x20 || byte == 0x7f) {
      quoted += Format("\\u%04x", byte);
      ++i;
      continue;
    }
    // Length of the sequence by its first byte. It is 0 for bytes that cannot start one: 0x80 to
    // 0xc1 and everything above 0xf4.
    std::size_t length = byte < 0x80                    ? 1
                         : byte >= 0xc2 && byte <= 0xdf ? 2
                         : byte >= 0xe0 && byte <= 0xef ? 3
                         : byte >= 0xf0 && byte <= 0xf4 ? 4
                                                        : 0;
    if (length > 1) {
      // Keeps the payload bits of the first byte: for length 2 the mask is 0x1f, for 3 it is 0x0f,
      // for 4 it is 0x07.
      unsigned code = byte & (0x7fu >> length);
      for (std::size_t k = 1; k < length; ++k) {
        // Beyond the end a 0 stands in, which fails the test below, so a sequence cut off by the
        // end of the text is not read past it.
        const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
        if ((next & 0xc0) != 0x80) {
          length = 0;
          break;
        }
        code = (code << 6) | (next & 0x3f);
      }
      // Refuses codes written longer than needed, surrogates and codes above 0x10ffff. The bytes
      // e0 80 80 decode to 0, below 0x800, and ed a0 80 decode to 0xd800; both are then escaped
      // byte by byte.
      const unsigned least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      if (length > 1 && (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))) {
        length = 0;
      }
    }
    if (length == 0) {
      quoted += Format("\\u%04x", byte);
      ++i;
    } else {
      quoted.append(text, i, length);
      i += length;
    }
  }
  return quoted + "\"";
}

std::string JsonNumber(double value) {
  // JSON has no literal for infinity or NaN, so these become strings.
  return std::isfinite(value) ? ExactNumber(value) : "\"" + ExactNumber(value) + "\"";
}

// The numbers of a row in CSV or JSON: exact, ratios empty (CSV) or null (JSON) without value.
template <typename Field>
void ForEachNumber(const DiffRow& row, Field field) {
  auto ratio = [&](const char* name, double before, double after) {
    double value = 0.0;
    const bool has = Ratio(before, after, &value);
    field(name, has, value);
  };
  // This sequence fixes the CSV columns and the JSON members at once. Values stay in microseconds,
  // unlike the table's milliseconds.
  field("exclusive_before_us", true, row.exclusive[0]);
  field("exclusive_after_us", true, row.exclusive[1]);
  field("exclusive_change_us", true, row.ExclusiveChange());
  ratio("exclusive_ratio", row.exclusive[0], row.exclusive[1]);
  field("inclusive_before_us", true, row.inclusive[0]);
  field("inclusive_after_us", true, row.inclusive[1]);
  field("inclusive_change_us", true, row.InclusiveChange());
  ratio("inclusive_ratio", row.inclusive[0], row.inclusive[1]);
  field("calls_before", true, row.calls[0]);
  field("calls_after", true, row.calls[1]);
  field("calls_change", true, row.CallsChange());
}

void WriteCsvRows(const std::vector<DiffRow>& rows, bool paths, const Options& options,
                  std::ostream& out) {
  for (int i : Order(rows, paths, options.top)) {
    const DiffRow& row = rows[static_cast<std::size_t>(i)];
    // The first column tells the two kinds of row apart, since both share one header. A path fills
    // a single field, its labels joined by ';'.
    out << (paths ? "callpath," : "timer,") << Csv(paths ? JoinedPath(RowPath(rows, i)) : row.name);
    ForEachNumber(row, [&](const char*, bool has, double value) {
      out << ',' << (has ? ExactNumber(value) : "");
    });
    out << '\n';
  }
}

void WriteJsonRows(const std::vector<DiffRow>& rows, bool paths, const Options& options,
                   std::ostream& out) {
  out << '[';
  bool first = true;
  for (int i : Order(rows, paths, options.top)) {
    const DiffRow& row = rows[static_cast<std::size_t>(i)];
    // The comma goes before every row but the first, so none trails the last.
    out << (first ? "\n    {" : ",\n    {");
    first = false;
    if (paths) {
      // Writes the labels as an array, so unlike in the joined form a ';' in a label stays as it
      // is.
      out << "\"path\": [";
      bool firstLabel = true;
      for (const std::string& label : RowPath(rows, i)) {
        out << (firstLabel ? "" : ", ") << Json(label);
        firstLabel = false;
      }
      out << ']';
    } else {
      out << "\"name\": " << Json(row.name);
    }
    ForEachNumber(row, [&](const char* name, bool has, double value) {
      out << ", \"" << name << "\": " << (has ? JsonNumber(value) : "null");
    });
    out << '}';
  }
  // Without rows the result is "[]" on one line.
  out << (first ? "]" : "\n  ]");
}

}  // namespace

// Needs exactly two entries in options.paths, which CallPathOptionsFit has made sure of.
int RunDiff(const Options& options, std::ostream& out, std::ostream& err) {
  Side sides[2];
  int status = kStatusOk;
  bool read = true;
  for (int s = 0; s < 2; ++s) {
    // ReadSide stands to the left of && so that the second side is read, and its faults are
    // reported, even when the first has failed.
    read = ReadSide(options.paths[static_cast<std::size_t>(s)], options, &sides[s], &status, err) &&
           read;
  }
  if (!read) return kStatusNothingToRead;
  const std::vector<DiffRow> flat = FlatRows(sides);
  const bool byPath = sides[0].hasCallPaths && sides[1].hasCallPaths;
  const std::vector<DiffRow> paths = byPath ? PathRows(sides) : std::vector<DiffRow>();
  // Names the first side that lacks call paths; used only when there is no comparison by path.
  const std::string noPaths = !sides[0].hasCallPaths ? sides[0].noCallPaths : sides[1].noCallPaths;
  if (options.csv) {
    out << "view,name";
    // Runs an empty row through ForEachNumber for the names alone, so the header cannot drift from
    // the values.
    ForEachNumber(DiffRow(), [&](const char* name, bool, double) { out << ',' << name; });
    out << '\n';
    WriteCsvRows(flat, false, options, out);
    // Writes nothing when there is no comparison by path, as the rows are then empty.
    WriteCsvRows(paths, true, options, out);
  } else if (options.json) {
    out << "{\n  \"before\": " << Json(sides[0].path) << ",\n  \"after\": " << Json(sides[1].path)
        << ",\n  \"timers\": ";
    WriteJsonRows(flat, false, options, out);
    out << ",\n  \"callpaths\": ";
    if (byPath) {
      WriteJsonRows(paths, true, options, out);
    } else {
      // Tells "not compared" apart from an empty list.
      out << "null";
    }
    out << "\n}\n";
  } else {
    out << "before: " << sides[0].path << " (" << sides[0].threads
        << (sides[0].threads == 1 ? " thread" : " threads") << "), after: " << sides[1].path << " ("
        << sides[1].threads << (sides[1].threads == 1 ? " thread" : " threads") << ")\n";
    WriteTable(flat, false, options, out);
    out << '\n';
    if (byPath) {
      WriteTable(paths, true, options, out);
    } else {
      out << "no comparison by call path: " << noPaths << '\n';
    }
  }
  out.flush();
  // May be kStatusBadFile although the report was written, when some file of either side could not
  // be read.
  return status;
}

}  // namespace report
}  // namespace kov
