#include "core/call_path.h"

#include <cstdlib>
#include <new>
#include <string>

#include "core/timer_stack.h"
#include "platform/diagnostics.h"

namespace kov {
namespace detail {
namespace {

constexpr const char* kLimitLine = "KOV: call-path limit reached (depth ";
constexpr const char* kLimitNodes = ", nodes ";
constexpr const char* kLimitEnd = "); deeper calls are charged to the deepest node allowed";
constexpr const char* kOnVariable = "KOV_CALLPATH";
constexpr const char* kDepthVariable = "KOV_CALLPATH_DEPTH";
constexpr const char* kNodesVariable = "KOV_CALLPATH_NODES";

// The index's first size; it doubles whenever a new node would fill it past half.
constexpr std::uint32_t kFirstIndexBits = 6;

// Where the probes for info below parent begin, in an index of 64 - shift bits: the key's
// two parts combined and put through a full 64-bit mix (every input bit moves every output
// bit), so that neither the allocator's address pattern nor runs of parent ids cluster the
// homes; the top bits are kept.
inline std::uint32_t Home(std::int32_t parent, const FunctionInfo* info, std::uint32_t shift) {
  std::uint64_t key =
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info)) * 0x9E3779B97F4A7C15ull +
      static_cast<std::uint32_t>(parent);
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  key *= 0xC4CEB9FE1A85EC53ull;
  key ^= key >> 33;
  return static_cast<std::uint32_t>(key >> shift);
}

// The positive whole number variable holds, or 0 when it holds none.
std::int64_t ReadPositive(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && value > 0 ? value : 0;
}

void StoreLimit(std::int64_t value, std::int32_t maximum, std::atomic<std::int32_t>& into) {
  if (value <= 0) return;
  into.store(static_cast<std::int32_t>(value < maximum ? value : maximum),
             std::memory_order_relaxed);
}

}  // namespace

CallPathSettings& CallPaths() {
  // Read from the environment once; the calls of PlatformLayer may change it later.
  static CallPathSettings* settings = [] {
    auto* made = new CallPathSettings();
    const char* on = std::getenv(kOnVariable);
    SetCallPathsOn(on != nullptr && on[0] != '\0' && std::string(on) != "0");
    StoreLimit(ReadPositive(kDepthVariable), CallPathTree::kMaxDepth, made->depthLimit);
    StoreLimit(ReadPositive(kNodesVariable), CallPathTree::kMaxNodes, made->nodeLimit);
    return made;
  }();
  return *settings;
}

void SetCallPathLimits(std::int64_t depth, std::int64_t nodes) {
  CallPathSettings& settings = CallPaths();
  StoreLimit(depth, CallPathTree::kMaxDepth, settings.depthLimit);
  StoreLimit(nodes, CallPathTree::kMaxNodes, settings.nodeLimit);
}

CallPathTree::~CallPathTree() {
  for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
  delete[] index_;
}

std::int32_t CallPathTree::Add(std::int32_t parent, const FunctionInfo* info, std::int32_t depth) {
  const std::int32_t id = count_.load(std::memory_order_relaxed);
  const auto index = static_cast<std::uint32_t>(id);
  if (index >= kCapacity) return -1;
  auto& entry = chunks_[index >> kChunkBits];
  CallPathNode* chunk = entry.load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = new (std::nothrow) CallPathNode[kChunkSize];
    if (chunk == nullptr) return -1;
    entry.store(chunk, std::memory_order_release);
  }
  CallPathNode& node = chunk[index & (kChunkSize - 1)];
  node.info.store(info, std::memory_order_relaxed);
  node.parent.store(parent, std::memory_order_relaxed);
  node.depth = depth;
  if (parent >= 0) {
    CallPathNode* up = FindMutable(parent);
    node.nextSibling.store(up->firstChild.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
    up->firstChild.store(id, std::memory_order_relaxed);
  }
  count_.store(id + 1, std::memory_order_release);
  return id;
}

std::int32_t CallPathTree::Lookup(std::int32_t parent, const FunctionInfo* info,
                                  std::uint32_t* steps) const {
  if (index_ == nullptr) return -1;
  for (std::uint32_t i = Home(parent, info, indexShift_);; i = (i + 1) & indexMask_) {
    ++*steps;
    const std::int32_t id = index_[i];
    if (id < 0) return -1;
    const CallPathNode* node = Find(id);
    if (node->info.load(std::memory_order_relaxed) == info &&
        node->parent.load(std::memory_order_relaxed) == parent) {
      return id;
    }
  }
}

std::uint32_t CallPathTree::LookupSteps(std::int32_t parent, const FunctionInfo* info) const {
  std::uint32_t steps = 0;
  Lookup(parent, info, &steps);
  return steps;
}

// Enters node id, not entered yet, in the index, which has room for it.
void CallPathTree::Index(std::int32_t id) {
  const CallPathNode* node = Find(id);
  std::uint32_t i = Home(node->parent.load(std::memory_order_relaxed),
                         node->info.load(std::memory_order_relaxed), indexShift_);
  while (index_[i] >= 0) i = (i + 1) & indexMask_;
  index_[i] = id;
}

// Makes the index large enough for one more node, doubling it when that node would fill it
// past half; false when out of memory.
bool CallPathTree::MakeRoomInIndex() {
  const auto entered = static_cast<std::uint32_t>(Count() - 1);  // every node but the root
  if (index_ != nullptr && 2 * (entered + 1) <= indexMask_ + 1) return true;
  const std::uint32_t bits = index_ == nullptr ? kFirstIndexBits : 64 - indexShift_ + 1;
  const std::uint32_t size = 1u << bits;
  auto* made = new (std::nothrow) std::int32_t[size];
  if (made == nullptr) return false;
  for (std::uint32_t i = 0; i < size; ++i) made[i] = -1;
  delete[] index_;
  index_ = made;
  indexMask_ = size - 1;
  indexShift_ = 64 - bits;
  for (std::int32_t id = kRoot + 1; id < Count(); ++id) Index(id);
  return true;
}

// A child of up (node parent) that is not in the tree yet: added within the limits, else
// parent (and *clamped set).
KOV_COLD std::int32_t CallPathTree::AddChild(CallPathNode& up, std::int32_t parent,
                                             const FunctionInfo* info, bool* clamped) {
  const CallPathSettings& settings = CallPaths();
  const std::int32_t depthLimit = settings.depthLimit.load(std::memory_order_relaxed);
  const std::int32_t nodeLimit = settings.nodeLimit.load(std::memory_order_relaxed);
  std::int32_t id = -1;
  // The root does not count towards either limit.
  if (up.depth < depthLimit && Count() - 1 < nodeLimit && MakeRoomInIndex()) {
    id = Add(parent, info, up.depth + 1);
  }
  if (id < 0) {
    ReportLimit();
    *clamped = true;
    return parent;
  }
  Index(id);
  return id;
}

std::int32_t CallPathTree::FindOrAddChild(CallPathNode* up, std::int32_t parent,
                                          const FunctionInfo* info, bool* clamped) {
  *clamped = false;
  if (up == nullptr) {
    // The root is made at the first call.
    if (Count() == 0 && Add(-1, nullptr, 0) != kRoot) {
      *clamped = true;
      return -1;
    }
    up = FindMutable(parent);
    if (up == nullptr) {
      *clamped = true;
      return parent;
    }
    const CallPathNode* last = Find(up->lastChild);
    if (last != nullptr && last->info.load(std::memory_order_relaxed) == info) {
      return up->lastChild;
    }
  }
  std::uint32_t steps = 0;
  std::int32_t id = Lookup(parent, info, &steps);
  if (id < 0) {
    id = AddChild(*up, parent, info, clamped);
    if (*clamped) return id;
  }
  up->lastChild = id;
  return id;
}

KOV_COLD void CallPathTree::ReportLimit() {
  if (limitReported_) return;
  limitReported_ = true;
  const CallPathSettings& settings = CallPaths();
  WriteLine(kLimitLine + std::to_string(settings.depthLimit.load(std::memory_order_relaxed)) +
            kLimitNodes + std::to_string(settings.nodeLimit.load(std::memory_order_relaxed)) +
            kLimitEnd);
}

void CallPathTree::ZeroValues() {
  const std::int32_t n = Count();
  for (std::int32_t id = 0; id < n; ++id) {
    CallPathNode* node = FindMutable(id);
    node->calls.store(0, std::memory_order_relaxed);
    node->inclusive.store(0.0, std::memory_order_relaxed);
    node->exclusive.store(0.0, std::memory_order_relaxed);
    node->minimum.store(0.0, std::memory_order_relaxed);
    node->maximum.store(0.0, std::memory_order_relaxed);
  }
}

}  // namespace detail
}  // namespace kov
