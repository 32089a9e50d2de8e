// Tests the call-path file format: the writer's text, the reader's nodes, the faults it refuses.
#include "format/callpath_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using kov::format::CallPathNode;
using kov::format::CallPathReader;

// The writer spells this value INF, as node 1 in kSampleText shows.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each node carries values that are easy to lose on the way to text and back. Parents come before
// their children and ids count up from 0, since the reader refuses other orders.
std::vector<CallPathNode> SampleNodes() {
  std::vector<CallPathNode> nodes(4);
  nodes[0] = {0, -1, 1, 3000.5, 1000.25, 3000.5, 3000.5, "int main(int, char **)", "C"};
  // The call count is above 4294967295, so it fails if a step cuts it to 32 bits. The quotes in
  // the name are written as they are, without an escape.
  nodes[1] = {1, 0, 12345678901LL, 1E-05, -0.0, 0.1, kInf, "say \"hi\"", "void (void*)"};
  // The newline and the carriage return each become a blank in the file, so a name cannot break
  // its line. The empty type still gets its separating blank, which is why the text ends in two
  // blanks.
  nodes[2] = {2, 1, 2, std::nan(""), 1.5, 0, 2, "line\nbreak\r", ""};
  // The sixteen digits in kSampleText round this value up, past the largest double (about
  // 1.7976931348623157E+308). ReadsBackWhatWasWritten still expects the exact maximum back, so the
  // reader must not turn it into infinity.
  nodes[3] = {3, -1, 0, std::numeric_limits<double>::max(), 0, 0, 0, "second root", " "};
  return nodes;
}

const char* const kSampleText =
    "4 callpaths\n"
    "# Id Parent Calls Incl Excl MinIncl MaxIncl Name\n"
    "0 -1 1 3000.5 1000.25 3000.5 3000.5 \"int main(int, char **) C\"\n"
    "1 0 12345678901 1E-05 -0 0.1 INF \"say \"hi\" void (void*)\"\n"
    "2 1 2 NAN 1.5 0 2 \"line break  \"\n"
    "3 -1 0 1.797693134862316E+308 0 0 0 \"second root  \"\n";

// Binary mode keeps each line end a single "\n" on every platform, so the result can be compared
// byte for byte. The stream is closed before the file is read, because buffered text may reach the
// file only then.
std::string WrittenToFile(const std::vector<CallPathNode>& nodes, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  EXPECT_TRUE(kov::format::WriteCallPaths(file, nodes.data(), static_cast<int>(nodes.size())));
  std::fclose(file);
  return kovtest::ReadFile(path);
}

// Returns void because ASSERT_NE leaves the function with a plain return. A failure there ends
// this helper only, and the calling test goes on.
void WriteBytes(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // The length comes from size(), so a NUL byte inside the text is written like any other.
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// Reads text through the stream reader: the nodes it gave (name and type joined) and the fault.
struct ReadResult {
  std::vector<CallPathNode> nodes;
  // Copied into strings while the node is current. The tests compare these and not the name and
  // type in nodes, so they don't depend on how long a node's text stays valid.
  std::vector<std::string> labels;
  bool failed = false;
  int line = 0;
  std::string error;
};

ReadResult ReadText(const std::string& text) {
  kovtest::TempDir dir;
  const std::string path = dir.File("callpath.0.0.0");
  WriteBytes(path, text);
  ReadResult result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  CallPathReader reader(file);
  CallPathNode node;
  // Next gives false both at the proper end and at a fault, so failed() has to be asked after the
  // loop to tell them apart.
  while (reader.Next(&node)) {
    result.nodes.push_back(node);
    result.labels.push_back(std::string(node.name) + "|" + std::string(node.type));
  }
  result.failed = reader.failed();
  result.line = reader.errorLine();
  result.error = reader.error();
  std::fclose(file);
  return result;
}

TEST(CallPathWriter, WritesTheFormatToAStreamAndToAString) {
  kovtest::TempDir dir;
  const std::vector<CallPathNode> nodes = SampleNodes();
  EXPECT_EQ(WrittenToFile(nodes, dir.File("callpath.0.0.0")), kSampleText);

  // The text already in the string shows that the append functions add to it and don't clear it.
  std::string text = "kept ";
  kov::format::AppendCallPathHeader(&text, static_cast<int>(nodes.size()));
  for (const CallPathNode& node : nodes) kov::format::AppendCallPathNode(&text, node);
  EXPECT_EQ(text, std::string("kept ") + kSampleText);
}

TEST(CallPathWriter, ReportsAFailedWrite) {
  // A stream opened for reading takes no writes.
  kovtest::TempDir dir;
  const std::string path = dir.File("callpath.0.0.0");
  // Opening with "rb" needs a file that exists, so an empty one is made first.
  WriteBytes(path, "");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  const std::vector<CallPathNode> nodes = SampleNodes();
  EXPECT_FALSE(kov::format::WriteCallPaths(file, nodes.data(), 1));
  std::fclose(file);
}

TEST(CallPathReader, ReadsBackWhatWasWritten) {
  const ReadResult read = ReadText(kSampleText);
  // These two checks stop the test early, since the loop below indexes four nodes.
  ASSERT_FALSE(read.failed) << read.line << ": " << read.error;
  ASSERT_EQ(read.nodes.size(), 4u);
  const std::vector<CallPathNode> written = SampleNodes();
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.nodes[i].id, written[i].id);
    EXPECT_EQ(read.nodes[i].parent, written[i].parent);
    EXPECT_EQ(read.nodes[i].calls, written[i].calls);
    for (auto member : {&CallPathNode::inclusive, &CallPathNode::exclusive,
                        &CallPathNode::minInclusive, &CallPathNode::maxInclusive}) {
      const double a = read.nodes[i].*member;
      const double b = written[i].*member;
      // A NaN is unequal even to itself, so it needs its own test. The signs are compared as well
      // because -0.0 == 0.0 holds, and node 1 would otherwise pass with its minus sign lost.
      EXPECT_TRUE((std::isnan(a) && std::isnan(b)) ||
                  (a == b && std::signbit(a) == std::signbit(b)))
          << a << " " << b;
    }
  }
  // Where name and type meet is a rule (see SplitTimerText); the text is always the same.
  EXPECT_EQ(read.labels,
            (std::vector<std::string>{"int main(int, char **)|C", "say|\"hi\" void (void*)",
                                      "line break| ", "second root| "}));
}

TEST(CallPathReader, TakesCrLfLineEndsAndAnEmptyTree) {
  const ReadResult crlf = ReadText(
      "1 callpaths\r\n# Id Parent Calls Incl Excl MinIncl MaxIncl Name\r\n"
      "0 -1 3 9 9 1 5 \"work int (int)\"\r\n");
  ASSERT_FALSE(crlf.failed) << crlf.error;
  // A carriage return left on the line would stand after the closing quote, where the reader
  // accepts no further text.
  EXPECT_EQ(crlf.labels, std::vector<std::string>{"work|int (int)"});
  EXPECT_EQ(crlf.nodes[0].maxInclusive, 5.0);

  const ReadResult empty =
      ReadText("0 callpaths\n# Id Parent Calls Incl Excl MinIncl MaxIncl Name\n");
  // A count of 0 is valid as long as both header lines are there; a file without a single byte is
  // refused, as the "empty" case below shows.
  EXPECT_FALSE(empty.failed) << empty.error;
  EXPECT_TRUE(empty.nodes.empty());
}

TEST(CallPathReader, ReadsLinesLongerThanItsBuffer) {
  const std::string name(200000, 'x');
  const ReadResult read = ReadText(
      "1 callpaths\n# Id Parent Calls Incl Excl MinIncl MaxIncl Name\n"
      "0 -1 1 2 2 2 2 \"" +
      name + " C\"\n");
  ASSERT_FALSE(read.failed) << read.error;
  EXPECT_EQ(read.labels, std::vector<std::string>{name + "|C"});
}

struct BadCase {
  // Also becomes the test's name, so it must stay unique once other characters have turned into
  // underscores.
  const char* what;
  std::string text;
  int line;
  const char* message;  // a part of the message
};

const std::string kHead = "3 callpaths\n# Id Parent Calls Incl Excl MinIncl MaxIncl Name\n";
const std::string kRoot = "0 -1 1 10 5 10 10 \"main C\"\n";
// An array and not a pointer, so that sizeof counts past the embedded NUL. The case that uses it
// takes off 1 for the terminator.
const char kNulLine[] = "1 0 1 1 1 1 1 \"f\0 C\"\n";

class CallPathRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(CallPathRefusal, StopsAtTheFirstBadLine) {
  const ReadResult read = ReadText(GetParam().text);
  EXPECT_TRUE(read.failed);
  EXPECT_EQ(read.line, GetParam().line) << read.error;
  EXPECT_NE(read.error.find(GetParam().message), std::string::npos) << read.error;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CallPathRefusal,
    ::testing::Values(
        BadCase{"empty", "", 1, "file is empty"},
        BadCase{"header word", "3 call paths\n", 1, "expected \"N callpaths\""},
        BadCase{"negative count", "-1 callpaths\n", 1, "not a count"},
        BadCase{"leading zero", "03 callpaths\n", 1, "not a count"},
        BadCase{"no column line", "3 callpaths\n", 2, "file ends before the column line"},
        BadCase{"column line", "3 callpaths\n# Id Parent Calls\n", 2, "expected the column line"},
        BadCase{"id out of order", kHead + kRoot + "2 0 1 1 1 1 1 \"f C\"\n", 4,
                "node id 2 where 1 comes next"},
        BadCase{"parent after child", kHead + kRoot + "1 1 1 1 1 1 1 \"f C\"\n", 4,
                "parent 1 of node 1"},
        BadCase{"parent below -1", kHead + kRoot + "1 -2 1 1 1 1 1 \"f C\"\n", 4, "parent -2"},
        BadCase{"negative calls", kHead + kRoot + "1 0 -1 1 1 1 1 \"f C\"\n", 4,
                "call count is negative"},
        BadCase{"calls as a number", kHead + kRoot + "1 0 1.0 1 1 1 1 \"f C\"\n", 4,
                "call count is not an integer"},
        BadCase{"lower-case exponent", kHead + kRoot + "1 0 1 1e+05 1 1 1 \"f C\"\n", 4,
                "inclusive time is not a number"},
        BadCase{"short exponent", kHead + kRoot + "1 0 1 1 1E+5 1 1 \"f C\"\n", 4,
                "exclusive time is not a number"},
        BadCase{"bad minimum", kHead + kRoot + "1 0 1 1 1 inf 1 \"f C\"\n", 4,
                "minimum inclusive time is not a number"},
        BadCase{"bad maximum", kHead + kRoot + "1 0 1 1 1 1 . \"f C\"\n", 4,
                "maximum inclusive time is not a number"},
        BadCase{"two blanks", kHead + kRoot + "1 0 1  1 1 1 1 \"f C\"\n", 4,
                "inclusive time is not a number"},
        BadCase{"too few numbers", kHead + kRoot + "1 0 1 1 1 1 \"f C\"\n", 4,
                "maximum inclusive time is not a number"},
        BadCase{"no quotes", kHead + kRoot + "1 0 1 1 1 1 1 f C\n", 4, "in double quotes"},
        BadCase{"text after the quote", kHead + kRoot + "1 0 1 1 1 1 1 \"f C\" x\n", 4,
                "in double quotes"},
        BadCase{"no type", kHead + kRoot + "1 0 1 1 1 1 1 \"f\"\n", 4, "not separated by a blank"},
        BadCase{"NUL byte", kHead + kRoot + std::string(kNulLine, sizeof kNulLine - 1), 4,
                "NUL byte"},
        BadCase{"more nodes",
                "1 callpaths\n# Id Parent Calls Incl Excl MinIncl MaxIncl Name\n" + kRoot +
                    "1 0 1 1 1 1 1 \"f C\"\n",
                4, "announces 1 node lines, the file has more"},
        BadCase{"fewer nodes", kHead + kRoot, 4, "file ends before node line 2 of 3"},
        BadCase{"cut short", kHead + kRoot + "1 0 1 1 1 1 1 \"f C\"", 4, "no line end"}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      // GoogleTest takes only letters, digits and underscores here, so "header word" becomes
      // "header_word". The cast is needed because isalnum is undefined for negative char values.
      std::string name;
      for (const char* c = info.param.what; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

// Nodes 0 and 1 are handed out before node 2 fails for its parent 7, which no earlier line
// defined. A caller may therefore hold part of a tree when failed() is true.
TEST(CallPathReader, GivesTheNodesBeforeTheBadLine) {
  const ReadResult read =
      ReadText(kHead + kRoot + "1 0 1 1 1 1 1 \"f C\"\n2 7 1 1 1 1 1 \"g C\"\n");
  EXPECT_TRUE(read.failed);
  EXPECT_EQ(read.line, 5);
  EXPECT_EQ(read.nodes.size(), 2u);
}

struct SplitCase {
  const char* text;
  const char* name;
  const char* type;
};

TEST(SplitTimerText, FindsTheBlankBetweenNameAndType) {
  // A parameter list keeps its blanks in the name, so "int main(int, char **) C" splits after the
  // parenthesis. Without a blank after a closing parenthesis the first blank counts, as in
  // "ThreadProc void (void*)" and in the text whose parenthesis never closes.
  const SplitCase cases[] = {
      {"main C", "main", "C"},
      {"int main(int, char **) C", "int main(int, char **)", "C"},
      {"ThreadProc void (void*)", "ThreadProc", "void (void*)"},
      {"int f(g(1), 2) const char*", "int f(g(1), 2)", "const char*"},
      {"bare  ", "bare", " "},
      {"bare ", "bare", ""},
      {"open(paren never closed", "open(paren", "never closed"},
  };
  for (const SplitCase& c : cases) {
    std::string_view name, type;
    kov::format::SplitTimerText(c.text, &name, &type);
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
    // Exactly one blank is dropped by the split, so joining the parts with one blank must give the
    // text back.
    EXPECT_EQ(std::string(name) + " " + std::string(type), c.text);
  }
}

}  // namespace
