// Profile groups: the group mask operations, group bits for names and group-list parsing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kov/platform_layer.h"

namespace {

using kov::PlatformLayer;
using kov::ProfileGroup;

// The bit the next new name will get, from the bit handed out last.
ProfileGroup After(ProfileGroup last) {
  // In 32 bits, 0x80000000 shifted left leaves zero, which would be a group with no bit at all, so
  // the sequence goes on with 1: after 0x40000000 come 0x80000000, 1 and then 2.
  const ProfileGroup next = static_cast<ProfileGroup>(last << 1);
  return next == 0 ? 1u : next;
}

// Every case runs in a process of its own (the group map and the bit counter are
// process-wide); the mask starts from a value the case chooses.
class GroupsTest : public ::testing::Test {
 protected:
  // Only the mask is put back. The names and the counter stay as the case left them, so cases that
  // expect an empty map or a first bit of 2 depend on having a process each.
  void TearDown() override { PlatformLayer::GroupMask() = 0xffffffffu; }
  static ProfileGroup Mask() { return PlatformLayer::GroupMask().load(); }
  static void SetMask(ProfileGroup mask) { PlatformLayer::GroupMask() = mask; }
};

// The counter reads 1 before any name exists. That 1 belongs to no one yet: the first new name or
// NextGroupBit call gets 2.
TEST_F(GroupsTest, StartsWithEveryGroupOnAndAnEmptyMap) {
  EXPECT_EQ(Mask(), 0xffffffffu);
  EXPECT_TRUE(PlatformLayer::InstrumentationOn().load());
  EXPECT_EQ(PlatformLayer::LastGroupBit(), 1u);
  EXPECT_TRUE(PlatformLayer::GroupMap().empty());
}

// Group-number tokens: the bit comes from the first one or two characters and the map
// is never consulted.
struct NumberCase {
  const char* list;
  // Group n stands for 0x80000000 shifted right by n, so numbers count from the top bit down: "1"
  // is 0x40000000 and "31" is 0x00000001. Names take their bits from the other end, going up.
  ProfileGroup bits;
};
void PrintTo(const NumberCase& c, std::ostream* out) { *out << '"' << c.list << '"'; }

class GroupNumbersTest : public GroupsTest, public ::testing::WithParamInterface<NumberCase> {};

// Besides the mask, this checks what a number must leave alone: the caller's text, the map and the
// name counter. The last two are compared with readings taken before the call.
TEST_P(GroupNumbersTest, ParseGroupListOrsTheNumberedBits) {
  const NumberCase& c = GetParam();
  // Keeps a copy of the text, because the later comparison would see nothing if the parser cut the
  // list at each '+' in place.
  const std::string before = c.list;
  const std::size_t names = PlatformLayer::GroupMap().size();
  const ProfileGroup last = PlatformLayer::LastGroupBit();
  SetMask(0);
  EXPECT_EQ(PlatformLayer::ParseGroupList("prog", c.list), 1);
  EXPECT_EQ(Mask(), c.bits) << std::hex << Mask();
  EXPECT_EQ(std::string(c.list), before);
  EXPECT_EQ(PlatformLayer::GroupMap().size(), names);
  EXPECT_EQ(PlatformLayer::LastGroupBit(), last);
}

TEST_P(GroupNumbersTest, ParseGroupListOnlyAddsBits) {
  const NumberCase& c = GetParam();
  // 0x00000100 is the bit of group 23, which no row of the table names. If it survives, the parser
  // ORs into the mask instead of storing over it; for the empty list it is all that remains.
  SetMask(0x00000100u);
  PlatformLayer::ParseGroupList("prog", c.list);
  EXPECT_EQ(Mask(), c.bits | 0x00000100u);
}

// A second digit counts only while the number stays at 31 or below: "31" is group 31, but "32" is
// group 3 and "45" is group 4. A leading 0 ends the number, so "09" is group 0, and later
// characters are ignored, so "100" is group 10 and "1x" is group 1. The empty list and a trailing
// '+' add nothing.
const NumberCase kNumberCases[] = {
    {"1", 0x40000000u},   {"1+27", 0x40000010u}, {"0+31", 0x80000001u},     {"45", 0x08000000u},
    {"100", 0x00200000u}, {"32", 0x10000000u},   {"3", 0x10000000u},        {"0", 0x80000000u},
    {"09", 0x80000000u},  {"10", 0x00200000u},   {"19", 0x00001000u},       {"1x", 0x40000000u},
    {"2", 0x20000000u},   {"20", 0x00000800u},   {"27", 0x00000010u},       {"29", 0x00000004u},
    {"2-", 0x20000000u},  {"30", 0x00000002u},   {"31", 0x00000001u},       {"4", 0x08000000u},
    {"9", 0x00400000u},   {"99", 0x00400000u},   {"1+", 0x40000000u},       {"5+6+7", 0x07000000u},
    {"0+0", 0x80000000u}, {"", 0x00000000u},     {"31+30+29", 0x00000007u},
};
INSTANTIATE_TEST_SUITE_P(Table, GroupNumbersTest, ::testing::ValuesIn(kNumberCases));

// A null list is not the same as an empty one: null turns the whole mask on, while "" in the table
// above leaves a zero mask at zero.
TEST_F(GroupsTest, NoListSwitchesEveryGroupOn) {
  SetMask(0);
  EXPECT_EQ(PlatformLayer::ParseGroupList("prog", nullptr), 1);
  EXPECT_EQ(Mask(), 0xffffffffu);
}

// Group-name tokens: each new name gets the next bit, in the order the list names it, and
// keeps it; numbers mixed in give their own bits.
struct ListCase {
  const char* list;
  std::vector<std::string> newNames;  // in the order their bits are handed out
  // Bits from number tokens, already in mask form. They are merged into the expected mask but must
  // not appear in the map.
  ProfileGroup numberBits;
};
void PrintTo(const ListCase& c, std::ostream* out) { *out << '"' << c.list << '"'; }

class GroupNamesTest : public GroupsTest, public ::testing::WithParamInterface<ListCase> {};

// For "io+0+disk+31" the names get 2 and 4 and the numbers give 0x80000001, so the mask must end
// as 0x80000007.
TEST_P(GroupNamesTest, ParseGroupListGivesEachNewNameTheNextBit) {
  const ListCase& c = GetParam();
  std::vector<ProfileGroup> bits;
  ProfileGroup expected = c.numberBits;
  // The bits are predicted before the list is parsed, because parsing moves the counter they start
  // from.
  for (ProfileGroup last = PlatformLayer::LastGroupBit(); bits.size() < c.newNames.size();) {
    last = After(last);
    bits.push_back(last);
    expected |= last;
  }
  SetMask(0);
  EXPECT_EQ(PlatformLayer::ParseGroupList("prog", c.list), 1);
  EXPECT_EQ(Mask(), expected) << std::hex << Mask();
  const auto& map = PlatformLayer::GroupMap();
  // Numbers and repeated names must add no entry, so the map holds exactly the new names.
  ASSERT_EQ(map.size(), c.newNames.size());
  for (std::size_t i = 0; i < bits.size(); ++i) {
    EXPECT_EQ(map.at(c.newNames[i]), bits[i]) << '"' << c.newNames[i] << '"';
    // Looking up a known name must give its old bit without handing out another; the counter check
    // after the loop would notice if it did.
    EXPECT_EQ(PlatformLayer::GroupBitForName(c.newNames[i].c_str()), bits[i]);
  }
  EXPECT_EQ(PlatformLayer::LastGroupBit(), bits.empty() ? 1u : bits.back());
}

// In "a++b" the empty name takes a bit like any other: a gets 2, the empty name 4 and b 8. "io1"
// is a name although it holds a digit, since the token does not begin with one.
INSTANTIATE_TEST_SUITE_P(
    Table, GroupNamesTest,
    ::testing::Values(ListCase{"io+disk", {"io", "disk"}, 0},
                      // A trailing '+' ends the list; two in a row hold the empty name.
                      ListCase{"a+", {"a"}, 0}, ListCase{"a++b", {"a", "", "b"}, 0},
                      // Whole tokens, compared byte by byte; a repeated name keeps its bit.
                      ListCase{"io+IO+io1+io", {"io", "IO", "io1"}, 0},
                      ListCase{"io+0+disk+31", {"io", "disk"}, 0x80000001u}));

// The first name gets 2, so name31 gets the top bit and name32 wraps round to 1. From name33 on,
// names share bits: it gets 2, as name1 did, and switching either switches both. The map still
// keeps an entry for each name.
TEST_F(GroupsTest, BitsAreHandedOutAgainAfterThirtyTwoNames) {
  for (int n = 1; n <= 31; ++n) {
    ASSERT_EQ(PlatformLayer::GroupBitForName(("name" + std::to_string(n)).c_str()),
              ProfileGroup{1} << n)
        << n;
  }
  EXPECT_EQ(PlatformLayer::GroupBitForName("name32"), 1u);
  EXPECT_EQ(PlatformLayer::GroupBitForName("name33"), 2u);
  EXPECT_EQ(PlatformLayer::GroupBitForName("name1"), 2u);
  EXPECT_EQ(PlatformLayer::GroupMap().size(), 33u);
}

// Threads that name the same new groups at the same moment get one bit for each name.
TEST_F(GroupsTest, ThreadsNamingGroupsAtOnceAgreeOnTheirBits) {
  constexpr int kThreads = 4;
  constexpr int kNames = 2000;
  // All the rows are sized before the threads start and each thread writes only its own row, so
  // the results need no lock.
  std::vector<std::vector<ProfileGroup>> bits(kThreads, std::vector<ProfileGroup>(kNames));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    // k is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, k] {
      // Each thread counts itself in and then waits for the others, so that all four reach the
      // same new names close together. Without this the first could finish before the last had
      // started, and nothing would be contended.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int n = 0; n < kNames; ++n) {
        bits[k][n] = PlatformLayer::GroupBitForName(("race " + std::to_string(n)).c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Bits repeat every 32 names, so this compares the threads' answers for one name, not different
  // names with each other. The map size then shows that no name was entered twice.
  for (int n = 0; n < kNames; ++n) {
    for (int k = 1; k < kThreads; ++k) ASSERT_EQ(bits[k][n], bits[0][n]) << "name " << n;
  }
  EXPECT_EQ(PlatformLayer::GroupMap().size(), static_cast<std::size_t>(kNames));
}

// From a counter of 1, the two direct calls take 2 and 4, "first" takes 8 and the next direct call
// 16. Asking for "first" again gives 8 and leaves the counter at 16.
TEST_F(GroupsTest, NextGroupBitAndNewNamesShareOneCounter) {
  EXPECT_EQ(PlatformLayer::NextGroupBit(), 2u);
  EXPECT_EQ(PlatformLayer::NextGroupBit(), 4u);
  EXPECT_EQ(PlatformLayer::GroupBitForName("first"), 8u);
  EXPECT_EQ(PlatformLayer::NextGroupBit(), 16u);
  EXPECT_EQ(PlatformLayer::GroupBitForName("first"), 8u);
  EXPECT_EQ(PlatformLayer::LastGroupBit(), 16u);
}

// Mask operations on a chosen starting mask.
enum class MaskOperation { kOff, kOn, kIsOn };

struct MaskCase {
  MaskOperation operation;
  ProfileGroup mask;
  ProfileGroup group;
  ProfileGroup result;  // for kIsOn: 1 when the group shares a bit with the mask, else 0
  // Equal to mask in the kIsOn rows, since asking must not change anything.
  ProfileGroup maskAfter;
};
void PrintTo(const MaskCase& c, std::ostream* out) {
  // Indexed by the enumerator's value, so the order must follow MaskOperation.
  static const char* const kNames[] = {"GroupOff", "GroupOn", "GroupIsOn"};
  *out << kNames[static_cast<int>(c.operation)] << std::hex << "(0x" << c.group << ") on 0x"
       << c.mask;
}

class GroupMaskTest : public GroupsTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(GroupMaskTest, ChangesOrTellsTheMask) {
  const MaskCase& c = GetParam();
  SetMask(c.mask);
  switch (c.operation) {
    case MaskOperation::kOff:
      EXPECT_EQ(PlatformLayer::GroupOff(c.group), c.result);
      break;
    case MaskOperation::kOn:
      EXPECT_EQ(PlatformLayer::GroupOn(c.group), c.result);
      break;
    case MaskOperation::kIsOn:
      EXPECT_EQ(PlatformLayer::GroupIsOn(c.group), c.result == 1u);
      break;
  }
  EXPECT_EQ(Mask(), c.maskAfter);
}

constexpr MaskOperation kOff = MaskOperation::kOff;
constexpr MaskOperation kOn = MaskOperation::kOn;
constexpr MaskOperation kIsOn = MaskOperation::kIsOn;

// The rows with group 0x3 on mask 0x1 settle the partial overlaps: switching off must not turn the
// missing bit on, as a toggle would, and one shared bit is enough for the group to be on. Group 0
// shares no bit with anything, so it is off even under a full mask.
INSTANTIATE_TEST_SUITE_P(
    Table, GroupMaskTest,
    ::testing::Values(MaskCase{kOff, 0xffffffffu, 0x40000000u, 0xbfffffffu, 0xbfffffffu},
                      // Off twice: the bit stays off.
                      MaskCase{kOff, 0xbfffffffu, 0x40000000u, 0xbfffffffu, 0xbfffffffu},
                      MaskCase{kOff, 0x00000001u, 0x00000003u, 0x00000000u, 0x00000000u},
                      MaskCase{kOff, 0x00000000u, 0x80000000u, 0x00000000u, 0x00000000u},
                      MaskCase{kOff, 0x0000000fu, 0xffffffffu, 0x00000000u, 0x00000000u},
                      MaskCase{kOff, 0x80000001u, 0x00000000u, 0x80000001u, 0x80000001u},
                      MaskCase{kOn, 0x00000000u, 0x00000010u, 0x00000010u, 0x00000010u},
                      MaskCase{kOn, 0x00000001u, 0x80000000u, 0x80000001u, 0x80000001u},
                      MaskCase{kOn, 0x00000003u, 0x00000001u, 0x00000003u, 0x00000003u},
                      MaskCase{kOn, 0x12345678u, 0xffffffffu, 0xffffffffu, 0xffffffffu},
                      MaskCase{kIsOn, 0xffffffffu, 0x40000000u, 1u, 0xffffffffu},
                      MaskCase{kIsOn, 0xbfffffffu, 0x40000000u, 0u, 0xbfffffffu},
                      MaskCase{kIsOn, 0x00000001u, 0x00000003u, 1u, 0x00000001u},
                      MaskCase{kIsOn, 0x00000000u, 0xffffffffu, 0u, 0x00000000u},
                      MaskCase{kIsOn, 0xffffffffu, 0x00000000u, 0u, 0xffffffffu}));

TEST_F(GroupsTest, AllGroupsOnAndOff) {
  SetMask(0x00000010u);
  EXPECT_EQ(PlatformLayer::AllGroupsOn(), 0xffffffffu);
  EXPECT_EQ(Mask(), 0xffffffffu);
  EXPECT_EQ(PlatformLayer::AllGroupsOff(), 0u);
  EXPECT_EQ(Mask(), 0u);
  // The mask is already zero here, so a bit is set again to give DisableAllGroups something to
  // clear.
  SetMask(0x80000000u);
  EXPECT_EQ(PlatformLayer::DisableAllGroups(), 0u);
  EXPECT_EQ(Mask(), 0u);
}

// Switching a group by name: a new name gets the next bit first; switching it again
// changes nothing, and the name keeps its bit.
struct ByNameCase {
  bool on;
  ProfileGroup mask;
};
void PrintTo(const ByNameCase& c, std::ostream* out) {
  *out << (c.on ? "GroupOnByName" : "GroupOffByName") << std::hex << " on 0x" << c.mask;
}

class GroupByNameTest : public GroupsTest, public ::testing::WithParamInterface<ByNameCase> {};

TEST_P(GroupByNameTest, SwitchesTheNamesBitAlone) {
  const ByNameCase& c = GetParam();
  SetMask(c.mask);
  // Taken before the first switch, which hands this bit to "net" and moves the counter.
  const ProfileGroup bit = After(PlatformLayer::LastGroupBit());
  // The bit must lie outside the mask 0x80000001 that two rows start from. Otherwise switching it
  // on there would change nothing and the row would prove nothing.
  ASSERT_EQ(bit & 0x80000001u, 0u);
  // With bit 2, switching on turns 0x80000001 into 0x80000003, and switching off turns 0xffffffff
  // into 0xfffffffd.
  const ProfileGroup expected = c.on ? (c.mask | bit) : (c.mask & ~bit);
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(c.on ? PlatformLayer::GroupOnByName("net") : PlatformLayer::GroupOffByName("net"),
              expected);
    EXPECT_EQ(Mask(), expected);
    EXPECT_EQ(PlatformLayer::GroupMap().at("net"), bit);
    EXPECT_EQ(PlatformLayer::LastGroupBit(), bit);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GroupByNameTest,
                         ::testing::Values(ByNameCase{true, 0x00000000u},
                                           ByNameCase{true, 0x80000001u},
                                           ByNameCase{false, 0xffffffffu},
                                           ByNameCase{false, 0x80000001u}));

struct NameCase {
  const char* text;
  const char* first;
};

class FirstGroupNameTest : public ::testing::TestWithParam<NameCase> {};

// Leading blanks and bars are skipped, then the name runs to the next one or to the end; text made
// only of them gives an empty name. A tab is not a blank here, so "A\tB C" gives "A\tB".
TEST_P(FirstGroupNameTest, TakesTheFirstRunOfNeitherBlanksNorBars) {
  EXPECT_EQ(PlatformLayer::FirstGroupName(GetParam().text), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(Table, FirstGroupNameTest,
                         ::testing::Values(NameCase{" | KOV_USER | KOV_IO", "KOV_USER"},
                                           NameCase{"KOV_IO", "KOV_IO"}, NameCase{" | ", ""},
                                           NameCase{"", ""},
                                           NameCase{"KOV_USER|KOV_IO", "KOV_USER"},
                                           NameCase{"||  KOV_IO  ", "KOV_IO"},
                                           NameCase{"A\tB C", "A\tB"}));

// Null and empty text stay distinct: only null becomes the two blanks.
TEST(TextOrBlankTest, CopiesTheTextOrGivesTwoBlanks) {
  EXPECT_EQ(PlatformLayer::TextOrBlank(nullptr), "  ");
  EXPECT_EQ(PlatformLayer::TextOrBlank(""), "");
  EXPECT_EQ(PlatformLayer::TextOrBlank("KOV_USER"), "KOV_USER");
}

}  // namespace
