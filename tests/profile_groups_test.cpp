// Profile groups: the group mask operations, group bits for names and group-list parsing.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "kov/platform_layer.h"

namespace {

using kov::PlatformLayer;
using kov::ProfileGroup;

// The bit the next new name will get, from the bit handed out last.
ProfileGroup After(ProfileGroup last) {
  const ProfileGroup next = static_cast<ProfileGroup>(last << 1);
  return next == 0 ? 1u : next;
}

// Every case runs in a process of its own (the group map and the bit counter are
// process-wide); the mask starts from a value the case chooses.
class GroupsTest : public ::testing::Test {
 protected:
  void TearDown() override { PlatformLayer::GroupMask() = 0xffffffffu; }
  static ProfileGroup Mask() { return PlatformLayer::GroupMask().load(); }
  static void SetMask(ProfileGroup mask) { PlatformLayer::GroupMask() = mask; }
};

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
  ProfileGroup bits;
};
void PrintTo(const NumberCase& c, std::ostream* out) { *out << '"' << c.list << '"'; }

class GroupNumbersTest : public GroupsTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(GroupNumbersTest, ParseGroupListOrsTheNumberedBits) {
  const NumberCase& c = GetParam();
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
  SetMask(0x00000100u);
  PlatformLayer::ParseGroupList("prog", c.list);
  EXPECT_EQ(Mask(), c.bits | 0x00000100u);
}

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

TEST_F(GroupsTest, NoListSwitchesEveryGroupOn) {
  SetMask(0);
  EXPECT_EQ(PlatformLayer::ParseGroupList("prog", nullptr), 1);
  EXPECT_EQ(Mask(), 0xffffffffu);
}

TEST_F(GroupsTest, FirstNamesGetTwoAndFourAndKeepThem) {
  SetMask(0);
  PlatformLayer::ParseGroupList("prog", "io+disk");
  EXPECT_EQ(Mask(), 0x00000006u);
  EXPECT_EQ(PlatformLayer::GroupMap().size(), 2u);
  EXPECT_EQ(PlatformLayer::GroupMap().at("io"), 2u);
  EXPECT_EQ(PlatformLayer::GroupMap().at("disk"), 4u);
  EXPECT_EQ(PlatformLayer::GroupBitForName("disk"), 4u);
  EXPECT_EQ(PlatformLayer::GroupBitForName("io"), 2u);
  EXPECT_EQ(PlatformLayer::LastGroupBit(), 4u);
}

TEST_F(GroupsTest, ATrailingPlusEndsTheList) {
  const ProfileGroup expected = After(PlatformLayer::LastGroupBit());
  SetMask(0);
  PlatformLayer::ParseGroupList("prog", "a+");
  EXPECT_EQ(Mask(), expected);
  ASSERT_EQ(PlatformLayer::GroupMap().size(), 1u);
  EXPECT_EQ(PlatformLayer::GroupMap().count("a"), 1u);
}

TEST_F(GroupsTest, AnEmptyTokenBetweenTwoPlusesIsTheEmptyName) {
  const ProfileGroup forA = After(PlatformLayer::LastGroupBit());
  const ProfileGroup forEmpty = After(forA);
  const ProfileGroup forB = After(forEmpty);
  SetMask(0);
  PlatformLayer::ParseGroupList("prog", "a++b");
  EXPECT_EQ(Mask(), forA | forEmpty | forB);
  const auto& map = PlatformLayer::GroupMap();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("a"), forA);
  EXPECT_EQ(map.at(""), forEmpty);
  EXPECT_EQ(map.at("b"), forB);
}

TEST_F(GroupsTest, NamesAreWholeTokensComparedByteByByte) {
  const ProfileGroup forLower = After(PlatformLayer::LastGroupBit());
  const ProfileGroup forUpper = After(forLower);
  const ProfileGroup forDigit = After(forUpper);
  SetMask(0);
  PlatformLayer::ParseGroupList("prog", "io+IO+io1+io");
  const auto& map = PlatformLayer::GroupMap();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("io"), forLower);
  EXPECT_EQ(map.at("IO"), forUpper);
  EXPECT_EQ(map.at("io1"), forDigit);
  EXPECT_EQ(Mask(), forLower | forUpper | forDigit);
}

TEST_F(GroupsTest, NamesAndNumbersMix) {
  const ProfileGroup forIo = After(PlatformLayer::LastGroupBit());
  const ProfileGroup forDisk = After(forIo);
  SetMask(0);
  PlatformLayer::ParseGroupList("prog", "io+0+disk+31");
  EXPECT_EQ(Mask(), forIo | forDisk | 0x80000001u);
}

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

TEST_F(GroupsTest, NextGroupBitAndNewNamesShareOneCounter) {
  EXPECT_EQ(PlatformLayer::NextGroupBit(), 2u);
  EXPECT_EQ(PlatformLayer::NextGroupBit(), 4u);
  EXPECT_EQ(PlatformLayer::GroupBitForName("first"), 8u);
  EXPECT_EQ(PlatformLayer::NextGroupBit(), 16u);
  EXPECT_EQ(PlatformLayer::GroupBitForName("first"), 8u);
  EXPECT_EQ(PlatformLayer::LastGroupBit(), 16u);
}

// Mask operations on a chosen starting mask.
struct MaskCase {
  ProfileGroup mask;
  ProfileGroup group;
  ProfileGroup result;
};

class GroupOffTest : public GroupsTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(GroupOffTest, ClearsTheGroupsBits) {
  const MaskCase& c = GetParam();
  SetMask(c.mask);
  EXPECT_EQ(PlatformLayer::GroupOff(c.group), c.result);
  EXPECT_EQ(Mask(), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, GroupOffTest,
                         ::testing::Values(MaskCase{0xffffffffu, 0x40000000u, 0xbfffffffu},
                                           MaskCase{0xbfffffffu, 0x40000000u, 0xbfffffffu},
                                           MaskCase{0x00000001u, 0x00000003u, 0x00000000u},
                                           MaskCase{0x00000000u, 0x80000000u, 0x00000000u},
                                           MaskCase{0x0000000fu, 0xffffffffu, 0x00000000u},
                                           MaskCase{0x80000001u, 0x00000000u, 0x80000001u}));

TEST_F(GroupsTest, GroupOffTwiceLeavesTheBitOff) {
  SetMask(0xffffffffu);
  EXPECT_EQ(PlatformLayer::GroupOff(0x40000000u), 0xbfffffffu);
  EXPECT_EQ(PlatformLayer::GroupOff(0x40000000u), 0xbfffffffu);
  EXPECT_EQ(Mask(), 0xbfffffffu);
}

class GroupOnTest : public GroupsTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(GroupOnTest, SetsTheGroupsBits) {
  const MaskCase& c = GetParam();
  SetMask(c.mask);
  EXPECT_EQ(PlatformLayer::GroupOn(c.group), c.result);
  EXPECT_EQ(Mask(), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, GroupOnTest,
                         ::testing::Values(MaskCase{0x00000000u, 0x00000010u, 0x00000010u},
                                           MaskCase{0x00000001u, 0x80000000u, 0x80000001u},
                                           MaskCase{0x00000003u, 0x00000001u, 0x00000003u},
                                           MaskCase{0x12345678u, 0xffffffffu, 0xffffffffu}));

class GroupIsOnTest : public GroupsTest, public ::testing::WithParamInterface<MaskCase> {};

// result holds 1 when the group shares a bit with the mask.
TEST_P(GroupIsOnTest, TellsWhetherTheGroupSharesABit) {
  const MaskCase& c = GetParam();
  SetMask(c.mask);
  EXPECT_EQ(PlatformLayer::GroupIsOn(c.group), c.result == 1u);
  EXPECT_EQ(Mask(), c.mask);
}

INSTANTIATE_TEST_SUITE_P(Table, GroupIsOnTest,
                         ::testing::Values(MaskCase{0xffffffffu, 0x40000000u, 1u},
                                           MaskCase{0xbfffffffu, 0x40000000u, 0u},
                                           MaskCase{0x00000001u, 0x00000003u, 1u},
                                           MaskCase{0x00000000u, 0xffffffffu, 0u},
                                           MaskCase{0xffffffffu, 0x00000000u, 0u}));

TEST_F(GroupsTest, AllGroupsOnAndOff) {
  SetMask(0x00000010u);
  EXPECT_EQ(PlatformLayer::AllGroupsOn(), 0xffffffffu);
  EXPECT_EQ(Mask(), 0xffffffffu);
  EXPECT_EQ(PlatformLayer::AllGroupsOff(), 0u);
  EXPECT_EQ(Mask(), 0u);
  SetMask(0x80000000u);
  EXPECT_EQ(PlatformLayer::DisableAllGroups(), 0u);
  EXPECT_EQ(Mask(), 0u);
}

TEST_F(GroupsTest, GroupOnByNameSwitchesOnTheNamesBit) {
  SetMask(0);
  const ProfileGroup bit = After(PlatformLayer::LastGroupBit());
  EXPECT_EQ(PlatformLayer::GroupOnByName("net"), bit);
  EXPECT_EQ(PlatformLayer::GroupMap().at("net"), bit);
  EXPECT_EQ(PlatformLayer::GroupOnByName("net"), bit);
  EXPECT_EQ(PlatformLayer::LastGroupBit(), bit);
}

TEST_F(GroupsTest, GroupOffByNameOfANewNameGivesItABitAndClearsIt) {
  SetMask(0xffffffffu);
  const ProfileGroup bit = After(PlatformLayer::LastGroupBit());
  EXPECT_EQ(PlatformLayer::GroupOffByName("fresh"), ~bit);
  EXPECT_EQ(Mask(), ~bit);
  EXPECT_EQ(PlatformLayer::GroupMap().at("fresh"), bit);
  // Already off: nothing changes, and the name keeps its bit.
  EXPECT_EQ(PlatformLayer::GroupOffByName("fresh"), ~bit);
  EXPECT_EQ(PlatformLayer::LastGroupBit(), bit);
}

TEST_F(GroupsTest, GroupOffByNameLeavesOtherBitsAlone) {
  SetMask(0x80000001u);
  const ProfileGroup bit = After(PlatformLayer::LastGroupBit());
  ASSERT_EQ(bit & 0x80000001u, 0u);
  EXPECT_EQ(PlatformLayer::GroupOffByName("other"), 0x80000001u);
  EXPECT_EQ(Mask(), 0x80000001u);
}

struct NameCase {
  const char* text;
  const char* first;
};

class FirstGroupNameTest : public ::testing::TestWithParam<NameCase> {};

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

TEST(TextOrBlankTest, CopiesTheTextOrGivesTwoBlanks) {
  EXPECT_EQ(PlatformLayer::TextOrBlank(nullptr), "  ");
  EXPECT_EQ(PlatformLayer::TextOrBlank(""), "");
  EXPECT_EQ(PlatformLayer::TextOrBlank("KOV_USER"), "KOV_USER");
}

}  // namespace
