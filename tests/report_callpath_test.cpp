// Tests kov-report's call-path views: --tree, --folded, --diff and the page's flame graphs,
// over hand-made call-path files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"
#include "report_runner.h"
#include "test_support.h"

namespace {

using kovtest::HeaderLines;
using kovtest::TimerLine;

// Opening an existing file this way empties it first, so a test can call this again to replace a
// file that SetUp wrote. Binary mode keeps each newline as one byte on every platform. A failed
// open isn't reported here; it would only show up later in what the tool prints.
void WriteBytes(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A call-path file from its node lines "ID PARENT CALLS INCL EXCL MIN MAX \"NAME TYPE\"".
std::string CallPaths(const std::vector<std::string>& nodes) {
  // The count comes from the vector, so it always agrees with the lines that follow. Two header
  // lines come first, which puts the node at index i on line i + 3 of the file. The tests of
  // refused files rely on that when they expect ":3:" or ":4:" in a message.
  std::string text = std::to_string(nodes.size()) +
                     " callpaths\n# Id Parent Calls Incl Excl MinIncl MaxIncl Name\n";
  for (const std::string& node : nodes) text += node + "\n";
  return text;
}

// A profile file from the name, calls, exclusive and inclusive time and type of each timer.
struct Flat {
  const char* name;
  // Exclusive time comes before inclusive here, the reverse of the node lines given to CallPaths,
  // where INCL precedes EXCL. Swapping them by mistake compiles without complaint.
  long calls;
  double exclusive;
  double inclusive;
  // Most timers in these tests have type C, so an initializer may stop after the inclusive time.
  // The tool joins name and type with a blank, as in "int foo(int, int) C".
  const char* type = "C";
};
std::string Profile(const std::vector<Flat>& timers) {
  std::string text = HeaderLines(static_cast<int>(timers.size()));
  for (const Flat& t : timers) {
    text += TimerLine(t.name, t.type, t.calls, 0, t.exclusive, t.inclusive, "KOV_USER");
  }
  return text + "0 aggregates\n";
}

using Result = kovtest::ToolResult;
const auto& RunTool = kovtest::RunReport;

// Two runs. Before: thread 0.0.0 ran main -> foo -> {bar, baz} and main -> baz; 0.0.1 ran
// ThreadProc, which called a timer with ';' in its name. After: main -> foo -> bar and
// main -> baz on rank 0, main -> foo -> bar on rank 1.
class CallPathViews : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture and runs this before each test, so a test may overwrite these
  // files without affecting the others. Keep the numbers consistent when changing them: a node's
  // inclusive time is its exclusive time plus its children's inclusive times. For main in the
  // first file, 1000 + 2000 + 1000 = 4000.
  void SetUp() override {
    WriteBytes(before_.File("callpath.0.0.0"),
               CallPaths({"0 -1 1 4000 1000 4000 4000 \"int main(int, char **) C\"",
                          "1 0 2 2000 500 800 1200 \"int foo(int, int) C\"",
                          "2 1 2 1200 1200 500 700 \"int bar(int, int, int) C\"",
                          "3 1 1 300 300 300 300 \"int baz(int, int, int) C\"",
                          "4 0 1 1000 1000 1000 1000 \"int baz(int, int, int) C\""}));
    // This thread has a root of its own, so the views can't assume that every tree starts at main.
    // The semicolon in the child's name is also the separator of folded stacks, which makes this
    // the node that shows how a clash is handled.
    WriteBytes(before_.File("callpath.0.0.1"),
               CallPaths({"0 -1 1 3000 2500 3000 3000 \"ThreadProc void (void*)\"",
                          "1 0 1 500 500 500 500 \"weird;name C\""}));
    // Entries for timers that a thread lists but never ran, with zero calls and times. The second
    // run lists ThreadProc this way and leaves weird;name out altogether, so the comparison meets
    // both kinds of absence and must show zeros for each.
    const std::vector<Flat> idle = {{"ThreadProc", 0, 0, 0, "void (void*)"},
                                    {"weird;name", 0, 0, 0}};
    // The profiles state the same run as the call paths, with each timer summed over its paths.
    // baz has 2 calls and 1300 here because it took 300 under foo and 1000 directly under main.
    WriteBytes(before_.File("profile.0.0.0"), Profile({{"int main(int, char **)", 1, 1000, 4000},
                                                       {"int foo(int, int)", 2, 500, 2000},
                                                       {"int bar(int, int, int)", 2, 1200, 1200},
                                                       {"int baz(int, int, int)", 2, 1300, 1300},
                                                       idle[0],
                                                       idle[1]}));
    WriteBytes(before_.File("profile.0.0.1"),
               Profile({{"int main(int, char **)", 0, 0, 0},
                        {"int foo(int, int)", 0, 0, 0},
                        {"int bar(int, int, int)", 0, 0, 0},
                        {"int baz(int, int, int)", 0, 0, 0},
                        {"ThreadProc", 1, 2500, 3000, "void (void*)"},
                        {"weird;name", 1, 500, 500}}));

    // Ids are local to a file: main -> baz is node 3 here but node 4 in the first run, where 3 is
    // main -> foo -> baz. A comparison that paired nodes by id instead of by the names along the
    // path would fail DiffByTimerAndByCallPath.
    WriteBytes(after_.File("callpath.0.0.0"),
               CallPaths({"0 -1 1 5000 1000 5000 5000 \"int main(int, char **) C\"",
                          "1 0 3 3500 500 900 1400 \"int foo(int, int) C\"",
                          "2 1 3 3000 3000 800 1200 \"int bar(int, int, int) C\"",
                          "3 0 1 500 500 500 500 \"int baz(int, int, int) C\""}));
    // Rank 1 never calls baz under any path, so in the merged tree baz counts one thread while the
    // other paths count two.
    WriteBytes(after_.File("callpath.1.0.0"),
               CallPaths({"0 -1 1 2000 1000 2000 2000 \"int main(int, char **) C\"",
                          "1 0 1 1000 200 1000 1000 \"int foo(int, int) C\"",
                          "2 1 2 800 800 300 500 \"int bar(int, int, int) C\""}));
    WriteBytes(after_.File("profile.0.0.0"), Profile({{"int main(int, char **)", 1, 1000, 5000},
                                                      {"int foo(int, int)", 3, 500, 3500},
                                                      {"int bar(int, int, int)", 3, 3000, 3000},
                                                      {"int baz(int, int, int)", 1, 500, 500},
                                                      idle[0]}));
    WriteBytes(after_.File("profile.1.0.0"), Profile({{"int main(int, char **)", 1, 1000, 2000},
                                                      {"int foo(int, int)", 1, 200, 1000},
                                                      {"int bar(int, int, int)", 2, 800, 800},
                                                      {"int baz(int, int, int)", 0, 0, 0},
                                                      idle[0]}));
  }

  kovtest::TempDir before_;
  kovtest::TempDir after_;
};

// Each line carries exclusive time, not inclusive, because readers of folded stacks add up the
// weights below a frame themselves. The five lines of thread 0.0.0 give 1000 + 500 + 1200 + 300 +
// 1000 = 4000, the inclusive time of main. The thread is the outermost frame, and the semicolon in
// weird;name becomes a comma so that it doesn't split the frame in two.
TEST_F(CallPathViews, FoldedStacksOfEachThread) {
  const Result result = RunTool({"--folded", before_.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(
      result.out,
      "thread 0.0.0;int main(int, char **) C 1000\n"
      "thread 0.0.0;int main(int, char **) C;int foo(int, int) C 500\n"
      "thread 0.0.0;int main(int, char **) C;int foo(int, int) C;int bar(int, int, int) C 1200\n"
      "thread 0.0.0;int main(int, char **) C;int foo(int, int) C;int baz(int, int, int) C 300\n"
      "thread 0.0.0;int main(int, char **) C;int baz(int, int, int) C 1000\n"
      "thread 0.0.1;ThreadProc void (void*) 2500\n"
      "thread 0.0.1;ThreadProc void (void*);weird,name C 500\n");
}

// Merging drops the thread frame and adds the exclusive times of equal paths: main 1000 + 1000,
// foo 500 + 200, bar 3000 + 800. baz keeps the 500 of rank 0, the only thread that has that path.
TEST_F(CallPathViews, FoldedStacksMergedOverThreadsAndRanks) {
  const Result result = RunTool({"--folded", "--merge", after_.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "int main(int, char **) C 2000\n"
            "int main(int, char **) C;int foo(int, int) C 700\n"
            "int main(int, char **) C;int foo(int, int) C;int bar(int, int, int) C 3800\n"
            "int main(int, char **) C;int baz(int, int, int) C 500\n");
}

TEST_F(CallPathViews, FoldedWeightsAreWholeMicroseconds) {
  kovtest::TempDir dir;
  // One node for each rounding case: 2.5 goes up to 3 (rounding to even would give 2), 1.49 goes
  // down to 1, and a negative or NAN time is written as 0. The infinite inclusive time of the root
  // doesn't matter, since only exclusive times are written.
  WriteBytes(dir.File("callpath.0.0.0"),
             CallPaths({"0 -1 1 INF 2.5 1 1 \"a C\"", "1 0 1 1 1.49 1 1 \"b C\"",
                        "2 0 1 1 -3 1 1 \"c C\"", "3 0 1 1 NAN 1 1 \"d C\""}));
  const Result result = RunTool({"--folded", "--merge", dir.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "a C 3\na C;b C 1\na C;c C 0\na C;d C 0\n");
}

// Siblings are ordered by inclusive time: foo (2.000 ms) precedes the baz beside it (1.000 ms)
// although foo's exclusive time is the smaller. The percentage is inclusive time over the thread's
// total, so the 300 us of baz under foo are 300 / 4000 = 7.5%. Totals are in ms, but the least and
// greatest time per call stay in us.
TEST_F(CallPathViews, TreeOfEachThreadLargestFirst) {
  const Result result = RunTool({"--tree", "--thread", "0.0.0", before_.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out,
      before_.File("callpath.0.0.0") +
          "  (node 0, context 0, thread 0): 5 call paths, 4.000 ms in all\n"
          "  %thread  incl ms  excl ms  calls  min us/call  max us/call  call path\n"
          "    100.0    4.000    1.000      1     4000.000     4000.000  int main(int, char **) C\n"
          "     50.0    2.000    0.500      2      800.000     1200.000    int foo(int, int) C\n"
          "     30.0    1.200    1.200      2      500.000      700.000      int bar(int, int, "
          "int) C\n"
          "      7.5    0.300    0.300      1      300.000      300.000      int baz(int, int, "
          "int) C\n"
          "     25.0    1.000    1.000      1     1000.000     1000.000    int baz(int, int, int) "
          "C\n");
}

struct PruneCase {
  std::vector<std::string> options;
  std::string shown;               // the title's end
  std::vector<std::string> names;  // the call-path column, top to bottom
};

// CallPathViews already derives from ::testing::Test, so only the parameter interface is added.
// Using TestWithParam as the second base would bring in Test twice.
class TreePruning : public CallPathViews, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(TreePruning, LeavesOutTheSmallCalls) {
  std::vector<std::string> args = {"--tree", "--thread", "0.0.0"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  args.push_back(before_.path());
  const Result result = RunTool(args);
  // A fatal check, because the parsing below makes sense only if the tool printed a tree.
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_NE(line.find(GetParam().shown), std::string::npos) << line;
  std::getline(lines, line);  // column names: the last one starts where every name starts
  // Cutting each row at this column drops the figures but keeps the indentation of the name, so
  // the expected lists also check the depth of each path. A row that ended before the column would
  // make substr throw.
  const std::size_t nameAt = line.find("call path");
  std::vector<std::string> names;
  while (std::getline(lines, line)) names.push_back(line.substr(nameAt));
  EXPECT_EQ(names, GetParam().names) << result.out;
}

// Times in thread 0.0.0 are 50% for foo, 30% for bar, 7.5% for baz under foo and 25% for baz under
// main. With --top 1 each parent keeps its largest child; with a share of 10 only the 7.5% goes;
// with 40 both children of foo go, hence "(2 more)". A "(n more)" line stands at the depth of the
// calls it replaces and isn't counted in "shown". No parent has more than two children, so --top 5
// removes nothing in the last case.
INSTANTIATE_TEST_SUITE_P(
    TopAndShare, TreePruning,
    ::testing::Values(PruneCase{{"--top", "1"},
                                "4.000 ms in all, 3 shown",
                                {"int main(int, char **) C", "  int foo(int, int) C",
                                 "    int bar(int, int, int) C", "    (1 more)", "  (1 more)"}},
                      PruneCase{{"--min-share", "10"},
                                "4.000 ms in all, 4 shown",
                                {"int main(int, char **) C", "  int foo(int, int) C",
                                 "    int bar(int, int, int) C", "    (1 more)",
                                 "  int baz(int, int, int) C"}},
                      PruneCase{{"--min-share=40", "--top", "5"},
                                "4.000 ms in all, 2 shown",
                                {"int main(int, char **) C", "  int foo(int, int) C",
                                 "    (2 more)", "  (1 more)"}}));

// The parametrized test above cuts off the figures, so they are checked here. The two lines stand
// for baz under foo (300 us, 7.5%) and baz under main (1000 us, 25%). Starting each search text
// with a newline pins the whole row, including the blank columns between the time and the name.
TEST_F(CallPathViews, PrunedLinesCarryTheTimeLeftOut) {
  const Result result = RunTool({"--tree", "--top", "1", "--thread", "0.0.0", before_.path()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(
                "\n      7.5    0.300                                                (1 more)\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(
                "\n     25.0    1.000                                              (1 more)\n"),
            std::string::npos)
      << result.out;
}

// Calls and times are added, while the per-call limits are the least minimum and the greatest
// maximum over the threads. For foo that is 3 + 1 = 4 calls, 3500 + 1000 = 4.500 ms, and a range
// of 900 to 1400 us. Percentages refer to the sum of both roots, 5000 + 2000, so foo has 4.5 / 7 =
// 64.3%.
TEST_F(CallPathViews, TreeMergedOverThreadsAndRanks) {
  const Result result = RunTool({"--tree", "--merge", after_.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "merged call paths: 2 threads on 2 nodes: 4 call paths, 7.000 ms in all\n"
            "  %thread  incl ms  excl ms  calls  min us/call  max us/call  threads  call path\n"
            "    100.0    7.000    2.000      2     2000.000     5000.000        2  int main(int, "
            "char **) C\n"
            "     64.3    4.500    0.700      4      900.000     1400.000        2    int foo(int, "
            "int) C\n"
            "     54.3    3.800    3.800      5      300.000     1200.000        2      int "
            "bar(int, int, int) C\n"
            "      7.1    0.500    0.500      1      500.000      500.000        1    int baz(int, "
            "int, int) C\n");
}

TEST_F(CallPathViews, BadCallPathFileIsRefusedWithItsLineAndTheOthersStillShown) {
  WriteBytes(before_.File("callpath.0.0.1"),
             CallPaths({"0 -1 1 3000 2500 3000 3000 \"ThreadProc void (void*)\"",
                        "1 3 1 500 500 500 500 \"weird;name C\""}));
  for (const char* view : {"--tree", "--folded"}) {
    const Result result = RunTool({view, before_.path()});
    // Status 1 means that output was produced but a file was refused; the tests that expect 2 are
    // those where there was nothing to show or the options were wrong.
    EXPECT_EQ(result.status, 1) << view;
    EXPECT_EQ(result.err, before_.File("callpath.0.0.1") +
                              ":4: parent 3 of node 1 is neither -1 nor an earlier node\n")
        << view;
    EXPECT_NE(result.out.find("int main(int, char **) C"), std::string::npos) << view;
    // The refused file is left out as a whole: its first node is valid, yet ThreadProc must not
    // appear.
    EXPECT_EQ(result.out.find("ThreadProc"), std::string::npos) << view;
  }
}

TEST_F(CallPathViews, PathsWithoutCallPathFiles) {
  kovtest::TempDir empty;
  WriteBytes(empty.File("profile.0.0.0"), Profile({{"main", 1, 1, 1}}));
  const Result directory = RunTool({"--tree", empty.path()});
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err,
            empty.path() + ": no call-path files in this directory (run with KOV_CALLPATH=1)\n");
  // Given a profile file by name, the tool looks for the call-path file with the same node,
  // context and thread numbers in the same directory, and the message names the path it tried.
  const Result file = RunTool({"--tree", empty.File("profile.0.0.0")});
  EXPECT_EQ(file.status, 2);
  EXPECT_EQ(file.err, empty.File("profile.0.0.0") + ": no call-path file beside it (" +
                          empty.File("callpath.0.0.0") + ")\n");
  // A profile file given by name brings its call-path file along.
  const Result beside = RunTool({"--folded", before_.File("profile.0.0.1")});
  EXPECT_EQ(beside.status, 0) << beside.err;
  // Only the first line is compared. If the whole directory had been read, it would belong to
  // thread 0.0.0, as in FoldedStacksOfEachThread.
  EXPECT_EQ(beside.out.substr(0, beside.out.find('\n')),
            "thread 0.0.1;ThreadProc void (void*) 2500");
}

// The directory holds both kinds of file. The empty error output shows that the call-path files
// aren't taken for malformed profiles.
TEST_F(CallPathViews, TablesPassOverCallPathFiles) {
  const Result result = RunTool({before_.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.find("callpath."), std::string::npos);
}

TEST_F(CallPathViews, DiffByTimerAndByCallPath) {
  const Result result = RunTool({"--diff", before_.path(), after_.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out,
      "before: " + before_.path() + " (2 threads), after: " + after_.path() +
          " (2 threads)\n"
          "by timer, merged over threads: 6 timers; times in ms, the largest change in exclusive "
          "time first\n"
          "  excl before  excl after  excl change  excl ratio  incl before  incl after  incl "
          "change  incl ratio  calls before  calls after  calls change  name\n"
          "        1.200       3.800       +2.600       3.167        1.200       3.800       "
          "+2.600       3.167             2            5            +3  int bar(int, int, int) C\n"
          "        2.500       0.000       -2.500       0.000        3.000       0.000       "
          "-3.000       0.000             1            0            -1  ThreadProc void (void*)\n"
          "        1.000       2.000       +1.000       2.000        4.000       7.000       "
          "+3.000       1.750             1            2            +1  int main(int, char **) C\n"
          "        1.300       0.500       -0.800       0.385        1.300       0.500       "
          "-0.800       0.385             2            1            -1  int baz(int, int, int) C\n"
          "        0.500       0.000       -0.500       0.000        0.500       0.000       "
          "-0.500       0.000             1            0            -1  weird;name C\n"
          "        0.500       0.700       +0.200       1.400        2.000       4.500       "
          "+2.500       2.250             2            4            +2  int foo(int, int) C\n"
          "\n"
          "by call path, merged over threads: 7 call paths; times in ms, the largest change in "
          "exclusive time first\n"
          "  excl before  excl after  excl change  excl ratio  incl before  incl after  incl "
          "change  incl ratio  calls before  calls after  calls change  call path\n"
          "        1.200       3.800       +2.600       3.167        1.200       3.800       "
          "+2.600       3.167             2            5            +3  int main(int, char **) "
          "C;int foo(int, int) C;int bar(int, int, int) C\n"
          "        2.500       0.000       -2.500       0.000        3.000       0.000       "
          "-3.000       0.000             1            0            -1  ThreadProc void (void*)\n"
          "        1.000       2.000       +1.000       2.000        4.000       7.000       "
          "+3.000       1.750             1            2            +1  int main(int, char **) C\n"
          "        0.500       0.000       -0.500       0.000        0.500       0.000       "
          "-0.500       0.000             1            0            -1  ThreadProc void "
          "(void*);weird,name C\n"
          "        1.000       0.500       -0.500       0.500        1.000       0.500       "
          "-0.500       0.500             1            1            +0  int main(int, char **) "
          "C;int baz(int, int, int) C\n"
          "        0.300       0.000       -0.300       0.000        0.300       0.000       "
          "-0.300       0.000             1            0            -1  int main(int, char **) "
          "C;int foo(int, int) C;int baz(int, int, int) C\n"
          "        0.500       0.700       +0.200       1.400        2.000       4.500       "
          "+2.500       2.250             2            4            +2  int main(int, char **) "
          "C;int foo(int, int) C\n");
}

TEST_F(CallPathViews, DiffAsCsvAndJson) {
  // Both views share one table, told apart by the first column, and --top 1 applies to each view
  // separately, which gives two rows. Times are in us, unlike the ms of the text form, and ratios
  // have full precision.
  const Result csv = RunTool({"--diff", "--csv", "--top", "1", before_.path(), after_.path()});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "view,name,exclusive_before_us,exclusive_after_us,exclusive_change_us,exclusive_ratio,"
            "inclusive_before_us,inclusive_after_us,inclusive_change_us,inclusive_ratio,"
            "calls_before,calls_after,calls_change\n"
            "timer,\"int bar(int, int, int) C\",1200,3800,2600,3.1666666666666665,1200,3800,2600,"
            "3.1666666666666665,2,5,3\n"
            "callpath,\"int main(int, char **) C;int foo(int, int) C;int bar(int, int, int) C\","
            "1200,3800,2600,3.1666666666666665,1200,3800,2600,3.1666666666666665,2,5,3\n");

  // The runs are swapped, so the changes turn negative and the ratio becomes 1200 / 3800. A path
  // is an array of names here, so it needs no separator.
  const Result json = RunTool({"--diff", "--json", "--top", "1", after_.path(), before_.path()});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n  \"before\": \"" + after_.path() + "\",\n  \"after\": \"" + before_.path() +
                "\",\n  \"timers\": [\n    {\"name\": \"int bar(int, int, int) C\", "
                "\"exclusive_before_us\": 3800, \"exclusive_after_us\": 1200, "
                "\"exclusive_change_us\": -2600, \"exclusive_ratio\": 0.3157894736842105, "
                "\"inclusive_before_us\": 3800, \"inclusive_after_us\": 1200, "
                "\"inclusive_change_us\": -2600, \"inclusive_ratio\": 0.3157894736842105, "
                "\"calls_before\": 5, \"calls_after\": 2, \"calls_change\": -3}\n  ],\n"
                "  \"callpaths\": [\n    {\"path\": [\"int main(int, char **) C\", \"int foo(int, "
                "int) C\", \"int bar(int, int, int) C\"], "
                "\"exclusive_before_us\": 3800, \"exclusive_after_us\": 1200, "
                "\"exclusive_change_us\": -2600, \"exclusive_ratio\": 0.3157894736842105, "
                "\"inclusive_before_us\": 3800, \"inclusive_after_us\": 1200, "
                "\"inclusive_change_us\": -2600, \"inclusive_ratio\": 0.3157894736842105, "
                "\"calls_before\": 5, \"calls_after\": 2, \"calls_change\": -3}\n  ]\n}\n");
  // A timer new in the second run has no ratio.
  const Result reversed = RunTool({"--diff", "--json", after_.path(), before_.path()});
  // ThreadProc has zero time in the run now given first, and a ratio would divide by that zero, so
  // the field is null.
  EXPECT_NE(reversed.out.find("{\"name\": \"ThreadProc void (void*)\", \"exclusive_before_us\": 0, "
                              "\"exclusive_after_us\": 2500, \"exclusive_change_us\": 2500, "
                              "\"exclusive_ratio\": null,"),
            std::string::npos)
      << reversed.out;
  // One thread on both sides: after_ has no thread 0.0.1.
  const Result oneThread = RunTool({"--diff", "--thread", "0.0.1", before_.path(), after_.path()});
  EXPECT_EQ(oneThread.status, 2);
  EXPECT_EQ(oneThread.err, after_.path() + ": nothing to compare on the thread asked for\n");
}

TEST_F(CallPathViews, DiffWithoutCallPathsOnOneSide) {
  kovtest::TempDir flat;
  WriteBytes(flat.File("profile.0.0.0"), Profile({{"int main(int, char **)", 1, 500, 500}}));
  // The second directory has profiles only. The comparison by timer must still be made and the run
  // must still succeed, with a line in place of the second table. The one row left by --top 1 is
  // ThreadProc, which falls from 2.500 to 0.000.
  const Result result = RunTool({"--diff", "--top", "1", before_.path(), flat.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(
      result.out.find("\nno comparison by call path: " + flat.path() + " has no call-path files\n"),
      std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("-2.500       0.000"), std::string::npos) << result.out;
  const Result json = RunTool({"--diff", "--json", before_.path(), flat.path()});
  // The key stays in place with null, so a reader can tell "not compared" from an empty list of
  // paths.
  EXPECT_NE(json.out.find("\"callpaths\": null\n}"), std::string::npos) << json.out;
}

TEST_F(CallPathViews, PageHasFlameGraphsOnlyWithCallPaths) {
  const Result with = RunTool({"--html", "-", before_.path()});
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_NE(with.out.find("<h2>Call paths: flame graphs</h2>"), std::string::npos);
  EXPECT_NE(with.out.find("<section class=\"flame-merged\">"), std::string::npos);
  EXPECT_EQ(with.out.find("<script"), std::string::npos);

  kovtest::TempDir flat;
  WriteBytes(flat.File("profile.0.0.0"), Profile({{"main", 1, 500, 500}}));
  const Result without = RunTool({"--html", "-", flat.path()});
  // Searching for the bare word also covers style rules and class names, so a page without call
  // paths must carry no trace of the graphs.
  EXPECT_EQ(without.out.find("flame"), std::string::npos);

  // Adds a call-path file to the same directory whose only node has a name but no type after a
  // blank. The page must still be written, with the reason in it; quotes in that message appear as
  // HTML entities.
  WriteBytes(flat.File("callpath.0.0.0"), CallPaths({"0 -1 1 5 5 5 5 \"main\""}));
  const Result broken = RunTool({"--html", "-", flat.path()});
  EXPECT_NE(broken.out.find(
                "<p class=\"unread\">" + flat.File("callpath.0.0.0") +
                ":3: the timer&#39;s name and type are not separated by a blank: &quot;main&quot;"
                " (left out)</p>"),
            std::string::npos)
      << broken.out;
}

struct UsageCase {
  std::vector<std::string> args;
  // The message without the "kov-report: " prefix, which the test adds.
  std::string problem;
};

class CallPathUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CallPathUsage, RefusesOptionsThatDoNotGoTogether) {
  const Result result = RunTool(GetParam().args);
  EXPECT_EQ(result.status, 2);
  // Only the first line of the error output is compared, so text after it may change freely.
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')), "kov-report: " + GetParam().problem);
}

// The file names a, b and p.html need not exist, since each command line is refused for its
// options alone. The two bad shares differ in kind: 101 is a number out of range, while "5%" has
// text after the number.
INSTANTIATE_TEST_SUITE_P(
    Options, CallPathUsage,
    ::testing::Values(
        UsageCase{{"--tree", "--folded"}, "--tree, --folded and --diff exclude each other"},
        UsageCase{{"--tree", "--html", "p.html"},
                  "--html goes with the tables, not with --tree, --folded or --diff"},
        UsageCase{{"--folded", "--json"},
                  "--csv and --json go with the tables and --diff, not with --tree or --folded"},
        UsageCase{{"--folded", "--top", "3"},
                  "--folded writes every call path; --top does not apply to it"},
        UsageCase{{"--min-share", "5"}, "--min-share goes with --tree"},
        UsageCase{{"--tree", "--min-share", "101"},
                  "--min-share takes a percentage from 0 to 100, not \"101\""},
        UsageCase{{"--tree", "--min-share", "5%"},
                  "--min-share takes a percentage from 0 to 100, not \"5%\""},
        UsageCase{{"--diff", "a"}, "--diff takes two directories or files, BEFORE and AFTER"},
        UsageCase{{"--diff", "--merge", "a", "b"},
                  "--diff compares the runs merged over their threads; --merge does not apply"}));

}  // namespace
