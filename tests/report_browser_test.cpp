// Tests kov-report on a real demo run: the tool itself, and its page as headless Chromium sees it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "profile_reader.h"
#include "test_support.h"

namespace {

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
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FindChromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    const std::string probe = std::string("command -v ") + name + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(probe.c_str(), "r"), pclose);
    if (!pipe) continue;
    char path[4096];
    if (std::fgets(path, sizeof path, pipe.get()) != nullptr) {
      std::string found = path;
      while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
      if (!found.empty()) return found;
    }
  }
  return "";
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// One demo run for the whole file: it takes three seconds.
class DemoRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kovtest::TempDir();
    const std::string command = "cd " + Quote(dir_->path()) +
                                " && PROFILEDIR=" + Quote(dir_->path()) + " " +
                                Quote(KOV_DEMO_PROGRAM) + " > demo.out 2>&1";
    demoStatus_ = Shell(command);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(demoStatus_, 0) << "the demo failed"; }

  static kovtest::TempDir* dir_;
  static int demoStatus_;
};

kovtest::TempDir* DemoRun::dir_ = nullptr;
int DemoRun::demoStatus_ = -1;

TEST_F(DemoRun, ToolReadsEveryProfileOfTheRun) {
  const std::string out = dir_->File("report.txt");
  ASSERT_EQ(Shell(Quote(KOV_REPORT_PROGRAM) + " --top 10 " + Quote(dir_->path()) + " > " +
                  Quote(out) + " 2>&1"),
            0)
      << kovtest::ReadFile(out);
  const std::string report = kovtest::ReadFile(out);
  for (int thread = 0; thread < 4; ++thread) {
    const std::string file = dir_->File("profile.0.0." + std::to_string(thread));
    EXPECT_NE(report.find(file + "  (node 0, context 0, thread " + std::to_string(thread) + ")"),
              std::string::npos)
        << report;
  }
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
  const std::string dom = dir_->File("dom.html");
  std::string command = Quote(chromium) +
                        " --headless --disable-gpu --no-first-run --disable-background-networking"
                        " --disable-component-update --disable-sync --dump-dom --user-data-dir=" +
                        Quote(dir_->File("chromium-profile"));
  if (geteuid() == 0) command += " --no-sandbox";  // the sandbox refuses to run as root
  command += " " + Quote("file://" + page) + " > " + Quote(dom) + " 2> " +
             Quote(dir_->File("chromium.err"));
  ASSERT_EQ(Shell("timeout 120 " + command), 0) << kovtest::ReadFile(dir_->File("chromium.err"));
  const std::string html = kovtest::ReadFile(dom);
  ASSERT_NE(html.find("<h1>KOV profile report</h1>"), std::string::npos) << html;

  kov::report::Collection run = kov::report::CollectProfiles({dir_->path()});
  ASSERT_EQ(run.profiles.size(), 4u);
  for (const kov::report::Profile& profile : run.profiles) {
    std::size_t ran = 0;
    for (const auto& timer : profile.timers) ran += timer.calls != 0 || timer.exclusive != 0;
    const std::size_t begin = html.find("<h3>" + profile.path + ":");
    ASSERT_NE(begin, std::string::npos) << profile.path;
    const std::string section = html.substr(begin, html.find("</section>", begin) - begin);
    EXPECT_EQ(Count(section, "<rect class=\"bar\""), std::min<std::size_t>(ran, 10)) << section;
    EXPECT_EQ(Count(section, "<text class=\"label\""), std::min<std::size_t>(ran, 10));
  }
  // The merged table: one row per timer of the run.
  EXPECT_EQ(Count(html, "<tr class=\"timer\">"), run.profiles[0].timers.size());
}

// Hand-written threads whose longest bars differ (229 ms against 1238 ms) and one with a
// negative exclusive time, rendered by Chromium: the bars' drawn lengths must follow the data
// on one scale, the negative bar must lie left of the axis, and each bar must carry its name.
TEST(ReportPage, ChromiumDrawsEveryThreadOnOneScale) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  kovtest::TempDir dir;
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
  std::ofstream(probe) << "<!DOCTYPE html><html><body><iframe id=\"f\" src=\"report.html\" "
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
    ASSERT_EQ(fields.size(), 5u) << line;
    EXPECT_EQ(fields[1], fields[2]) << "each bar carries its timer's name";
    drawn[fields[1]] = {std::atof(fields[3].c_str()), std::atof(fields[4].c_str())};
  }
  ASSERT_EQ(drawn.size(), 7u) << html;
  // One scale: width per microsecond alike for every bar of every thread, within a pixel.
  const double perUs = drawn["main"].second / 1238000.0;
  EXPECT_GT(drawn["main"].second, 300.0);
  for (const auto& thread : threads) {
    for (const auto& timer : thread.timers) {
      const auto& bar = drawn[timer.first];
      EXPECT_NEAR(bar.second, std::fabs(timer.second) * perUs, 1.0) << timer.first;
      if (timer.second < 0) {
        EXPECT_NEAR(bar.first, -bar.second, 1.0) << timer.first << " ends at the axis";
      } else {
        EXPECT_NEAR(bar.first, 0.0, 1.0) << timer.first << " starts at the axis";
      }
    }
  }
  EXPECT_NEAR(drawn["setup"].second, drawn["worker"].second, 0.5);
}

}  // namespace
