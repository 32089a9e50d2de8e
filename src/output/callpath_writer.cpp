#include "output/callpath_writer.h"

#include <vector>

#include "core/call_path.h"
#include "core/thread_state.h"
#include "format/callpath_format.h"
#include "output/profile_format.h"
#include "output/replacing_file.h"
#include "output/running_values.h"

namespace kov {
namespace detail {
namespace {

// The tree's nodes as the file lists them: the hidden root left out, so node i of the tree
// is line i - 1, and the root's children become roots.
std::vector<format::CallPathNode> Nodes(const CallPathTree& tree) {
  std::vector<format::CallPathNode> nodes;
  const std::int32_t count = tree.Count();
  for (std::int32_t id = 1; id < count; ++id) {
    const CallPathNode* node = tree.Find(id);
    const FunctionInfo* info = node->info.load(std::memory_order_relaxed);
    format::CallPathNode out;
    out.id = id - 1;
    const std::int32_t parent = node->parent.load(std::memory_order_relaxed);
    out.parent = parent > CallPathTree::kRoot ? parent - 1 : -1;
    out.calls = node->calls.load(std::memory_order_relaxed);
    out.inclusive = node->inclusive.load(std::memory_order_relaxed);
    out.exclusive = node->exclusive.load(std::memory_order_relaxed);
    out.minInclusive = node->minimum.load(std::memory_order_relaxed);
    out.maxInclusive = node->maximum.load(std::memory_order_relaxed);
    if (info != nullptr) {
      out.name = info->timerName();
      out.type = info->timerType();
    }
    nodes.push_back(out);
  }
  return nodes;
}

// Charges every running activation that has a node of its own as one finished call.
void AddRunning(const RunningValues& running, double now,
                std::vector<format::CallPathNode>* nodes) {
  for (const RunningActivation& a : running.Running()) {
    if ((a.flags & kRecordMeasured) == 0 || (a.flags & kRecordOwnNode) == 0) continue;
    const std::int32_t line = a.node - 1;
    if (line < 0 || line >= static_cast<std::int32_t>(nodes->size())) continue;
    const double elapsed = now - a.startedAt;
    format::CallPathNode& node = (*nodes)[static_cast<std::size_t>(line)];
    node.calls += 1;
    node.inclusive += elapsed;
    node.exclusive += elapsed;
    if (node.calls == 1 || elapsed < node.minInclusive) node.minInclusive = elapsed;
    if (node.calls == 1 || elapsed > node.maxInclusive) node.maxInclusive = elapsed;
    if (node.parent >= 0) (*nodes)[static_cast<std::size_t>(node.parent)].exclusive -= elapsed;
  }
}

}  // namespace

int WriteCallPathFile(int t, const std::string& name, const RunningValues* running) {
  const ThreadState* s = ExistingState(t);
  if (s == nullptr || s->callPaths.Count() <= 1) return 1;
  std::vector<format::CallPathNode> nodes = Nodes(s->callPaths);
  if (running != nullptr) AddRunning(*running, running->Now(), &nodes);
  ReplacingFile out(InProfileDirectory(WithIds(name, t)));
  if (out.file() == nullptr) return 0;
  format::WriteCallPaths(out.file(), nodes.data(), static_cast<int>(nodes.size()));
  return out.Finish() ? 1 : 0;
}

}  // namespace detail
}  // namespace kov
