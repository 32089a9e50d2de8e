/*
 * Decides which groups of timers are measured: each group is a bit, and a timer counts as on when
 * it shares a bit with one process-wide mask. Names get their bits on first use from a counter,
 * and a lock covers both the name map and that counter. The mask is atomic and is read and changed
 * without the lock. A "+"-separated list is split into tokens, each turned into bits by number or
 * by name, then added to the mask.
 */
#include <map>
#include <mutex>
#include <string>

#include "core/timer_stack.h"
#include "kov/platform_layer.h"
#include "platform/fork_guard.h"

namespace kov {
namespace detail {

std::atomic<ProfileGroup> groupMask{0xffffffffu};
std::atomic<bool> instrumentationOn{true};

namespace {

// Guarded by GroupsLock. It holds the bit handed out last, so starting at 1 makes the first new
// name get 2.
ProfileGroup lastGroupBit = 1;

// Allocated once and never destroyed, so that timers running during static destruction can still
// look up names.
std::map<std::string, ProfileGroup>& Groups() {
  static auto* groups = new std::map<std::string, ProfileGroup>();
  return *groups;
}

// Guards the name map and the bit counter: threads may name groups at the same moment. It
// is taken with no other lock held and takes none, and is held across a fork.
std::mutex& GroupsLock() {
  static auto* lock = new std::mutex();
  // The static initialiser registers the fork handlers once, at first use. Without them, a child
  // forked while another thread held the lock would inherit it locked, with no thread left to
  // release it.
  static const bool guarded = [] {
    GuardAcrossFork([] { GroupsLock().lock(); }, [] { GroupsLock().unlock(); });
    return true;
  }();
  (void)guarded;
  return *lock;
}

ProfileGroup NextGroupBitLocked() {
  ProfileGroup next = static_cast<ProfileGroup>(lastGroupBit << 1);
  // Shifting 0x80000000 left gives 0, which would match no mask, so the counter wraps: the 32nd
  // call returns 1, the 33rd 2 again, and later names share bits.
  if (next == 0) next = 1;
  lastGroupBit = next;
  return next;
}

// Bits of tokens that start with "1" or "2" followed by a digit (groups 10-19 and 20-29).
constexpr ProfileGroup kTeens[10] = {0x00200000, 0x00100000, 0x00080000, 0x00040000, 0x00020000,
                                     0x00010000, 0x00008000, 0x00004000, 0x00002000, 0x00001000};
constexpr ProfileGroup kTwenties[10] = {0x00000800, 0x00000400, 0x00000200, 0x00000100, 0x00000080,
                                        0x00000040, 0x00000020, 0x00000010, 0x00000008, 0x00000004};
// Groups 4 to 9.
constexpr ProfileGroup kSingles[6] = {0x08000000, 0x04000000, 0x02000000,
                                      0x01000000, 0x00800000, 0x00400000};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The bits of one token [begin, end): a group number from its first one or two
// characters, or else the bit of the whole token as a name.
ProfileGroup TokenBits(const char* begin, const char* end) {
  const char first = begin < end ? begin[0] : '\0';
  const char second = begin + 1 < end ? begin[1] : '\0';
  switch (first) {
    case '0':
      return 0x80000000u;
    case '1':
      return IsDigit(second) ? kTeens[second - '0'] : 0x40000000u;
    case '2':
      return IsDigit(second) ? kTwenties[second - '0'] : 0x20000000u;
    case '3':
      if (second == '0') return 0x00000002u;
      if (second == '1') return 0x00000001u;
      return 0x10000000u;
    default:
      if (first >= '4' && first <= '9') return kSingles[first - '4'];
      return PlatformLayer::GroupBitForName(std::string(begin, end).c_str());
  }
}

}  // namespace
}  // namespace detail

std::atomic<ProfileGroup>& PlatformLayer::GroupMask() { return detail::groupMask; }
std::atomic<bool>& PlatformLayer::InstrumentationOn() { return detail::instrumentationOn; }

ProfileGroup PlatformLayer::NextGroupBit() {
  const std::lock_guard<std::mutex> guard(detail::GroupsLock());
  return detail::NextGroupBitLocked();
}

ProfileGroup PlatformLayer::LastGroupBit() {
  const std::lock_guard<std::mutex> guard(detail::GroupsLock());
  return detail::lastGroupBit;
}

const std::map<std::string, ProfileGroup>& PlatformLayer::GroupMap() { return detail::Groups(); }

// Search and insertion happen under one lock, so two threads asking for the same new name get the
// same bit.
ProfileGroup PlatformLayer::GroupBitForName(const char* name) {
  const std::lock_guard<std::mutex> guard(detail::GroupsLock());
  auto& groups = detail::Groups();
  const auto found = groups.find(name);
  if (found != groups.end()) return found->second;
  const ProfileGroup bit = detail::NextGroupBitLocked();
  groups.emplace(name, bit);
  return bit;
}

ProfileGroup PlatformLayer::GroupOn(ProfileGroup group) {
  // fetch_or returns the mask from before the change, so group is merged again to return the new
  // one: 0x4 with 0x2 added returns 0x6.
  return detail::groupMask.fetch_or(group) | group;
}

ProfileGroup PlatformLayer::GroupOff(ProfileGroup group) {
  return detail::groupMask.fetch_and(~group) & ~group;
}

ProfileGroup PlatformLayer::AllGroupsOn() {
  detail::groupMask.store(0xffffffffu);
  return 0xffffffffu;
}

ProfileGroup PlatformLayer::AllGroupsOff() {
  detail::groupMask.store(0);
  return 0;
}

ProfileGroup PlatformLayer::DisableAllGroups() { return AllGroupsOff(); }

// One shared bit is enough, and a group of 0 is never on.
bool PlatformLayer::GroupIsOn(ProfileGroup group) {
  return (group & detail::groupMask.load()) != 0;
}

ProfileGroup PlatformLayer::GroupOnByName(const char* name) {
  return GroupOn(GroupBitForName(name));
}

ProfileGroup PlatformLayer::GroupOffByName(const char* name) {
  return GroupOff(GroupBitForName(name));
}

// A null list turns every group on. Otherwise bits are only added, so the list narrows nothing
// unless the mask was cleared beforehand; an empty list changes nothing.
int PlatformLayer::ParseGroupList(const char* /*programName*/, const char* list) {
  if (list == nullptr) {
    detail::groupMask.store(0xffffffffu);
    return 1;
  }
  const char* position = list;
  while (*position != '\0') {
    const char* end = position;
    while (*end != '\0' && *end != '+') ++end;
    detail::groupMask.fetch_or(detail::TokenBits(position, end));
    if (*end != '+') break;
    // A trailing "+" ends the loop here without a token, but "A++B" yields an empty token, which
    // is looked up as a name.
    position = end + 1;
  }
  return 1;
}

// Requires non-null text. " | IO | USER" gives "IO", and text of separators alone gives an empty
// string.
std::string PlatformLayer::FirstGroupName(const char* text) {
  const auto separator = [](char c) { return c == ' ' || c == '|'; };
  while (*text != '\0' && separator(*text)) ++text;
  const char* end = text;
  while (*end != '\0' && !separator(*end)) ++end;
  return std::string(text, end);
}

std::string PlatformLayer::TextOrBlank(const char* text) {
  return text == nullptr ? std::string("  ") : std::string(text);
}

}  // namespace kov
