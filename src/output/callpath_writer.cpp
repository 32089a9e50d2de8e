#include "output/callpath_writer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/call_path.h"
#include "core/thread_state.h"
#include "core/timer_stack.h"
#include "format/callpath_format.h"
#include "output/profile_format.h"
#include "output/replacing_file.h"
#include "output/running_values.h"

namespace kov {
namespace detail {
namespace {

// The tree's nodes as the file lists them: the hidden root left out, and the paths through a
// destroyed timer too (the profile file leaves such a timer out as well; its name is gone),
// so the lines are renumbered. lines[id] is node id's line, -1 for a node left out; the
// root's children become roots.
// Requires: the database lock is held.
struct ListedNodes {
  std::vector<format::CallPathNode> nodes;
  std::vector<std::int32_t> lines;
};

ListedNodes Nodes(const CallPathTree& tree) {
  ListedNodes listed;
  const std::int32_t count = tree.Count();
  listed.lines.assign(static_cast<std::size_t>(std::max(count, 1)), -1);
  for (std::int32_t id = 1; id < count; ++id) {
    const CallPathNode* node = tree.Find(id);
    const FunctionInfo* info = node->info.load(std::memory_order_relaxed);
    // A parent is always added before its children, so its line is known here.
    const std::int32_t parent = node->parent.load(std::memory_order_relaxed);
    const bool underRoot = parent <= CallPathTree::kRoot || parent >= id;
    const std::int32_t parentLine = underRoot ? -1 : listed.lines[static_cast<std::size_t>(parent)];
    if ((info != nullptr && IsRetired(info)) || (!underRoot && parentLine < 0)) continue;
    format::CallPathNode out;
    out.id = static_cast<std::int32_t>(listed.nodes.size());
    out.parent = parentLine;
    out.calls = node->calls.load(std::memory_order_relaxed);
    out.inclusive = node->inclusive.load(std::memory_order_relaxed);
    out.exclusive = node->exclusive.load(std::memory_order_relaxed);
    out.minInclusive = node->minimum.load(std::memory_order_relaxed);
    out.maxInclusive = node->maximum.load(std::memory_order_relaxed);
    if (info != nullptr) {
      out.name = info->timerName();
      out.type = info->timerType();
    }
    listed.lines[static_cast<std::size_t>(id)] = out.id;
    listed.nodes.push_back(out);
  }
  return listed;
}

// Charges every running activation that has a node of its own as one finished call.
void AddRunning(const RunningValues& running, double now, ListedNodes* listed) {
  std::vector<format::CallPathNode>& nodes = listed->nodes;
  for (const RunningActivation& a : running.Running()) {
    if ((a.flags & kRecordMeasured) == 0 || (a.flags & kRecordOwnNode) == 0) continue;
    if (a.node <= CallPathTree::kRoot ||
        a.node >= static_cast<std::int32_t>(listed->lines.size())) {
      continue;
    }
    const std::int32_t line = listed->lines[static_cast<std::size_t>(a.node)];
    if (line < 0) continue;
    const double elapsed = ElapsedAt(a, now);
    format::CallPathNode& node = nodes[static_cast<std::size_t>(line)];
    node.calls += 1;
    node.inclusive += elapsed;
    node.exclusive += elapsed;
    if (node.calls == 1 || elapsed < node.minInclusive) node.minInclusive = elapsed;
    if (node.calls == 1 || elapsed > node.maxInclusive) node.maxInclusive = elapsed;
    if (node.parent >= 0) nodes[static_cast<std::size_t>(node.parent)].exclusive -= elapsed;
  }
}

}  // namespace

int WriteCallPathFile(int t, const std::string& name, const RunningValues* running) {
  const ThreadState* s = ExistingState(t);
  if (s == nullptr || s->callPaths.Count() <= 1) return 1;
  ListedNodes listed = Nodes(s->callPaths);
  if (running != nullptr) AddRunning(*running, running->Now(), &listed);
  ReplacingFile out(InProfileDirectory(WithIds(name, t)));
  if (out.file() == nullptr) return 0;
  format::WriteCallPaths(out.file(), listed.nodes.data(), static_cast<int>(listed.nodes.size()));
  return out.Finish() ? 1 : 0;
}

}  // namespace detail
}  // namespace kov
