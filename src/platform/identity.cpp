/*
 * Keeps two process-wide ids, -1 and 0 until set, in relaxed atomics: threads may read and set
 * them concurrently, but a store orders no other data.
 */
#include <atomic>

#include "kov/platform_layer.h"

namespace kov {
namespace {
std::atomic<int> nodeId{-1};
std::atomic<int> contextId{0};
}  // namespace

int PlatformLayer::NodeId() { return nodeId.load(std::memory_order_relaxed); }
void PlatformLayer::SetNodeId(int node) { nodeId.store(node, std::memory_order_relaxed); }
int PlatformLayer::ContextId() { return contextId.load(std::memory_order_relaxed); }
void PlatformLayer::SetContextId(int context) {
  contextId.store(context, std::memory_order_relaxed);
}

}  // namespace kov
