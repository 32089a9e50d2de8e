// kov-report's page: the merged tables and, per thread, a bar chart in inline SVG. The page
// needs nothing from outside and no script.
#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>

#include "report.h"
#include "report_callpath.h"

namespace kov {
namespace report {
namespace {

constexpr int kDefaultBars = 10;
constexpr int kLabelArea = 300;  // pixels left of the bars for the timer's name
constexpr int kLabelChars = 40;  // characters of a name shown there; the rest in the tooltip
constexpr int kBarArea = 560;    // pixels for the longest bar of the page
constexpr int kValueRoom = 110;  // room right of a bar for its value
constexpr int kRowHeight = 24;
constexpr int kBarHeight = 18;
constexpr int kCharWidth = 7;  // an estimate of one character at 12 px, to place the values

// Ten colours that stay apart for most readers; timers keep their colour on every chart, and
// every bar carries its timer's name, so that a colour used twice is never ambiguous.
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
    "rect.negative{fill-opacity:0.35;stroke-width:2;stroke-dasharray:4 2}"
    "line.axis{stroke:#888}";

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

// The timers drawn for a thread: the ones that ran there, by exclusive time, at most limit.
std::vector<const TimerRecord*> Bars(const Profile& profile, std::size_t limit) {
  std::vector<const TimerRecord*> bars;
  for (const TimerRecord* timer : SortedTimers(profile, SortKey::kExclusive)) {
    if (bars.size() == limit) break;
    if (Ran(*timer)) bars.push_back(timer);
  }
  return bars;
}

// One scale for every chart of the page: the room for the largest time on each side of the
// axis, in microseconds. A negative exclusive time (the children measured longer than their
// parent) is drawn left of the axis.
struct Scale {
  double positive = 0.0;
  double negative = 0.0;

  double PixelsPerMicrosecond() const {
    const double range = positive + negative;
    return range > 0.0 ? kBarArea / range : 0.0;
  }
  double Axis() const { return kLabelArea + negative * PixelsPerMicrosecond(); }
};

Scale ScaleOf(const std::vector<std::vector<const TimerRecord*>>& charts) {
  Scale scale;
  for (const auto& bars : charts) {
    for (const TimerRecord* timer : bars) {
      if (!std::isfinite(timer->exclusive)) continue;
      scale.positive = std::max(scale.positive, timer->exclusive);
      scale.negative = std::max(scale.negative, -timer->exclusive);
    }
  }
  return scale;
}

std::string ShortLabel(const std::string& label) {
  if (label.size() <= static_cast<std::size_t>(kLabelChars)) return label;
  return label.substr(0, kLabelChars - 3) + "...";
}

void WriteMergedTable(const MergedSeries& series, std::size_t limit, std::ostream& out) {
  out << "<h2>Merged " << Escaped(series.series) << " files: " << series.threads
      << (series.threads == 1 ? " thread" : " threads") << " on " << series.nodes
      << (series.nodes == 1 ? " node" : " nodes") << "</h2>\n";
  if (series.idleTimers > 0) {
    out << "<p>" << series.idleTimers << (series.idleTimers == 1 ? " timer" : " timers")
        << " that ran on no thread not shown.</p>\n";
  }
  out << "<table class=\"merged\">\n<tr><th rowspan=\"2\">name</th><th rowspan=\"2\">threads"
         "</th><th colspan=\"4\">exclusive ms</th><th colspan=\"4\">inclusive ms</th>"
         "<th colspan=\"4\">calls</th></tr>\n<tr>";
  for (int i = 0; i < 3; ++i) out << "<th>total</th><th>mean</th><th>min</th><th>max</th>";
  out << "</tr>\n";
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
    for (const std::string& cell :
         {timer.calls.total.Text(), Format("%.1f", timer.calls.mean),
          std::to_string(timer.calls.minimum), std::to_string(timer.calls.maximum)}) {
      out << "<td class=\"n\">" << cell << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</table>\n";
}

// One bar: the name left of the axis area, the bar from the axis, its value beside it.
void WriteBar(const TimerRecord& timer, int row, const Scale& scale, const char* fill,
              std::ostream& out) {
  const double value = std::isfinite(timer.exclusive) ? timer.exclusive : 0.0;
  const double length = std::fabs(value) * scale.PixelsPerMicrosecond();
  const double axis = scale.Axis();
  const bool negative = value < 0.0;
  const double x = negative ? axis - length : axis;
  const int y = row * kRowHeight + (kRowHeight - kBarHeight) / 2;
  const int baseline = y + kBarHeight / 2 + 4;
  const std::string label = Escaped(timer.Label());
  const std::string shown = Milliseconds(timer.exclusive) + " ms";
  out << "<text class=\"label\" x=\"" << kLabelArea - 8 << "\" y=\"" << baseline
      << "\" text-anchor=\"end\">" << Escaped(ShortLabel(timer.Label())) << "</text>\n";
  out << "<rect class=\"bar" << (negative ? " negative" : "") << "\" x=\"" << Format("%.2f", x)
      << "\" y=\"" << y << "\" width=\"" << Format("%.2f", length) << "\" height=\"" << kBarHeight
      << "\" fill=\"" << fill << "\" stroke=\"" << fill << "\" data-us=\""
      << ExactNumber(timer.exclusive) << "\"><title>" << label << ": " << shown
      << "</title></rect>\n";
  // The value sits inside a bar long enough to hold it, else beyond its end.
  const double textWidth = static_cast<double>(shown.size() * kCharWidth) + 8.0;
  const bool inside = !negative && length >= textWidth;
  const double textX = inside ? x + length - 4.0 : negative ? axis + 4.0 : x + length + 4.0;
  out << "<text class=\"value\" x=\"" << Format("%.1f", textX) << "\" y=\"" << baseline
      << "\" text-anchor=\"" << (inside ? "end" : "start") << "\" fill=\""
      << (inside ? "#fff" : "#222") << "\">" << shown << "</text>\n";
}

void WriteChart(const Profile& profile, const std::vector<const TimerRecord*>& bars,
                const Scale& scale, const std::map<std::string, std::size_t>& colours,
                std::ostream& out) {
  out << "<section class=\"thread\">\n<h3>" << Escaped(profile.path) << ": "
      << Escaped(ThreadTitle(profile)) << "</h3>\n";
  if (bars.empty()) {
    out << "<p>No timer ran on this thread.</p>\n</section>\n";
    return;
  }
  const int width = kLabelArea + kBarArea + kValueRoom;
  const int height = static_cast<int>(bars.size()) * kRowHeight;
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" << width
      << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << ' ' << height
      << "\" role=\"img\" aria-label=\"exclusive time per timer\">\n";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto colour = colours.find(bars[i]->Label());
    const std::size_t rank = colour == colours.end() ? i : colour->second;
    WriteBar(*bars[i], static_cast<int>(i), scale, kPalette[rank % kColours], out);
  }
  out << "<line class=\"axis\" x1=\"" << Format("%.2f", scale.Axis()) << "\" y1=\"0\" x2=\""
      << Format("%.2f", scale.Axis()) << "\" y2=\"" << height << "\"/>\n";
  out << "</svg>\n</section>\n";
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
  const std::vector<MergedSeries> byExclusive = options.sort == SortKey::kExclusive
                                                    ? std::vector<MergedSeries>()
                                                    : Merge(profiles, SortKey::kExclusive);
  for (const MergedSeries& series : options.sort == SortKey::kExclusive ? merged : byExclusive) {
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
    out << "<h2>Per thread: the top " << limit
        << " timers by exclusive time, all charts on one scale</h2>\n";
  }
  std::vector<std::vector<const TimerRecord*>> charts;
  for (const Profile* profile : profiles) charts.push_back(Bars(*profile, limit));
  const Scale scale = ScaleOf(charts);
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    WriteChart(*profiles[i], charts[i], scale, colours, out);
  }
  WriteFlameGraphs(profiles, out);
  out << "</body>\n</html>\n";
}

}  // namespace report
}  // namespace kov
