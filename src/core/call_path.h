// A thread slot's calling-context tree: one node per distinct path of timers from the
// slot's outermost activation, with calls, inclusive and exclusive time and the shortest and
// longest single call. Only the slot's thread adds nodes and charges them; readers on other
// threads see the nodes published so far through relaxed atomics.
#ifndef KOV_SRC_CORE_CALL_PATH_H_
#define KOV_SRC_CORE_CALL_PATH_H_

#include <atomic>
#include <cstdint>

#include "kov/function_info.h"

namespace kov {
namespace detail {

struct CallPathNode {
  std::atomic<const FunctionInfo*> info{nullptr};
  std::atomic<std::int32_t> parent{-1};
  std::atomic<std::int32_t> firstChild{-1};
  std::atomic<std::int32_t> nextSibling{-1};
  std::atomic<std::int64_t> calls{0};
  std::atomic<double> inclusive{0.0};
  std::atomic<double> exclusive{0.0};
  std::atomic<double> minimum{0.0};
  std::atomic<double> maximum{0.0};
  std::int32_t lastChild = -1;  // the child found last, tried first (owner only)
  std::int32_t depth = 0;       // the root's is 0 (owner only)
};

// Process-wide limits of call-path accounting. The first use also reads whether call paths
// are on (KOV_CALLPATH) into the switch the timing path reads.
struct CallPathSettings {
  std::atomic<std::int32_t> depthLimit{64};
  std::atomic<std::int32_t> nodeLimit{100000};
};
CallPathSettings& CallPaths();

// Sets the limits, each taken as at most its maximum (below), so that the limits kept, and
// named when one is reached, are the ones that hold; a value below 1 leaves a limit as it is.
void SetCallPathLimits(std::int64_t depth, std::int64_t nodes);

class CallPathTree {
 public:
  // Node 0 is the hidden root above every outermost activation.
  static constexpr std::int32_t kRoot = 0;
  static constexpr std::uint32_t kChunkBits = 9;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr std::uint32_t kDirectorySize = 1024;
  static constexpr std::uint32_t kCapacity = kChunkSize * kDirectorySize;
  // The largest limits that hold: the nodes there is room for besides the root, and the
  // depth of the activations whose records keep their node for their stop (kRecordDepth).
  static constexpr std::int32_t kMaxNodes = static_cast<std::int32_t>(kCapacity) - 1;
  static constexpr std::int32_t kMaxDepth = 128;

  CallPathTree() = default;
  CallPathTree(const CallPathTree&) = delete;
  CallPathTree& operator=(const CallPathTree&) = delete;
  ~CallPathTree();

  // The node of info below parent, added when new. Past the depth or node limit it is
  // parent itself (and *clamped is set), so the time stays with the deepest node allowed.
  // Note: owner only; O(1) expected whatever the number of parent's children; allocates
  // only when it adds a node.
  // The common case, the child found last, is tried inline.
  std::int32_t Child(std::int32_t parent, const FunctionInfo* info, bool* clamped);
  // The entries the owner's index examines to find info below parent (found or not), the
  // measure of what a start pays to find its node when the last child used is another.
  std::uint32_t LookupSteps(std::int32_t parent, const FunctionInfo* info) const;

  // The node, or null when it does not exist (readers and the owner alike).
  const CallPathNode* Find(std::int32_t id) const {
    if (id < 0 || id >= Count()) return nullptr;
    const auto index = static_cast<std::uint32_t>(id);
    const CallPathNode* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk != nullptr ? &chunk[index & (kChunkSize - 1)] : nullptr;
  }
  CallPathNode* FindMutable(std::int32_t id) {
    return const_cast<CallPathNode*>(static_cast<const CallPathTree*>(this)->Find(id));
  }
  // The number of nodes published so far, the root included.
  std::int32_t Count() const { return count_.load(std::memory_order_acquire); }

  // Zeroes every node's values; the nodes themselves stay.
  void ZeroValues();

  // Says, once per tree, that a limit stopped a path; the line names the limits in force.
  void ReportLimit();

 private:
  // Child past the child found last: up is parent's node, when the caller found it.
  std::int32_t FindOrAddChild(CallPathNode* up, std::int32_t parent, const FunctionInfo* info,
                              bool* clamped);
  std::int32_t Add(std::int32_t parent, const FunctionInfo* info, std::int32_t depth);
  std::int32_t AddChild(CallPathNode& up, std::int32_t parent, const FunctionInfo* info,
                        bool* clamped);
  std::int32_t Lookup(std::int32_t parent, const FunctionInfo* info, std::uint32_t* steps) const;
  bool MakeRoomInIndex();
  void Index(std::int32_t id);

  std::atomic<CallPathNode*> chunks_[kDirectorySize] = {};
  std::atomic<std::int32_t> count_{0};
  bool limitReported_ = false;
  // The owner's index of every node but the root by its parent and timer: open addressing
  // with linear probing, node ids (-1 where empty), a power of two in size and at most half
  // full. Readers on other threads never use it; they walk the child lists.
  std::int32_t* index_ = nullptr;
  std::uint32_t indexMask_ = 0;   // its size less one
  std::uint32_t indexShift_ = 0;  // 64 less the bits of its size
};

inline std::int32_t CallPathTree::Child(std::int32_t parent, const FunctionInfo* info,
                                        bool* clamped) {
  CallPathNode* up = FindMutable(parent);
  if (up != nullptr) {
    const CallPathNode* last = Find(up->lastChild);
    if (last != nullptr && last->info.load(std::memory_order_relaxed) == info) {
      *clamped = false;
      return up->lastChild;
    }
  }
  return FindOrAddChild(up, parent, info, clamped);
}

// Charges one finished call of node: elapsed to its inclusive and exclusive time and its
// single-call range; the parent node (when a real node) loses elapsed from its exclusive.
inline void ChargeCallPath(CallPathTree& tree, std::int32_t id, double elapsed) {
  if (id == CallPathTree::kRoot) return;
  CallPathNode* node = tree.FindMutable(id);
  if (node == nullptr) return;
  const std::int64_t calls = node->calls.load(std::memory_order_relaxed) + 1;
  node->calls.store(calls, std::memory_order_relaxed);
  node->inclusive.store(node->inclusive.load(std::memory_order_relaxed) + elapsed,
                        std::memory_order_relaxed);
  node->exclusive.store(node->exclusive.load(std::memory_order_relaxed) + elapsed,
                        std::memory_order_relaxed);
  if (calls == 1 || elapsed < node->minimum.load(std::memory_order_relaxed)) {
    node->minimum.store(elapsed, std::memory_order_relaxed);
  }
  if (calls == 1 || elapsed > node->maximum.load(std::memory_order_relaxed)) {
    node->maximum.store(elapsed, std::memory_order_relaxed);
  }
  const std::int32_t parent = node->parent.load(std::memory_order_relaxed);
  if (parent > CallPathTree::kRoot) {
    CallPathNode* up = tree.FindMutable(parent);
    up->exclusive.store(up->exclusive.load(std::memory_order_relaxed) - elapsed,
                        std::memory_order_relaxed);
  }
}

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_CORE_CALL_PATH_H_
