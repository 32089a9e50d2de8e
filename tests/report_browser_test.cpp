// Tests kov-report on a real demo run: the tool itself, and its page as headless Chromium sees it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "profile_reader.h"
#include "test_support.h"

namespace {

// Inside single quotes the shell expands nothing, so spaces, parentheses and dollar signs in paths
// pass through as they are. A single quote cannot be escaped there, so each one closes the
// quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes
// '', which still counts as an argument.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The exit status of a shell command, or -1 when it did not exit normally.
int Shell(const std::string& command) {
  // std::system returns a wait status, not an exit code, so the code has to be unpacked before it
  // can be compared with 0.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks the shell for the names in order and returns the first path it prints. An empty result
// means no name was found, and the browser tests then skip themselves instead of failing.
std::string FindChromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    const std::string probe = std::string("command -v ") + name + " 2>/dev/null";
    // The pclose deleter ends the pipe on the early return as well as at the end of each pass;
    // unique_ptr does not call it for a null pipe.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(probe.c_str(), "r"), pclose);
    if (!pipe) continue;
    char path[4096];
    // No output means the shell does not know this name, so the loop goes on to the next one.
    if (std::fgets(path, sizeof path, pipe.get()) != nullptr) {
      std::string found = path;
      while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
      if (!found.empty()) return found;
    }
  }
  return "";
}

// The search resumes one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The page as headless Chromium has parsed it, in dom; false with Chromium's errors there.
bool DumpDom(const std::string& chromium, const std::string& page, const kovtest::TempDir& dir,
             std::string* dom) {
  // Standard output and errors go to separate files, so that Chromium's messages cannot mix with
  // the markup the tests search. The browser's profile directory also lies in the test's own
  // directory, apart from any profile the user has.
  const std::string out = dir.File("dom.html");
  std::string command = Quote(chromium) +
                        " --headless --disable-gpu --no-first-run --disable-background-networking"
                        " --disable-component-update --disable-sync --dump-dom --user-data-dir=" +
                        Quote(dir.File("chromium-profile"));
  if (geteuid() == 0) command += " --no-sandbox";  // the sandbox refuses to run as root
  command +=
      " " + Quote("file://" + page) + " > " + Quote(out) + " 2> " + Quote(dir.File("chromium.err"));
  // timeout ends a hanging browser after 120 seconds and then exits with a nonzero status, so a
  // hang is reported like any other failed run.
  const bool ran = Shell("timeout 120 " + command) == 0;
  *dom = kovtest::ReadFile(ran ? out : dir.File("chromium.err"));
  return ran;
}

// One demo run for the whole file: it takes three seconds.
class DemoRun : public ::testing::Test {
 protected:
  // gtest calls this once, before the first test of the suite. The status is stored here and
  // checked in SetUp, so that each test reports a failed demo itself.
  static void SetUpTestSuite() {
    dir_ = new kovtest::TempDir();
    // The redirection belongs to the last command, which runs after the cd, so demo.out lands in
    // the temporary directory beside the profiles.
    const std::string command = "cd " + Quote(dir_->path()) +
                                " && PROFILEDIR=" + Quote(dir_->path()) + " " +
                                Quote(KOV_DEMO_PROGRAM) + " > demo.out 2>&1";
    demoStatus_ = Shell(command);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so the tests never read the profiles
  // of a failed run.
  void SetUp() override { ASSERT_EQ(demoStatus_, 0) << "the demo failed"; }

  // Static because gtest builds a new fixture object for each test, while the directory and status
  // must outlast them all.
  static kovtest::TempDir* dir_;
  static int demoStatus_;
};

kovtest::TempDir* DemoRun::dir_ = nullptr;
// Starts as a failure, so SetUp passes only after the demo has really exited with 0.
int DemoRun::demoStatus_ = -1;

TEST_F(DemoRun, ToolReadsEveryProfileOfTheRun) {
  const std::string out = dir_->File("report.txt");
  // The tool's errors are merged into the report file, which is what the failure message prints.
  ASSERT_EQ(Shell(Quote(KOV_REPORT_PROGRAM) + " --top 10 " + Quote(dir_->path()) + " > " +
                  Quote(out) + " 2>&1"),
            0)
      << kovtest::ReadFile(out);
  const std::string report = kovtest::ReadFile(out);
  for (int thread = 0; thread < 4; ++thread) {
    // The three numbers in the file name are node, context and thread, and the report must repeat
    // them in words after the path.
    const std::string file = dir_->File("profile.0.0." + std::to_string(thread));
    EXPECT_NE(report.find(file + "  (node 0, context 0, thread " + std::to_string(thread) + ")"),
              std::string::npos)
        << report;
  }
  // The newline in the pattern requires the name to end its line, so anything printed after it
  // would fail the test.
  EXPECT_NE(report.find("  int main(int, char **)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  ThreadProc void (void*)\n"), std::string::npos) << report;
}

TEST_F(DemoRun, ChromiumShowsOneBarPerListedTimer) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string page = dir_->File("report.html");
  ASSERT_EQ(Shell(Quote(KOV_REPORT_PROGRAM) + " --csv --html " + Quote(page) + " " +
                  Quote(dir_->path()) + " > /dev/null"),
            0);
  std::string html;
  ASSERT_TRUE(DumpDom(chromium, page, *dir_, &html)) << html;
  ASSERT_NE(html.find("<h1>KOV profile report</h1>"), std::string::npos) << html;

  // The expected counts come from reading the same profiles directly, so the test does not depend
  // on how many timers the demo has.
  kov::report::Collection run = kov::report::CollectProfiles({dir_->path()});
  ASSERT_EQ(run.profiles.size(), 4u);
  for (const kov::report::Profile& profile : run.profiles) {
    std::size_t ran = 0;
    // The condition adds 0 or 1. A timer without calls and without exclusive time is expected to
    // have no bar. With 14 timers of which 12 ran, the cap below gives 10 bars; with 6 that ran,
    // 6.
    for (const auto& timer : profile.timers) ran += timer.calls != 0 || timer.exclusive != 0;
    // The colon ends the path, so profile.0.0.1 cannot match the heading of a profile.0.0.10.
    const std::size_t begin = html.find("<h3>" + profile.path + ":");
    ASSERT_NE(begin, std::string::npos) << profile.path;
    const std::string section = html.substr(begin, html.find("</section>", begin) - begin);
    EXPECT_EQ(Count(section, "<rect class=\"bar\""), std::min<std::size_t>(ran, 10)) << section;
    EXPECT_EQ(Count(section, "<text class=\"label\""), std::min<std::size_t>(ran, 10));
  }
  // The merged table: one row per timer of the run.
  EXPECT_EQ(Count(html, "<tr class=\"timer\">"), run.profiles[0].timers.size());
}

// One box of a flame graph as Chromium parsed it.
struct Box {
  std::string label;  // the tooltip's first line
  // Row of the box, 0 for a root.
  int depth = 0;
  // Left edge, on the same scale as width, where the whole graph is 960 wide.
  double x = 0.0;
  double width = 0.0;
  bool named = false;  // a name is written on it
};

// The space before the name keeps "x" from matching inside a longer attribute such as "rx". The
// offset of 3 covers that space, the equals sign and the opening quote, and stod stops at the
// closing quote. A missing attribute gives -1.
double Attribute(const std::string& element, const std::string& name) {
  const std::size_t at = element.find(" " + name + "=\"");
  return at == std::string::npos ? -1.0 : std::stod(element.substr(at + name.size() + 3));
}

// The boxes of the flame graph in the section that starts with the heading given.
std::vector<Box> BoxesAfter(const std::string& html, const std::string& heading,
                            std::size_t* titled) {
  std::vector<Box> boxes;
  *titled = 0;
  // An unknown heading gives no boxes, which the caller's size check reports.
  const std::size_t begin = html.find(heading);
  if (begin == std::string::npos) return boxes;
  const std::string section = html.substr(begin, html.find("</section>", begin) - begin);
  const std::string open = "<g class=\"frame\">";
  for (std::size_t at = section.find(open); at != std::string::npos;
       at = section.find(open, at + 1)) {
    // A frame ends at the first closing tag, which relies on boxes not containing groups of their
    // own.
    const std::string frame = section.substr(at, section.find("</g>", at) - at);
    const std::size_t title = frame.find("<title>");
    if (title != std::string::npos) ++*titled;
    Box box;
    // The 7 skips the title tag itself. The label ends at the newline, before the times,
    // percentage and calls.
    box.label = frame.substr(title + 7, frame.find('\n', title) - title - 7);
    // Starting at the rect keeps the x and y of other elements in the frame from being read
    // instead.
    const std::string rect = frame.substr(frame.find("<rect"));
    box.x = Attribute(rect, "x");
    box.width = Attribute(rect, "width");
    // Rows are 18 high, and the cast comes before the division, so this divides integers: y 36
    // gives depth 2.
    box.depth = static_cast<int>(Attribute(rect, "y")) / 18;
    box.named = frame.find("<text") != std::string::npos;
    boxes.push_back(box);
  }
  return boxes;
}

// The temporary stream closes at the end of the statement, so the file is complete before the tool
// reads it. Binary mode keeps the newlines as written.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A hand-made run with call paths: thread 0 ran main -> foo -> {bar, baz} and main -> baz,
// thread 1 ran ThreadProc. Each box must be as wide as its inclusive time's share of 960 px.
TEST(FlameGraph, ChromiumShowsBoxesAsWideAsTheirTime) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  kovtest::TempDir dir;
  const std::string header = " callpaths\n# Id Parent Calls Incl Excl MinIncl MaxIncl Name\n";
  // Parent refers to an Id, with -1 for a root. Inclusive time is a row's own time plus its
  // children's: foo has 500 + 1200 + 300 = 2000, and main has 1000 + 2000 + 1000 = 4000.
  WriteText(dir.File("callpath.0.0.0"),
            "5" + header +
                "0 -1 1 4000 1000 4000 4000 \"int main(int, char **) C\"\n"
                "1 0 2 2000 500 800 1200 \"int foo(int, int) C\"\n"
                "2 1 2 1200 1200 500 700 \"int bar(int, int, int) C\"\n"
                "3 1 1 300 300 300 300 \"int baz(int, int, int) C\"\n"
                "4 0 1 1000 1000 1000 1000 \"int baz(int, int, int) C\"\n");
  WriteText(dir.File("callpath.0.0.1"),
            "1" + header + "0 -1 1 3000 3000 3000 3000 \"ThreadProc void (void*)\"\n");
  for (const char* thread : {"0", "1"}) {
    WriteText(dir.File(std::string("profile.0.0.") + thread),
              kovtest::HeaderLines(1) +
                  kovtest::TimerLine("int main(int, char **)", "C", 1, 0, 1, 1, "KOV_DEFAULT") +
                  "0 aggregates\n");
  }
  const std::string page = dir.File("report.html");
  ASSERT_EQ(Shell(Quote(KOV_REPORT_PROGRAM) + " --html " + Quote(page) + " " + Quote(dir.path()) +
                  " > /dev/null"),
            0);
  std::string html;
  ASSERT_TRUE(DumpDom(chromium, page, dir, &html)) << html;
  EXPECT_EQ(html.find("<script"), std::string::npos);

  struct Expected {
    const char* label;
    int depth;
    double inclusive;
  };
  // A failed ASSERT leaves just this lambda, so the checks after the call still run.
  auto check = [&](const std::string& heading, double total, const std::vector<Expected>& data) {
    SCOPED_TRACE(heading);
    std::size_t titled = 0;
    const std::vector<Box> boxes = BoxesAfter(html, heading, &titled);
    ASSERT_EQ(boxes.size(), data.size()) << html;
    EXPECT_EQ(titled, boxes.size());
    // The depth is part of the key because baz appears twice, under main at depth 1 and under foo
    // at depth 2.
    std::map<std::pair<std::string, int>, const Box*> byPath;
    for (const Box& box : boxes) byPath[{box.label, box.depth}] = &box;
    for (const Expected& expected : data) {
      const auto found = byPath.find({expected.label, expected.depth});
      ASSERT_NE(found, byPath.end()) << expected.label << " at depth " << expected.depth;
      const Box& box = *found->second;
      // In thread 0's graph foo gets 2000 / 4000 * 960 = 480 and the baz below it 72. The
      // tolerance is just over half a hundredth, enough for a width rounded to two decimals.
      EXPECT_NEAR(box.width, expected.inclusive / total * 960.0, 0.006) << expected.label;
      // A name is written where it fits: 7 px a character and 6 px of edges.
      EXPECT_EQ(box.named, box.width >= std::string(expected.label).size() * 7.0 + 6.0)
          << expected.label;
    }
    // Children lie under their parent, side by side.
    const Box* foo = byPath[{"int foo(int, int) C", 1}];
    const Box* bar = byPath[{"int bar(int, int, int) C", 2}];
    const Box* baz = byPath[{"int baz(int, int, int) C", 2}];
    // Looking up a missing key in the map inserts a null pointer, so this must come before the
    // pointers are used.
    ASSERT_TRUE(foo != nullptr && bar != nullptr && baz != nullptr);
    EXPECT_NEAR(bar->x, foo->x, 0.006);
    // The tolerance is wider here because a sum of position and width carries the rounding of
    // both.
    EXPECT_NEAR(baz->x, bar->x + bar->width, 0.011);
    EXPECT_LE(baz->x + baz->width, foo->x + foo->width + 0.011);
  };
  const std::vector<Expected> thread0 = {{"int main(int, char **) C", 0, 4000},
                                         {"int foo(int, int) C", 1, 2000},
                                         {"int baz(int, int, int) C", 1, 1000},
                                         {"int bar(int, int, int) C", 2, 1200},
                                         {"int baz(int, int, int) C", 2, 300}};
  check("<h3>" + dir.File("callpath.0.0.0") + ":", 4000, thread0);
  // Merging puts thread 1's root beside main at depth 0, so the total grows to 4000 + 3000 = 7000
  // and all boxes of thread 0 shrink.
  std::vector<Expected> merged = thread0;
  merged.push_back({"ThreadProc void (void*)", 0, 3000});
  // The smaller scale also tests the naming rule from its other side. The label of bar has 24
  // characters and needs 174 px: it fits in the 288 px of thread 0's graph but not in the 164.57
  // px here.
  check("<h3>All 2 threads on 1 node, merged", 7000, merged);
  // The 30.0% is 1200 of thread 0's 4000, so this tooltip belongs to that thread's graph; in the
  // merged one the share would be about 17.1%.
  EXPECT_NE(html.find("<title>int bar(int, int, int) C\n1.200 ms inclusive (30.0%), 1.200 ms "
                      "exclusive, 2 calls</title>"),
            std::string::npos);
}

// Hand-written threads whose longest bars differ (229 ms against 1238 ms) and one with a
// negative exclusive time, rendered by Chromium: the bars' drawn lengths must follow the data
// on one scale, the negative bar must lie left of the axis, and each bar must carry its name.
TEST(ReportPage, ChromiumDrawsEveryThreadOnOneScale) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  kovtest::TempDir dir;
  // Timer names must differ across all threads, because the drawn bars are later looked up by name
  // alone. The value 229000 appears in two threads on purpose, for the last check.
  const struct {
    const char* file;
    std::vector<std::pair<const char*, double>> timers;  // name, exclusive microseconds
  } threads[] = {
      {"profile.0.0.0", {{"main", 1238000}, {"setup", 229000}, {"tiny", 1000}}},
      {"profile.0.0.1", {{"worker", 229000}, {"helper", 114500}}},
      {"profile.0.0.2", {{"parent", -50000}, {"child", 300000}}},
  };
  for (const auto& thread : threads) {
    std::string text = kovtest::HeaderLines(static_cast<int>(thread.timers.size()));
    for (const auto& timer : thread.timers) {
      text += kovtest::TimerLine(timer.first, " ", 1, 0, timer.second, 1, "G");
    }
    std::ofstream(dir.File(thread.file), std::ios::binary) << text << "0 aggregates\n";
  }
  const std::string page = dir.File("report.html");
  ASSERT_EQ(Shell(Quote(KOV_REPORT_PROGRAM) + " --html " + Quote(page) + " " + Quote(dir.path()) +
                  " > /dev/null"),
            0);
  // The page has no script; a second page loads it in a frame and writes out what was drawn:
  // each bar's thread, name, left edge and width, and each chart's axis.
  const std::string probe = dir.File("probe.html");
  // The marker is put together from two pieces so that the script's own source, which is dumped as
  // well, does not contain it and cannot be taken for a result line. Left edges are measured from
  // the chart's axis, so a bar to its left gets a negative offset.
  std::ofstream(probe)
      << "<!DOCTYPE html><html><body><iframe id=\"f\" src=\"report.html\" "
         "width=\"1200\" height=\"4000\"></iframe><pre id=\"out\"></pre><script>"
         "document.getElementById('f').onload = function() {"
         " const d = this.contentDocument; let s = '';"
         " for (const sec of d.querySelectorAll('section.thread')) {"
         "  const h = sec.querySelector('h3').textContent.split(':')[0];"
         "  const axis = sec.querySelector('line.axis').getBoundingClientRect().left;"
         "  for (const r of sec.querySelectorAll('rect.bar')) {"
         "   const b = r.getBoundingClientRect();"
         "   const name = r.querySelector('title').textContent.split(':')[0];"
         "   const label = r.previousElementSibling.textContent;"
         "   s += 'BA' + 'R|' + h + '|' + name + '|' + label + '|' + (b.left - axis) + '|'"
         "      + b.width + '\\n';"
         "  }"
         " }"
         " document.getElementById('out').textContent = s + 'END';"
         "};</script></body></html>";
  const std::string dom = dir.File("dom.html");
  // Chromium normally treats local files as separate origins; the file access flag lets the probe
  // look into the framed report. The virtual time budget gives the load handler time to run before
  // the DOM is dumped.
  std::string command = Quote(chromium) +
                        " --headless --disable-gpu --no-first-run --disable-background-networking"
                        " --disable-component-update --disable-sync --allow-file-access-from-files"
                        " --virtual-time-budget=10000 --dump-dom --user-data-dir=" +
                        Quote(dir.File("chromium-profile"));
  if (geteuid() == 0) command += " --no-sandbox";
  command += " " + Quote("file://" + probe) + " > " + Quote(dom) + " 2> " +
             Quote(dir.File("chromium.err"));
  ASSERT_EQ(Shell("timeout 120 " + command), 0) << kovtest::ReadFile(dir.File("chromium.err"));
  const std::string html = kovtest::ReadFile(dom);
  ASSERT_NE(html.find("END"), std::string::npos) << html;

  std::map<std::string, std::pair<double, double>> drawn;  // name: offset from axis, width
  std::istringstream lines(html);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find("BAR|");
    if (at == std::string::npos) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line.substr(at + 4));
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    // Heading, timer name, label, offset and width, in the order the probe writes them.
    ASSERT_EQ(fields.size(), 5u) << line;
    EXPECT_EQ(fields[1], fields[2]) << "each bar carries its timer's name";
    drawn[fields[1]] = {std::atof(fields[3].c_str()), std::atof(fields[4].c_str())};
  }
  // 3 + 2 + 2 timers; a missing bar or a repeated name would make the map smaller.
  ASSERT_EQ(drawn.size(), 7u) << html;
  // One scale: width per microsecond alike for every bar of every thread, within a pixel.
  const double perUs = drawn["main"].second / 1238000.0;
  // Without a lower bound, bars drawn with almost no width would pass the comparisons below, since
  // the scale itself is taken from this bar.
  EXPECT_GT(drawn["main"].second, 300.0);
  for (const auto& thread : threads) {
    for (const auto& timer : thread.timers) {
      const auto& bar = drawn[timer.first];
      EXPECT_NEAR(bar.second, std::fabs(timer.second) * perUs, 1.0) << timer.first;
      if (timer.second < 0) {
        // A negative bar is as long as its absolute value and grows to the left, so its left edge
        // lies one bar width before the axis.
        EXPECT_NEAR(bar.first, -bar.second, 1.0) << timer.first << " ends at the axis";
      } else {
        EXPECT_NEAR(bar.first, 0.0, 1.0) << timer.first << " starts at the axis";
      }
    }
  }
  // Both stand for 229000 microseconds, but worker is the longest bar of its thread. If each
  // thread had its own scale, worker would be drawn as long as main, about 5.4 times the length of
  // setup.
  EXPECT_NEAR(drawn["setup"].second, drawn["worker"].second, 0.5);
}

}  // namespace
