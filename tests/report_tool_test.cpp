// Tests kov-report as a whole: every output mode, the options and the exit status.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"
#include "report_runner.h"
#include "test_support.h"

namespace {

using kovtest::EventLine;
using kovtest::HeaderLines;
using kovtest::TimerLine;

// Runs the report tool on small profile files written to a temporary directory and compares its
// exit status, standard output and standard error with the expected text. ReportTool supplies
// three files whose times are in microseconds while the tables print milliseconds, so the expected
// figures can be worked out by hand from SetUp. Cases that need odd names, huge counts or broken
// lines write files of their own through WriteBytes, and must do so before RunTool is called. The
// parameterised suites put lists of options through one test body.
const std::string kAggregates = "0 aggregates\n";

// Binary mode keeps newlines and bytes such as 0xFF exactly as given on any platform. The stream
// closes when it goes out of scope, so the text has left its buffer before the caller starts the
// tool.
void WriteBytes(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

using Result = kovtest::ToolResult;
const auto& RunTool = kovtest::RunReport;

// Three threads on two nodes. Thread 0.0.0 ran main (which called work twice) and holds an
// event; 0.0.1 ran only work; 1.0.0 ran both. No thread ran idle.
class ReportTool : public ::testing::Test {
 protected:
  // The inclusive time of main is its own time plus that of work(int): 1000 + 3000 = 4000 here and
  // 250 + 1500 = 1750 in profile.1.0.0. The cases below state totals derived from these numbers,
  // so a change here must be carried into them. The event has a whole standard deviation: 116 / 4
  // - 5 * 5 = 4, whose root is 2.
  void SetUp() override {
    WriteBytes(dir_.File("profile.0.0.0"),
               HeaderLines(3) + TimerLine("main", " ", 1, 2, 1000, 4000, "KOV_DEFAULT") +
                   TimerLine("work(int)", " ", 2, 0, 3000, 3000, "KOV_USER") +
                   TimerLine("idle", " ", 0, 0, 0, 0, "KOV_USER") + kAggregates +
                   "1 userevents\n# eventname numevents max min mean sumsqr\n" +
                   EventLine("bytes", 4, 8, 2, 5, 116));
    // main is listed here with zero calls, so the threads that list a timer differ from those that
    // ran it. Merged figures for main must therefore cover two threads, not three.
    WriteBytes(dir_.File("profile.0.0.1"),
               HeaderLines(3) + TimerLine("main", " ", 0, 0, 0, 0, "KOV_DEFAULT") +
                   TimerLine("work(int)", " ", 1, 0, 500, 500, "KOV_USER") +
                   TimerLine("idle", " ", 0, 0, 0, 0, "KOV_USER") + kAggregates);
    // This file puts a second node into the merged title. It has no event section, so its table
    // ends with the timer rows, which OrdersTheRows relies on when it reads to the end of the
    // output.
    WriteBytes(dir_.File("profile.1.0.0"),
               HeaderLines(3) + TimerLine("main", " ", 1, 3, 250, 1750, "KOV_DEFAULT") +
                   TimerLine("work(int)", " ", 3, 0, 1500, 1500, "KOV_USER") +
                   TimerLine("idle", " ", 0, 0, 0, 0, "KOV_USER") + kAggregates);
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

  kovtest::TempDir dir_;
};

TEST_F(ReportTool, TablePerThreadSortedByExclusiveTime) {
  // The percentage is a share of the exclusive sum, 1000 + 3000 = 4000 us, so work(int) gets 3000
  // / 4000 = 75.0. The time per call is inclusive time over calls: 3000 / 2 = 1500 for work(int)
  // and 4000 / 1 = 4000 for main. idle is counted in the title but gets no row.
  const Result result = RunTool({"--thread", "0.0.0", dir_.path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            File("profile.0.0.0") +
                "  (node 0, context 0, thread 0): 2 timers ran (1 idle not shown), 4.000 ms "
                "exclusive in all\n"
                "  %time  excl ms  incl ms  calls  child calls  incl us/call  name\n"
                "   75.0    3.000    3.000      2            0      1500.000  work(int)\n"
                "   25.0    1.000    4.000      1            2      4000.000  main\n"
                "  user events:\n"
                "  count  max  min  mean  std dev  event\n"
                "      4    8    2     5        2  bytes\n");
}

TEST_F(ReportTool, EveryThreadInNodeContextThreadOrder) {
  const Result result = RunTool({dir_.path()});
  EXPECT_EQ(result.status, 0);
  // The first title must stand at offset 0, while the two later ones are searched for with a blank
  // line in front, so the separators are checked along with the order.
  const std::size_t first = result.out.find(File("profile.0.0.0") + "  (");
  const std::size_t second = result.out.find("\n\n" + File("profile.0.0.1") + "  (");
  const std::size_t third = result.out.find("\n\n" + File("profile.1.0.0") + "  (");
  EXPECT_EQ(first, 0u);
  EXPECT_NE(second, std::string::npos);
  // EXPECT_LT below would pass with a missing third title, because npos is greater than any real
  // offset; this check rules that out.
  EXPECT_NE(third, std::string::npos);
  EXPECT_LT(second, third);
}

// The options go in front of the thread and directory that OrdersTheRows adds, so an empty list
// tests the default order.
struct SortCase {
  std::vector<std::string> options;
  std::vector<std::string> names;  // the name column of thread 1.0.0, top to bottom
};

// Joins the files of ReportTool to a parameter; SetUp writes them anew for each SortCase.
class ReportSort : public ReportTool, public ::testing::WithParamInterface<SortCase> {};

TEST_P(ReportSort, OrdersTheRows) {
  std::vector<std::string> args = GetParam().options;
  args.insert(args.end(), {"--thread", "1.0.0", dir_.path()});
  const Result result = RunTool(args);
  // Stops here on failure, since the lines read below would not be a table, and shows the tool's
  // own message.
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  std::getline(lines, line);  // title
  std::getline(lines, line);  // column names
  // The name is the last column and at least two blanks precede it, so the text after the last
  // pair of blanks is the name. A timer name with two blanks in a row would break this.
  std::vector<std::string> names;
  while (std::getline(lines, line)) names.push_back(line.substr(line.rfind("  ") + 2));
  EXPECT_EQ(names, GetParam().names);
}

// In thread 1.0.0 work(int) leads by exclusive time (1500 to 250) and calls (3 to 1), main by
// inclusive time (1750 to 1500). Numbers sort downwards and names upwards. --top cuts after
// sorting, which is why one row is main under incl but work(int) by default. Both spellings of an
// option value, separate and after "=", are covered.
INSTANTIATE_TEST_SUITE_P(Keys, ReportSort,
                         ::testing::Values(SortCase{{}, {"work(int)", "main"}},
                                           SortCase{{"--sort", "excl"}, {"work(int)", "main"}},
                                           SortCase{{"--sort", "incl"}, {"main", "work(int)"}},
                                           SortCase{{"--sort=calls"}, {"work(int)", "main"}},
                                           SortCase{{"--sort", "name"}, {"main", "work(int)"}},
                                           SortCase{{"--sort", "incl", "--top", "1"}, {"main"}},
                                           SortCase{{"--top=1"}, {"work(int)"}}));

TEST_F(ReportTool, MergeOverThreadsAndNodes) {
  // For work(int) the exclusive total is 3000 + 500 + 1500 = 5000 us, and over 3 threads the mean
  // is 1.667 ms. For main only the two threads that called it count: 1250 / 2 gives 0.625, and the
  // minimum is 0.250 rather than the 0 listed in profile.0.0.1.
  const Result result = RunTool({"--merge", dir_.path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "merged profile files: 3 threads on 2 nodes, 2 timers ran (1 idle not shown); times "
            "in ms, statistics over the threads on which the timer ran\n"
            "  excl total  excl mean  excl min  excl max  incl total  incl mean  incl min  "
            "incl max  calls total  calls mean  calls min  calls max  threads  name\n"
            "       5.000      1.667     0.500     3.000       5.000      1.667     0.500     "
            "3.000            6         2.0          1          3        3  work(int)\n"
            "       1.250      0.625     0.250     1.000       5.750      2.875     1.750     "
            "4.000            2         1.0          1          1        2  main\n"
            "  user events over all threads:\n"
            "  count  max  min  mean  std dev  threads  event\n"
            "      4    8    2     5        2        1  bytes\n");
}

// Profile files and dumps are different series: a dump repeats what the profile holds.
TEST_F(ReportTool, MergeKeepsDumpsApartFromProfiles) {
  // The dump uses a time unlike any in the profiles: if it were added to them, work(int) would
  // total 14.000 ms and its maximum would be 9.000.
  WriteBytes(
      File("dump.0.0.0"),
      HeaderLines(1) + TimerLine("work(int)", " ", 9, 0, 9000, 9000, "KOV_USER") + kAggregates);
  // With --top 1 the profile title still counts both timers that ran and then mentions the cut.
  // The dump series has a single timer, so nothing is cut and its title goes straight on after
  // "ran".
  const Result result = RunTool({"--merge", "--top", "1", dir_.path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("merged profile files: 3 threads on 2 nodes, 2 timers ran (1 idle not "
                            "shown), top 1 shown"),
            std::string::npos);
  EXPECT_NE(result.out.find("\n\nmerged dump files: 1 thread on 1 node, 1 timer ran;"),
            std::string::npos);
  EXPECT_NE(result.out.find(" 9.000            9         9.0          9          9        1  "
                            "work(int)\n"),
            std::string::npos)
      << result.out;
}

// Two timers of one name in one file (the C interface allows it) add up on their thread.
TEST(ReportMerge, TimerListedTwiceInAFileCountsOnceOnItsThread) {
  // Thread 0.0.0 must enter the statistics once, with 100 + 300 = 400 us and 1 + 2 = 3 calls;
  // thread 0.0.1 adds 200 us and 1 call. That gives a mean of 0.300 ms over 2 threads. Treating
  // the rows separately would give 3 threads, a mean of 0.200 and a minimum of 0.100.
  kovtest::TempDir dir;
  WriteBytes(dir.File("profile.0.0.0"),
             HeaderLines(2) + TimerLine("dup", " ", 1, 0, 100, 100, "G") +
                 TimerLine("dup", " ", 2, 0, 300, 300, "G") + kAggregates);
  WriteBytes(dir.File("profile.0.0.1"),
             HeaderLines(1) + TimerLine("dup", " ", 1, 0, 200, 200, "G") + kAggregates);
  const Result result = RunTool({"--merge", dir.path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("\n       0.600      0.300     0.200     0.400       0.600      0.300"
                            "     0.200     0.400            4         2.0          1          3"
                            "        2  dup\n"),
            std::string::npos)
      << result.out;
}

// Totals that leave the 64-bit range are reported as such; means and the rest stay exact.
TEST(ReportMerge, TotalsTooLargeAreReportedAndMeansStayRight) {
  kovtest::TempDir dir;
  // This is the largest signed 64-bit value, so one count still fits and a second one takes the
  // sum out of range.
  const long long most = 9223372036854775807LL;
  const std::string events = "1 userevents\n# eventname numevents max min mean sumsqr\n";
  for (const char* thread : {"profile.0.0.0", "profile.0.0.1"}) {
    WriteBytes(dir.File(thread), HeaderLines(1) + "\"big  \" " + std::to_string(most) +
                                     " 0 1 1 0 GROUP=\"G\" \n" + kAggregates + events +
                                     "\"many\" " + std::to_string(most) + " 8 2 5 1E+20\n");
  }
  // A small third thread shows that the other columns still work after the overflow: it supplies
  // the minimum of 1 call, and its event values must enter the mean by count. Averaging the three
  // event means without weights would give 4.667 instead of 5.
  WriteBytes(dir.File("profile.0.0.2"), HeaderLines(1) + TimerLine("big", " ", 1, 0, 1, 1, "G") +
                                            kAggregates + events +
                                            EventLine("many", 2, 4, 4, 4, 32));
  const Result result = RunTool({"--merge", dir.path()});
  EXPECT_EQ(result.status, 0);
  // The true mean is (2 * 9223372036854775807 + 1) / 3 = 6148914691236517205. Doubles of this size
  // are 1024 apart, and the nearest one is the 6148914691236516864 expected here.
  EXPECT_NE(
      result.out.find(
          "     overflow  6148914691236516864.0          1  9223372036854775807        3  big\n"),
      std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n  overflow    8    2     5"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("-9223372036854775808"), std::string::npos) << result.out;
  // A sum that wrapped round in 64 bits would pass through -2 after two threads and end at -1
  // after the third, so this text must not appear.
  EXPECT_EQ(result.out.find("-1"), std::string::npos) << result.out;
  const Result page = RunTool({"--html", "-", "--merge", dir.path()});
  EXPECT_NE(page.out.find("<td class=\"n\">overflow</td>"), std::string::npos);
}

TEST_F(ReportTool, CsvHasOneRowPerTimerAndEvent) {
  // Unlike the tables, the export keeps idle although it never ran. Rows follow the default order
  // by exclusive time, with the event after the timers.
  const Result result = RunTool({"--csv", "--thread", "0.0.0", dir_.path()});
  EXPECT_EQ(result.status, 0);
  // The two commas at the end enclose the empty thread_name. Timer rows then leave the five event
  // columns empty, and the event row leaves the six columns from type to inclusive_us empty, so
  // each row has the 18 fields of the heading.
  const std::string row = "," + File("profile.0.0.0") + ",0,0,0,,";
  EXPECT_EQ(
      result.out,
      "record,file,node,context,thread,thread_name,name,type,group,calls,child_calls,exclusive_us,"
      "inclusive_us,count,maximum,minimum,mean,sum_of_squares\n" +
          ("timer" + row + "work(int),\" \",KOV_USER,2,0,3000,3000,,,,,\n") +
          ("timer" + row + "main,\" \",KOV_DEFAULT,1,2,1000,4000,,,,,\n") +
          ("timer" + row + "idle,\" \",KOV_USER,0,0,0,0,,,,,\n") +
          ("event" + row + "bytes,,,,,,,4,8,2,5,116\n"));
}

TEST_F(ReportTool, JsonHasTheSameRows) {
  // Sorting by name puts idle first, so the case also shows that a timer with no calls is
  // exported. This thread has no events, and the list must still be there, as an empty array.
  const Result result = RunTool({"--json", "--thread", "1.0.0", "--sort", "name", dir_.path()});
  EXPECT_EQ(result.status, 0);
  const std::string row = "    {\"file\": \"" + File("profile.1.0.0") +
                          "\", \"node\": 1, \"context\": 0, \"thread\": 0, \"thread_name\": \"\", ";
  EXPECT_EQ(result.out,
            "{\n  \"timers\": [\n" +
                (row + "\"name\": \"idle\", \"type\": \" \", \"group\": \"KOV_USER\", " +
                 "\"calls\": 0, \"child_calls\": 0, \"exclusive_us\": 0, \"inclusive_us\": 0},\n") +
                (row + "\"name\": \"main\", \"type\": \" \", \"group\": \"KOV_DEFAULT\", " +
                 "\"calls\": 1, \"child_calls\": 3, \"exclusive_us\": 250, " +
                 "\"inclusive_us\": 1750},\n") +
                (row + "\"name\": \"work(int)\", \"type\": \" \", \"group\": \"KOV_USER\", " +
                 "\"calls\": 3, \"child_calls\": 0, \"exclusive_us\": 1500, " +
                 "\"inclusive_us\": 1500}\n") +
                "  ],\n  \"events\": []\n}\n");
}

// CSV fields are quoted as needed; JSON strings escape quotes, backslashes and control
// characters, keep valid UTF-8 and read other bytes as Latin-1.
TEST(ReportExport, TextsAreEscaped) {
  kovtest::TempDir dir;
  // The name mixes quotes, a comma, a backslash, the valid UTF-8 pair C2 B5 and the byte FF, which
  // cannot occur in UTF-8. The group holds a comma, and the event name a tab.
  WriteBytes(dir.File("profile.0.0.0"),
             HeaderLines(1) + TimerLine("say \"hi\", \\ \xc2\xb5s \xff", " ", 1, 0, 1, 1, "a,b") +
                 kAggregates + "1 userevents\n# eventname numevents max min mean sumsqr\n" +
                 EventLine("tab\there", 1, 1, 1, 1, 1));
  // CSV doubles the quotes inside a quoted field but passes the backslash and both kinds of
  // non-ASCII bytes through unchanged.
  const Result csv = RunTool({"--csv", dir.path()});
  EXPECT_NE(csv.out.find(",\"say \"\"hi\"\", \\ \xc2\xb5s \xff\",\" \",\"a,b\",1,0,1,1,"),
            std::string::npos)
      << csv.out;
  // In JSON the pair C2 B5 stays as it is, while the lone FF is read as Latin-1 and becomes the
  // escape for U+00FF.
  const Result json = RunTool({"--json", dir.path()});
  EXPECT_NE(json.out.find("\"name\": \"say \\\"hi\\\", \\\\ \xc2\xb5s \\u00ff\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"group\": \"a,b\""), std::string::npos);
  EXPECT_NE(json.out.find("\"name\": \"tab\\u0009here\""), std::string::npos);
}

// The exported numbers read back as exactly the doubles of the file.
TEST(ReportExport, NumbersRoundTrip) {
  // Covers the edges of the format: the largest finite double, the smallest subnormal, negative
  // zero, and fractions without an exact binary form.
  const double values[] = {0.1,  2478995.781702518,      1E-05,    9.999999E+06, DBL_MAX,
                           -0.0, 4.940656458412465E-324, 1.0 / 3.0};
  kovtest::TempDir dir;
  std::string text = HeaderLines(static_cast<int>(std::size(values)));
  for (double value : values) text += TimerLine("t", " ", 1, 0, value, value, "G");
  WriteBytes(dir.File("profile.0.0.0"), text + kAggregates);
  // The reference is what the reader makes of the file, not the array above, so digits lost in
  // writing the fixture cannot be blamed on the export.
  kov::report::Profile profile;
  kov::report::ReadError error;
  ASSERT_TRUE(kov::report::ReadProfileFile(dir.File("profile.0.0.0"), &profile, &error))
      << error.Text();

  // The timers share one name, so sorting by name must leave them in file order. The loop depends
  // on this when it pairs row after row with profile.timers; the default order would shuffle them
  // by value.
  const Result csv = RunTool({"--csv", "--sort", "name", dir.path()});
  std::istringstream rows(csv.out);
  std::string row;
  std::getline(rows, row);
  for (const auto& timer : profile.timers) {
    ASSERT_TRUE(std::getline(rows, row));
    // exclusive_us is the 12th field; no text field of this fixture holds a comma.
    std::size_t at = 0;
    for (int field = 0; field < 11; ++field) at = row.find(',', at) + 1;
    const std::string number = row.substr(at, row.find(',', at) - at);
    const double read = std::strtod(number.c_str(), nullptr);
    EXPECT_EQ(read, timer.exclusive) << number;
    // Negative zero compares equal to zero, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(read), std::signbit(timer.exclusive)) << number;
  }
  EXPECT_EQ(kov::report::ExactNumber(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(kov::report::ExactNumber(-std::numeric_limits<double>::infinity()), "-INF");
  EXPECT_EQ(kov::report::ExactNumber(std::nan("")), "NAN");
}

TEST(ReportExport, JsonWritesNonFiniteNumbersAsStrings) {
  kovtest::TempDir dir;
  // JSON has no literal for infinity or NaN, so a bare INF would make the document unparsable; the
  // quoted text also keeps the sign of the NaN.
  WriteBytes(dir.File("profile.0.0.0"),
             HeaderLines(1) + "\"t  \" 1 0 INF -NAN 0 GROUP=\"G\" \n" + kAggregates);
  const Result json = RunTool({"--json", dir.path()});
  EXPECT_NE(json.out.find("\"exclusive_us\": \"INF\", \"inclusive_us\": \"-NAN\"}"),
            std::string::npos)
      << json.out;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Cuts one thread's part out of the page, from its heading up to the closing tag. The colon after
// the file name keeps profile.0.0.1 from matching a longer name such as profile.0.0.10. Without a
// matching heading the result is empty, which callers must check before they count anything in it.
std::string Section(const std::string& page, const std::string& file) {
  const std::size_t begin = page.find("<h3>" + file + ":");
  if (begin == std::string::npos) return "";
  return page.substr(begin, page.find("</section>", begin) - begin);
}

TEST_F(ReportTool, HtmlPageHasMergedTableAndOneBarPerTimerThatRan) {
  const std::string page = File("report.html");
  const Result result = RunTool({"--html", page, dir_.path()});
  EXPECT_EQ(result.status, 0);
  const std::string html = kovtest::ReadFile(page);
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
  // The merged table leaves idle out, as the tables per thread do.
  EXPECT_EQ(Count(html, "<tr class=\"timer\">"), 2u);
  EXPECT_EQ(html.find("<td>idle</td>"), std::string::npos);
  EXPECT_NE(html.find("<tr class=\"timer\"><td>work(int)</td><td class=\"n\">3</td>"
                      "<td class=\"n\">5.000</td><td class=\"n\">1.667</td>"),
            std::string::npos);
  // profile.0.0.1 gets a single bar because main has no calls there. The value and label counts
  // must agree with the bars, so no bar lacks its text.
  const struct {
    const char* file;
    std::size_t bars;
  } threads[] = {{"profile.0.0.0", 2}, {"profile.0.0.1", 1}, {"profile.1.0.0", 2}};
  for (const auto& thread : threads) {
    const std::string section = Section(html, File(thread.file));
    ASSERT_FALSE(section.empty()) << thread.file;
    EXPECT_EQ(Count(section, "<svg "), 1u);
    EXPECT_EQ(Count(section, "<rect class=\"bar\""), thread.bars) << thread.file;
    EXPECT_EQ(Count(section, "<text class=\"value\""), thread.bars) << thread.file;
    EXPECT_EQ(Count(section, "<text class=\"label\""), thread.bars) << thread.file;
    EXPECT_EQ(section.find("idle"), std::string::npos);
  }
  EXPECT_NE(Section(html, File("profile.0.0.0")).find(">3.000 ms</text>"), std::string::npos);
  // Self-contained: nothing to load and no script.
  for (const char* outside : {"<script", "src=", "href=", "url(", "@import", "<link"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
}

TEST(ReportHtml, NamesAreEscapedAndTopLimitsTheBars) {
  kovtest::TempDir dir;
  // Exclusive times rise from 100 to 1200 us, so the last timer, number 11, is the largest and is
  // certain to survive --top 3.
  std::string text = HeaderLines(12);
  for (int i = 0; i < 12; ++i) {
    text += TimerLine("<b>&'t" + std::to_string(i), " ", 1, 0, 100.0 * (i + 1), 1, "G");
  }
  WriteBytes(dir.File("profile.0.0.0"), text + kAggregates);
  // "-" puts the page on standard output, after the CSV.
  const Result both = RunTool({"--html", "-", "--csv", "--top", "3", dir.path()});
  EXPECT_EQ(both.status, 0);
  const std::size_t pageAt = both.out.find("<!DOCTYPE html>\n");
  ASSERT_NE(pageAt, std::string::npos);
  EXPECT_EQ(both.out.rfind("record,file,", 0), 0u);
  // The CSV in front does no HTML escaping, so it has to be cut off before the search for a raw
  // tag.
  const std::string page = both.out.substr(pageAt);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;&amp;&#39;t11"), std::string::npos);
  EXPECT_EQ(Count(page, "<rect class=\"bar\""), 3u);
  // Without --top a chart stops at 10 bars, while the merged table still lists the 12 timers.
  const Result defaults = RunTool({"--html", "-", "--csv", dir.path()});
  EXPECT_EQ(Count(defaults.out, "<rect class=\"bar\""), 10u);
  EXPECT_EQ(Count(defaults.out, "<tr class=\"timer\">"), 12u);
}

// ---- Exit status and messages ---------------------------------------------------------------

TEST_F(ReportTool, BrokenFileIsNamedAndTheOthersAreStillRead) {
  WriteBytes(File("profile.0.0.2"), HeaderLines(1) + "\"t  \" x 0 1 1 0 GROUP=\"G\" \n");
  const Result result = RunTool({dir_.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, File("profile.0.0.2") + ":3: call count is not an integer: \"x\"\n");
  EXPECT_NE(result.out.find(File("profile.0.0.1") + "  ("), std::string::npos);
  EXPECT_NE(result.out.find(File("profile.1.0.0") + "  ("), std::string::npos);
  EXPECT_EQ(result.out.find("profile.0.0.2"), std::string::npos);
}

TEST(ReportStatus, NothingToReadExitsWithTwo) {
  kovtest::TempDir dir;
  const std::string missing = dir.File("nosuch");
  // A path that does not exist and a directory without matching files both end with status 2, but
  // the messages must tell them apart.
  const Result gone = RunTool({missing});
  EXPECT_EQ(gone.status, 2);
  EXPECT_EQ(gone.err, missing + ": no such file or directory\n");
  EXPECT_EQ(gone.out, "");
  const Result empty = RunTool({dir.path()});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, dir.path() + ": no profile or dump files in this directory\n");
}

TEST_F(ReportTool, ThreadThatIsNotThereExitsWithTwo) {
  // The value starts with a dash and must still be taken as the argument of --thread. It is well
  // formed, so the refusal comes from finding no such file, and no usage text follows.
  const Result result = RunTool({"--thread", "-1.0.0", dir_.path()});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "no file of node -1, context 0, thread 0\n");
}

TEST(ReportStatus, HelpPrintsTheUsage) {
  // Help that was asked for goes to standard output with status 0; the same text after a mistake
  // goes to standard error with status 2.
  const Result result = RunTool({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kov::report::UsageText());
}

// message is the bare text; the test adds the program name in front and the usage after it.
struct UsageCase {
  std::vector<std::string> args;
  const char* message;
};

class ReportUsage : public ::testing::TestWithParam<UsageCase> {};

// The cases name no input path, so the complaint about the option has to come before any about
// missing input.
TEST_P(ReportUsage, RefusesWithTwoAndTheUsage) {
  const Result result = RunTool(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            std::string("kov-report: ") + GetParam().message + "\n" + kov::report::UsageText());
  EXPECT_EQ(result.out, "");
}

// Covers unknown options, bad values, options that exclude each other, and values that are
// missing, empty or not allowed. "--html" and "--html=" are separate cases because no value and an
// empty value give different messages.
INSTANTIATE_TEST_SUITE_P(
    Errors, ReportUsage,
    ::testing::Values(
        UsageCase{{"--bogus"}, "unknown option --bogus"},
        UsageCase{{"--sort", "time"}, "--sort takes excl, incl, calls or name, not \"time\""},
        UsageCase{{"--top", "0"}, "--top takes a positive number, not \"0\""},
        UsageCase{{"--top=x"}, "--top takes a positive number, not \"x\""},
        UsageCase{{"--thread", "1.2"}, "--thread takes NODE.CONTEXT.THREAD, not \"1.2\""},
        UsageCase{{"--thread", "1.2.x"}, "--thread takes NODE.CONTEXT.THREAD, not \"1.2.x\""},
        UsageCase{{"--csv", "--json"}, "--csv and --json exclude each other"},
        UsageCase{{"--merge", "--json"},
                  "--csv and --json write every thread's rows; --merge does not apply to them"},
        UsageCase{{"--html"}, "--html needs a value"},
        UsageCase{{"--html="}, "--html needs a file name"},
        UsageCase{{"--merge=yes"}, "--merge takes no value"}));

}  // namespace
