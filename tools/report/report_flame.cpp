// kov-report's flame graphs (icicles: the roots on top) in inline SVG, without script: each
// box is a call path, as wide as its share of the graph's time, its numbers in a tooltip.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <ostream>

#include "report_callpath.h"
#include "report_numbers.h"

namespace kov {
namespace report {
namespace {

constexpr double kWidth = 960.0;  // pixels for all of a graph's time
constexpr int kRowHeight = 18;
constexpr int kBoxHeight = 17;
constexpr double kCharWidth = 7.0;  // one character of the 11 px monospace font, rounded up
constexpr double kTextRoom = 6.0;   // the box's edges around its name
// Boxes narrower than this are left out with everything under them: nobody could see or
// point at them, and a large tree would otherwise fill the page with them.
constexpr double kNarrowest = 0.1;

// Warm colours, chosen by the label so that a timer has one colour on every graph.
constexpr const char* kFlamePalette[] = {"#e5553b", "#f07f3c", "#f4a340", "#eec049",
                                         "#d9704a", "#f29462", "#e8b04f", "#dc8b3a"};
constexpr std::size_t kFlameColours = sizeof kFlamePalette / sizeof kFlamePalette[0];

const char* ColourOf(const std::string& label) {
  std::uint32_t hash = 2166136261u;
  for (char c : label) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  // The low bits of this hash mix poorly; fold the high ones in.
  return kFlamePalette[(hash ^ (hash >> 16)) % kFlameColours];
}

// Text for an HTML or SVG element or attribute; control characters are not allowed there.
std::string Markup(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    const char* entity = c == '&'                                            ? "&amp;"
                         : c == '<'                                          ? "&lt;"
                         : c == '>'                                          ? "&gt;"
                         : c == '"'                                          ? "&quot;"
                         : c == '\''                                         ? "&#39;"
                         : static_cast<unsigned char>(c) < 0x20 && c != '\t' ? "&#xfffd;"
                                                                             : nullptr;
    if (entity != nullptr) {
      escaped += entity;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void WriteGraph(const CallTree& tree, bool merged, std::ostream& out) {
  const double total = TreeTotal(tree);
  if (!(total > 0.0)) {
    out << "<p>No time on any call path.</p>\n";
    return;
  }
  struct Box {
    int node;
    int depth;
    double x;
    double width;
  };
  std::vector<Box> boxes;
  std::vector<Box> stack;
  int deepest = 0;
  // Places the children of a box (the roots for node -1) side by side from its left edge,
  // each as wide as its share; children that add up to more than their parent (which only
  // a damaged file can hold) are narrowed together to fit.
  auto placeChildren = [&](int node, int depth, double x, double width) {
    const std::vector<int> children = OrderedChildren(tree, node);
    double sum = 0.0;
    for (int child : children) {
      const double inclusive = tree.nodes[static_cast<std::size_t>(child)].inclusive;
      if (inclusive > 0.0 && std::isfinite(inclusive)) sum += inclusive / total * kWidth;
    }
    const double scale = sum > width ? width / sum : 1.0;
    const std::size_t below = stack.size();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      const double inclusive = tree.nodes[static_cast<std::size_t>(*it)].inclusive;
      if (!(inclusive > 0.0) || !std::isfinite(inclusive)) continue;
      stack.push_back({*it, depth, 0.0, inclusive / total * kWidth * scale});
    }
    // The stack holds them with the first child on top; their places go left to right.
    double left = x;
    for (std::size_t i = stack.size(); i > below; --i) {
      stack[i - 1].x = left;
      left += stack[i - 1].width;
    }
  };
  placeChildren(-1, 0, 0.0, kWidth);
  while (!stack.empty()) {
    const Box box = stack.back();
    stack.pop_back();
    if (box.width < kNarrowest) continue;
    boxes.push_back(box);
    if (box.depth > deepest) deepest = box.depth;
    placeChildren(box.node, box.depth + 1, box.x, box.width);
  }
  const int height = (deepest + 1) * kRowHeight;
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"flame\" width=\""
      << Format("%.0f", kWidth) << "\" height=\"" << height << "\" viewBox=\"0 0 "
      << Format("%.0f", kWidth) << ' ' << height
      << "\" role=\"img\" aria-label=\"flame graph: inclusive time per call path\">\n";
  for (const Box& box : boxes) {
    const CallNode& node = tree.nodes[static_cast<std::size_t>(box.node)];
    const int y = box.depth * kRowHeight;
    out << "<g class=\"frame\"><title>" << Markup(node.label) << "\n"
        << Milliseconds(node.inclusive) << " ms inclusive ("
        << Format("%.1f", 100.0 * node.inclusive / total) << "%), " << Milliseconds(node.exclusive)
        << " ms exclusive, " << node.calls << (node.calls == 1 ? " call" : " calls");
    if (merged) out << ", on " << node.threads << (node.threads == 1 ? " thread" : " threads");
    out << "</title><rect x=\"" << Format("%.2f", box.x) << "\" y=\"" << y << "\" width=\""
        << Format("%.2f", box.width) << "\" height=\"" << kBoxHeight << "\" fill=\""
        << ColourOf(node.label) << "\"/>";
    // Only a name that fits whole is written: a cut name can mislead.
    if (box.width >= static_cast<double>(node.label.size()) * kCharWidth + kTextRoom) {
      out << "<text x=\"" << Format("%.2f", box.x + kTextRoom / 2) << "\" y=\"" << y + 12 << "\">"
          << Markup(node.label) << "</text>";
    }
    out << "</g>\n";
  }
  out << "</svg>\n";
}

}  // namespace

void WriteFlameGraphs(const std::vector<const Profile*>& profiles, std::ostream& out) {
  std::vector<CallTree> trees;
  std::vector<ReadError> errors;
  for (const Profile* profile : profiles) {
    const std::string beside = CallPathFileBeside(profile->path);
    if (beside.empty() || !std::ifstream(beside)) continue;
    CallTree tree;
    ReadError error;
    if (ReadCallPathFile(beside, &tree, &error)) {
      trees.push_back(std::move(tree));
    } else {
      errors.push_back(std::move(error));
    }
  }
  if (trees.empty() && errors.empty()) return;
  out << "<style>svg.flame text{font-size:11px;font-family:monospace;fill:#111}"
         "svg.flame rect{stroke:#fff;stroke-width:0.5}</style>\n"
         "<h2>Call paths: flame graphs</h2>\n<p>Each box is a call path, under the timer that "
         "called it, as wide as its inclusive time; hover over a box for its numbers.</p>\n";
  for (const ReadError& error : errors) {
    out << "<p class=\"unread\">" << Markup(error.Text()) << " (left out)</p>\n";
  }
  std::vector<const CallTree*> all;
  for (const CallTree& tree : trees) all.push_back(&tree);
  if (!all.empty()) {
    const CallTree merged = MergeTrees(all);
    out << "<section class=\"flame-merged\">\n<h3>All " << merged.threads
        << (merged.threads == 1 ? " thread" : " threads") << " on " << merged.ranks
        << (merged.ranks == 1 ? " node" : " nodes")
        << ", merged: " << Milliseconds(TreeTotal(merged)) << " ms</h3>\n";
    WriteGraph(merged, true, out);
    out << "</section>\n";
  }
  for (const CallTree& tree : trees) {
    out << "<section class=\"flame-thread\">\n<h3>" << Markup(tree.path) << ": node "
        << tree.id.node << ", context " << tree.id.context << ", thread " << tree.id.thread << ", "
        << Milliseconds(TreeTotal(tree)) << " ms</h3>\n";
    WriteGraph(tree, false, out);
    out << "</section>\n";
  }
}

}  // namespace report
}  // namespace kov
