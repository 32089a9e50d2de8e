// Command-line processing: removal of the "--profile" option and its group list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kov/platform_layer.h"

namespace {

using kov::PlatformLayer;
using kov::ProfileGroup;

// A mask no case produces, so that an unchanged mask can be told from a replaced one.
constexpr ProfileGroup kStartMask = 0x00012300u;

struct Case {
  const char* title;
  std::vector<const char*> given;
  std::vector<const char*> kept;
  bool maskReplaced;
  ProfileGroup mask;  // the mask afterwards when replaced
};

// Builds an argument list as main receives it, with a null entry after the last argument.
class CommandLineTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { PlatformLayer::GroupMask() = kStartMask; }
  void TearDown() override {
    PlatformLayer::GroupMask() = 0xffffffffu;
    if (argv_ != oldList_.data()) std::free(argv_);
  }

  void Give(const std::vector<const char*>& arguments) {
    for (const char* argument : arguments) texts_.emplace_back(argument);
    for (std::string& text : texts_) oldList_.push_back(&text[0]);
    oldList_.push_back(nullptr);
    oldCopy_ = oldList_;
    argc_ = static_cast<int>(arguments.size());
    argv_ = oldList_.data();
  }

  // The new list keeps the very texts of the old one; nothing is copied or changed.
  void ExpectKept(const std::vector<const char*>& kept) {
    ASSERT_EQ(argc_, static_cast<int>(kept.size()));
    ASSERT_NE(argv_, oldList_.data());
    for (int i = 0; i < argc_; ++i) {
      EXPECT_STREQ(argv_[i], kept[static_cast<std::size_t>(i)]) << "entry " << i;
      bool fromOldList = false;
      for (char* old : oldCopy_) fromOldList = fromOldList || old == argv_[i];
      EXPECT_TRUE(fromOldList) << "entry " << i << " is a copy";
    }
    EXPECT_EQ(argv_[argc_], nullptr);
    EXPECT_EQ(oldList_, oldCopy_);
    for (std::size_t i = 0; i < texts_.size(); ++i) EXPECT_STREQ(oldList_[i], givenTexts_[i]);
  }

  std::vector<std::string> texts_;
  std::vector<const char*> givenTexts_;
  std::vector<char*> oldList_;
  std::vector<char*> oldCopy_;
  int argc_ = 0;
  char** argv_ = nullptr;
};

TEST_P(CommandLineTest, RemovesTheOptionAndAppliesItsList) {
  const Case& c = GetParam();
  givenTexts_ = c.given;
  Give(c.given);
  PlatformLayer::ProcessCommandLine(argc_, argv_);
  ExpectKept(c.kept);
  EXPECT_EQ(PlatformLayer::GroupMask().load(), c.maskReplaced ? c.mask : kStartMask)
      << std::hex << PlatformLayer::GroupMask().load();
}

// The group lists name groups by number, so no case touches the process-wide group map.
const Case kCases[] = {
    {"OptionAndListRemoved",
     {"prog", "--profile", "1", "out.txt"},
     {"prog", "out.txt"},
     true,
     0x40000000u},
    {"OptionIgnoresCase", {"prog", "--PROFILE", "1+27"}, {"prog"}, true, 0x40000010u},
    {"MixedCase", {"prog", "--Profile", "0+31"}, {"prog"}, true, 0x80000001u},
    {"ValueStartingWithDashIsNoValue", {"prog", "--profile", "-v"}, {"prog", "-v"}, false, 0},
    {"DashValueExaminedOnItsOwn", {"prog", "--profile", "-v", "3"}, {"prog", "-v", "3"}, false, 0},
    {"OptionLast", {"prog", "--profile"}, {"prog"}, false, 0},
    {"LastUsableOptionWins",
     {"prog", "--profile", "0", "--profile", "2"},
     {"prog"},
     true,
     0x20000000u},
    {"UnusableOptionAfterUsableOne",
     {"prog", "--profile", "0", "--profile"},
     {"prog"},
     true,
     0x80000000u},
    {"OptionAsValueOfOption", {"prog", "--profile", "--profile", "1"}, {"prog"}, true, 0x40000000u},
    {"OnlyTheWholeArgumentCounts", {"prog", "--profile=1"}, {"prog", "--profile=1"}, false, 0},
    {"LongerOrShorterWords",
     {"prog", "--profiles", "1", "--profil", "2"},
     {"prog", "--profiles", "1", "--profil", "2"},
     false,
     0},
    {"ProgramAlone", {"prog"}, {"prog"}, false, 0},
    {"ProgramNameNeverExamined", {"--profile", "1"}, {"--profile", "1"}, false, 0},
    {"OptionAfterArgument", {"prog", "a", "--profile"}, {"prog", "a"}, false, 0},
    {"ArgumentsAroundKeepTheirOrder",
     {"prog", "x", "--profile", "45", "y", "z"},
     {"prog", "x", "y", "z"},
     true,
     0x08000000u},
    {"EmptyListClearsTheMask", {"prog", "--profile", ""}, {"prog"}, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.title);
                         });

using CommandLineEdgeTest = CommandLineTest;

TEST_F(CommandLineEdgeTest, CountZeroStaysZeroWithANewNullList) {
  Give({});
  PlatformLayer::ProcessCommandLine(argc_, argv_);
  EXPECT_EQ(argc_, 0);
  ASSERT_NE(argv_, oldList_.data());
  EXPECT_EQ(argv_[0], nullptr);
  EXPECT_EQ(PlatformLayer::GroupMask().load(), kStartMask);
}

// A list a program built itself may hold null entries within its count: they are kept, never
// read, and are no list for the option before them.
TEST_F(CommandLineEdgeTest, NullEntriesWithinTheCountAreKeptAndNeverRead) {
  char prog[] = "prog";
  char option[] = "--profile";
  char x[] = "x";
  char* list[] = {prog, nullptr, x, option, nullptr, nullptr};
  int argc = 5;
  char** argv = list;
  PlatformLayer::ProcessCommandLine(argc, argv);
  ASSERT_EQ(argc, 4);  // the option goes, with no list after it
  EXPECT_EQ(argv[0], prog);
  EXPECT_EQ(argv[1], nullptr);
  EXPECT_EQ(argv[2], x);
  EXPECT_EQ(argv[3], nullptr);
  EXPECT_EQ(argv[4], nullptr);
  EXPECT_EQ(PlatformLayer::GroupMask().load(), kStartMask);
  std::free(argv);
}

TEST_F(CommandLineEdgeTest, NamedGroupsGetTheirBitsFromTheMap) {
  givenTexts_ = {"prog", "--profile", "cmdline_net+2", "file"};
  Give(givenTexts_);
  PlatformLayer::ProcessCommandLine(argc_, argv_);
  ExpectKept({"prog", "file"});
  const auto found = PlatformLayer::GroupMap().find("cmdline_net");
  ASSERT_NE(found, PlatformLayer::GroupMap().end());
  EXPECT_EQ(PlatformLayer::GroupMask().load(), found->second | 0x20000000u);
}

}  // namespace
