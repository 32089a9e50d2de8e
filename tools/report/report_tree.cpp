// kov-report --tree: each thread's call tree (or all of them merged), indented, largest first.
#include <cmath>
#include <ostream>

#include "report_callpath.h"
#include "report_numbers.h"

namespace kov {
namespace report {
namespace {

constexpr const char* kIndent = "  ";

std::string Share(double part, double total) {
  // Written as a negated comparison so that a NaN total is caught along with zero and negative
  // ones. With a usable total, a part of 25 out of 200 gives "12.5".
  if (!(total > 0.0) || !std::isfinite(total)) return "-";
  return Format("%.1f", 100.0 * part / total);
}

std::string Microseconds(double value) { return Format("%.3f", value); }

// What the stack of the walk holds: a node to print, or the line that stands for the children
// of a node that the pruning left out.
struct Step {
  // For a "more" line this is the parent of the children left out, or -1 at the top level; the
  // walk does not use it then.
  int node;
  int depth;
  int leftOut;  // > 0: a "more" line for that many children
  double leftOutTime;
};

// Walks the tree depth first with an explicit stack, so a deep call path does not deepen
// recursion. The rows are collected before the title is written, because the number of nodes shown
// is known only after the walk.
void WriteTree(const CallTree& tree, const std::string& title, bool merged, const Options& options,
               std::ostream& out) {
  const double total = TreeTotal(tree);
  std::vector<std::string> header = {"%thread", "incl ms",     "excl ms",
                                     "calls",   "min us/call", "max us/call"};
  // Every row must add its threads cell under this same condition, or its cells would no longer
  // match the header.
  if (merged) header.push_back("threads");
  header.push_back("call path");
  detail::Table table(header);
  std::size_t shown = 0;
  std::vector<Step> stack;
  // Puts the children of node that survive the pruning on the stack, the largest on top.
  auto pushChildren = [&](int node, int depth) {
    std::vector<int> kept;
    int leftOut = 0;
    double leftOutTime = 0.0;
    for (int child : OrderedChildren(tree, node)) {
      const double inclusive = tree.nodes[static_cast<std::size_t>(child)].inclusive;
      // The share is tested only against a positive, finite total. With minShare 1 and a total of
      // 200, a child of 1.5 (0.75%) is left out and one of 2 (exactly 1%) stays.
      const bool tooSmall = options.minShare > 0.0 && total > 0.0 && std::isfinite(total) &&
                            100.0 * inclusive / total < options.minShare;
      // The limit holds for each parent's children, not for the whole tree.
      const bool pastTop = options.top > 0 && kept.size() == static_cast<std::size_t>(options.top);
      if (tooSmall || pastTop) {
        ++leftOut;
        // One infinite or NaN time would spoil the sum, so such a child is counted but adds no
        // time.
        if (std::isfinite(inclusive)) leftOutTime += inclusive;
      } else {
        kept.push_back(child);
      }
    }
    // Pushed before the kept children, so it is popped after them and their subtrees, and the
    // "more" line closes the group.
    if (leftOut > 0) stack.push_back({node, depth, leftOut, leftOutTime});
    // Reversed because the stack is last in, first out: for kept A, B, C the pushes are C, B, A. A
    // comes off first, and its own children then land above B.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) stack.push_back({*it, depth, 0, 0.0});
  };
  // -1 asks for the top-level nodes; it never indexes tree.nodes, since only the children returned
  // are looked up.
  pushChildren(-1, 0);
  while (!stack.empty()) {
    // A copy, since pop_back ends the element's life and pushChildren may reallocate the stack.
    const Step step = stack.back();
    stack.pop_back();
    std::string indent;
    for (int i = 0; i < step.depth; ++i) indent += kIndent;
    if (step.leftOut > 0) {
      std::vector<std::string> row = {
          Share(step.leftOutTime, total), Milliseconds(step.leftOutTime), "", "", "", ""};
      if (merged) row.push_back("");
      row.push_back(indent + "(" + std::to_string(step.leftOut) + " more)");
      table.Add(row);
      continue;
    }
    const CallNode& node = tree.nodes[static_cast<std::size_t>(step.node)];
    std::vector<std::string> row = {
        Share(node.inclusive, total),    Milliseconds(node.inclusive),
        Milliseconds(node.exclusive),    std::to_string(node.calls),
        Microseconds(node.minInclusive), Microseconds(node.maxInclusive)};
    if (merged) row.push_back(std::to_string(node.threads));
    row.push_back(indent + node.label);
    table.Add(row);
    // "More" lines have already continued the loop, so only real nodes count.
    ++shown;
    pushChildren(step.node, step.depth + 1);
  }
  out << title << ": " << tree.nodes.size()
      << (tree.nodes.size() == 1 ? " call path, " : " call paths, ") << Milliseconds(total)
      << " ms in all";
  // The gap includes everything below a pruned child: two left out with three descendants each
  // leave 8 nodes unshown, though their line says "(2 more)".
  if (shown < tree.nodes.size()) out << ", " << shown << " shown";
  out << '\n';
  table.Write(out, kIndent);
}

}  // namespace

void WriteTrees(const std::vector<const CallTree*>& trees, const Options& options,
                std::ostream& out) {
  if (options.merge) {
    if (trees.empty()) return;
    const CallTree merged = MergeTrees(trees);
    const std::string title = Format("merged call paths: %d %s on %d %s", merged.threads,
                                     merged.threads == 1 ? "thread" : "threads", merged.ranks,
                                     merged.ranks == 1 ? "node" : "nodes");
    WriteTree(merged, title, true, options, out);
    return;
  }
  bool first = true;
  for (const CallTree* tree : trees) {
    if (!first) out << '\n';
    first = false;
    // The path is joined outside Format, so a percent sign in it is never read as a conversion.
    const std::string title = tree->path + Format("  (node %d, context %d, thread %d)",
                                                  tree->id.node, tree->id.context, tree->id.thread);
    WriteTree(*tree, title, false, options, out);
  }
}

}  // namespace report
}  // namespace kov
