// kov-report --folded: folded stacks, the input of flame-graph tools and of speedscope.
#include <cmath>
#include <cstdint>
#include <ostream>

#include "report_callpath.h"
#include "report_numbers.h"

namespace kov {
namespace report {
namespace {

// Exclusive microseconds as the whole number the tools expect; what has no such value
// (negative, not finite) counts as 0.
std::int64_t Weight(double microseconds) {
  if (!(microseconds > 0.0) || !std::isfinite(microseconds)) return 0;
  if (microseconds >= 9.0e18) return static_cast<std::int64_t>(9.0e18);
  return std::llround(microseconds);
}

// One line per node in file order from each root down, every line the whole path.
void WriteStacks(const CallTree& tree, const std::string& first, std::ostream& out) {
  struct Step {
    int node;
    std::size_t prefix;  // length of the parent's path in the line
  };
  std::string line = first;
  std::vector<Step> stack;
  for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) {
    stack.push_back({*it, first.size()});
  }
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const CallNode& node = tree.nodes[static_cast<std::size_t>(step.node)];
    line.resize(step.prefix);
    if (!line.empty()) line += ';';
    line += FrameName(node.label);
    out << line << ' ' << Weight(node.exclusive) << '\n';
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      stack.push_back({*it, line.size()});
    }
  }
}

}  // namespace

void WriteFolded(const std::vector<const CallTree*>& trees, const Options& options,
                 std::ostream& out) {
  if (options.merge) {
    if (!trees.empty()) WriteStacks(MergeTrees(trees), "", out);
    return;
  }
  for (const CallTree* tree : trees) {
    WriteStacks(*tree, Format("thread %d.%d.%d", tree->id.node, tree->id.context, tree->id.thread),
                out);
  }
}

}  // namespace report
}  // namespace kov
