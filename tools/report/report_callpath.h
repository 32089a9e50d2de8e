// kov-report's call paths: the call-path files of a run read into trees, trees merged over
// threads, and the views drawn from them (the tree, folded stacks, flame graphs, the diff).
#ifndef KOV_TOOLS_REPORT_REPORT_CALLPATH_H_
#define KOV_TOOLS_REPORT_REPORT_CALLPATH_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "profile_reader.h"
#include "report.h"

namespace kov {
namespace report {

/// One distinct path of timers, as a node of a calling-context tree.
struct CallNode {
  int parent = -1;    ///< index of the parent in the tree, -1 for a root
  std::string label;  ///< the timer's "name type", trailing blanks dropped, as in the tables
  std::int64_t calls = 0;
  double inclusive = 0.0;  ///< microseconds
  double exclusive = 0.0;  ///< microseconds
  double minInclusive = 0.0;
  double maxInclusive = 0.0;
  int threads = 1;  ///< on how many threads the path ran (more than 1 only when merged)
  std::vector<int> children;
};

/// The calling-context tree of one thread (or of several merged); parents before children.
struct CallTree {
  std::string path;  ///< the file read; empty for a merged tree
  FileName id;
  int threads = 1;
  int ranks = 1;  ///< on how many nodes (ranks) the threads ran
  std::vector<CallNode> nodes;
  std::vector<int> roots;
};

/// Reads one call-path file; false with the first fault (and its line) in error.
bool ReadCallPathFile(const std::string& path, CallTree* tree, ReadError* error);

/// The call-path file that belongs to a profile file: "callpath.N.C.T" beside
/// "profile.N.C.T"; empty when path names no profile file.
std::string CallPathFileBeside(const std::string& path);

/// Every call-path file found under the paths given.
struct CallPathSet {
  std::vector<CallTree> trees;       ///< sorted by node, context, thread
  std::vector<ReadError> errors;     ///< files that broke the format or could not be read
  std::vector<std::string> missing;  ///< "PATH: ..." for paths that gave no call-path file
};

/// Reads every path: a directory gives each "callpath.N.C.T" in it, a call-path file itself,
/// a profile file the call-path file beside it.
CallPathSet CollectCallPaths(const std::vector<std::string>& paths);

/// Whether --thread lets the file of this id through (every file without --thread).
bool ThreadChosen(const FileName& id, const Options& options);

/// The trees merged by the path of names from the root: calls and times add up, the per-call
/// minimum and maximum are taken over the threads that made calls.
CallTree MergeTrees(const std::vector<const CallTree*>& trees);

/// The time a tree covers: its roots' inclusive time (non-finite values left out).
double TreeTotal(const CallTree& tree);

/// The children of node (the roots for -1) by inclusive time, largest first, then by label.
std::vector<int> OrderedChildren(const CallTree& tree, int node);

/// A label as one frame of a folded stack: ';' becomes ',' and line breaks blanks.
std::string FrameName(const std::string& label);

/// The labels from the root down to node.
std::vector<std::string> PathOf(const CallTree& tree, int node);

/// The indented call tree of every tree, or of them merged with options.merge; options.top
/// keeps the largest children of each node, options.minShare drops nodes below that share.
void WriteTrees(const std::vector<const CallTree*>& trees, const Options& options,
                std::ostream& out);

/// Folded stacks: one line per path, frames joined by ';', a blank, the exclusive
/// microseconds as an integer. Unmerged, each thread's stacks start with a frame "thread N.C.T".
void WriteFolded(const std::vector<const CallTree*>& trees, const Options& options,
                 std::ostream& out);

/// The page's flame graphs: one over every thread of the profiles that has a call-path file,
/// then one per thread; nothing when no profile has one.
void WriteFlameGraphs(const std::vector<const Profile*>& profiles, std::ostream& out);

/// --tree and --folded: reads the call-path files of options.paths and writes the view.
/// Returns the tool's exit status.
int RunCallPathView(const Options& options, std::ostream& out, std::ostream& err);

/// --diff BEFORE AFTER: the two runs compared flat and, when both have call-path files, by
/// call path. Returns the tool's exit status.
int RunDiff(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace report
}  // namespace kov

#endif  // KOV_TOOLS_REPORT_REPORT_CALLPATH_H_
