// kov-report's page: the merged tables and, per thread, a bar chart in inline SVG. The page
// needs nothing from outside and no script.
#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>

#include "report.h"
#include "report_callpath.h"
#include "report_text.h"

namespace kov {
namespace report {
namespace {

using detail::Format;

constexpr int kDefaultBars = 10;
constexpr int kBarArea = 560;    // pixels for the longest bar
constexpr int kValueRoom = 110;  // room right of a bar for its value
constexpr int kRowHeight = 24;
constexpr int kBarHeight = 18;
constexpr int kCharWidth = 7;  // an estimate of one character at 12 px, to place the values

// Ten colours that stay apart for most readers; timers keep their colour on every chart.
constexpr const char* kPalette[] = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f",
                                    "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"};
constexpr std::size_t kColours = sizeof kPalette / sizeof kPalette[0];

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse;margin-bottom:1.5em;font-size:13px}"
    "th,td{border:1px solid #ccc;padding:2px 6px}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "th{background:#f0f0f0}"
    "section.thread{margin-bottom:2em}"
    "svg text{font-size:12px;font-family:sans-serif}"
    "ul.legend{list-style:none;padding:0;margin:4px 0;font-size:13px}"
    "ul.legend li{margin:2px 0}"
    ".swatch{display:inline-block;width:12px;height:12px;margin-right:6px;"
    "vertical-align:middle}";

std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        // Control characters are not allowed in an HTML text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          escaped += "&#xfffd;";
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string Milliseconds(double microseconds) { return Format("%.3f", microseconds / 1000.0); }

// The timers drawn for a thread: the ones that ran there, by exclusive time, at most limit.
std::vector<const TimerRecord*> Bars(const Profile& profile, std::size_t limit) {
  std::vector<const TimerRecord*> bars;
  for (const TimerRecord* timer : SortedTimers(profile, SortKey::kExclusive)) {
    if (bars.size() == limit) break;
    if (timer->calls != 0 || timer->exclusive != 0.0) bars.push_back(timer);
  }
  return bars;
}

void WriteMergedTable(const MergedSeries& series, std::size_t limit, std::ostream& out) {
  out << "<h2>Merged " << Escaped(series.series) << " files: " << series.threads
      << (series.threads == 1 ? " thread" : " threads") << " on " << series.nodes
      << (series.nodes == 1 ? " node" : " nodes") << "</h2>\n";
  out << "<table class=\"merged\">\n<tr><th rowspan=\"2\">name</th><th rowspan=\"2\">threads"
         "</th><th colspan=\"4\">exclusive ms</th><th colspan=\"4\">inclusive ms</th>"
         "<th colspan=\"4\">calls</th></tr>\n<tr>";
  for (int i = 0; i < 2; ++i) out << "<th>total</th><th>mean</th><th>min</th><th>max</th>";
  out << "<th>total</th><th>mean</th><th>min</th><th>max</th></tr>\n";
  std::size_t rows = 0;
  for (const MergedTimer& timer : series.timers) {
    if (rows++ == limit) break;
    out << "<tr class=\"timer\"><td>" << Escaped(timer.label) << "</td><td class=\"n\">"
        << timer.threads << "</td>";
    for (const Spread* spread : {&timer.exclusive, &timer.inclusive}) {
      for (double value : {spread->total, spread->mean, spread->minimum, spread->maximum}) {
        out << "<td class=\"n\">" << Milliseconds(value) << "</td>";
      }
    }
    out << "<td class=\"n\">" << Format("%.0f", timer.calls.total) << "</td><td class=\"n\">"
        << Format("%.1f", timer.calls.mean) << "</td><td class=\"n\">"
        << Format("%.0f", timer.calls.minimum) << "</td><td class=\"n\">"
        << Format("%.0f", timer.calls.maximum) << "</td></tr>\n";
  }
  out << "</table>\n";
}

void WriteChart(const Profile& profile, std::size_t limit,
                const std::map<std::string, std::size_t>& colours, std::ostream& out) {
  const std::vector<const TimerRecord*> bars = Bars(profile, limit);
  out << "<section class=\"thread\">\n<h3>" << Escaped(profile.path) << ": node " << profile.id.node
      << ", context " << profile.id.context << ", thread " << profile.id.thread << "</h3>\n";
  if (bars.empty()) {
    out << "<p>No timer ran on this thread.</p>\n</section>\n";
    return;
  }
  double longest = 0.0;
  for (const TimerRecord* timer : bars) {
    if (std::isfinite(timer->exclusive)) longest = std::max(longest, timer->exclusive);
  }
  const int width = kBarArea + kValueRoom;
  const int height = static_cast<int>(bars.size()) * kRowHeight;
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" << width
      << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << ' ' << height
      << "\" role=\"img\" aria-label=\"exclusive time per timer\">\n";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const TimerRecord& timer = *bars[i];
    double fraction = 0.0;
    if (longest > 0.0 && std::isfinite(timer.exclusive) && timer.exclusive > 0.0) {
      fraction = timer.exclusive / longest;
    }
    const double barWidth = fraction * kBarArea;
    const int y = static_cast<int>(i) * kRowHeight + (kRowHeight - kBarHeight) / 2;
    const std::string value = Milliseconds(timer.exclusive) + " ms";
    const auto colour = colours.find(timer.Label());
    const char* fill = kPalette[(colour == colours.end() ? i : colour->second) % kColours];
    out << "<rect class=\"bar\" x=\"0\" y=\"" << y << "\" width=\"" << Format("%.1f", barWidth)
        << "\" height=\"" << kBarHeight << "\" fill=\"" << fill << "\"><title>"
        << Escaped(timer.Label()) << ": " << value << "</title></rect>\n";
    // The value sits inside a bar long enough to hold it, else just right of it.
    const double textWidth = static_cast<double>(value.size() * kCharWidth) + 8.0;
    const bool inside = barWidth >= textWidth;
    const double x = inside ? barWidth - 4.0 : barWidth + 4.0;
    out << "<text class=\"value\" x=\"" << Format("%.1f", x) << "\" y=\"" << y + kBarHeight / 2 + 4
        << "\" text-anchor=\"" << (inside ? "end" : "start") << "\" fill=\""
        << (inside ? "#fff" : "#222") << "\">" << value << "</text>\n";
  }
  out << "</svg>\n<ul class=\"legend\">\n";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const TimerRecord& timer = *bars[i];
    const auto colour = colours.find(timer.Label());
    const char* fill = kPalette[(colour == colours.end() ? i : colour->second) % kColours];
    out << "<li class=\"legend-item\"><span class=\"swatch\" style=\"background:" << fill
        << "\"></span>" << Escaped(timer.Label()) << "</li>\n";
  }
  out << "</ul>\n</section>\n";
}

}  // namespace

void WriteHtml(const std::vector<const Profile*>& profiles, const Options& options,
               std::ostream& out) {
  const std::size_t limit = options.top > 0 ? static_cast<std::size_t>(options.top)
                                            : static_cast<std::size_t>(kDefaultBars);
  const std::size_t tableRows = options.top > 0 ? limit : static_cast<std::size_t>(-1);
  const std::vector<MergedSeries> merged = Merge(profiles, options.sort);
  // Colours by rank in the merged order by exclusive time, so the top timers differ.
  std::map<std::string, std::size_t> colours;
  for (const MergedSeries& series : Merge(profiles, SortKey::kExclusive)) {
    for (const MergedTimer& timer : series.timers) colours.emplace(timer.label, colours.size());
  }
  std::set<int> nodes;
  for (const Profile* profile : profiles) nodes.insert(profile->id.node);
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>kov-report</title>\n<style>"
      << kStyle << "</style>\n</head>\n<body>\n<h1>KOV profile report</h1>\n<p>" << profiles.size()
      << (profiles.size() == 1 ? " file" : " files") << " from " << nodes.size()
      << (nodes.size() == 1 ? " node" : " nodes")
      << ". Times are wall-clock milliseconds; exclusive time leaves out the instrumented "
         "calls made from a timer.</p>\n";
  if (profiles.empty()) out << "<p>No profile could be read.</p>\n";
  for (const MergedSeries& series : merged) WriteMergedTable(series, tableRows, out);
  if (!profiles.empty()) {
    out << "<h2>Per thread: the top " << limit << " timers by exclusive time</h2>\n";
  }
  for (const Profile* profile : profiles) WriteChart(*profile, limit, colours, out);
  WriteFlameGraphs(profiles, out);
  out << "</body>\n</html>\n";
}

}  // namespace report
}  // namespace kov
