// kov-report's CSV and JSON: one row per timer and per event of each file, every field.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "report.h"

namespace kov {
namespace report {
namespace {

// A CSV field, quoted when it holds a separator, a quote, a line end or edge blanks.
std::string CsvText(const std::string& text) {
  // The empty test comes first because front() and back() need at least one character. Empty text
  // is therefore not plain and comes out as two quotes.
  const bool plain = !text.empty() && text.find_first_of(",\"\r\n") == std::string::npos &&
                     text.front() != ' ' && text.back() != ' ';
  if (plain) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The length of the UTF-8 sequence starting at text[i], or 0 when it is not a valid one.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  unsigned least = 0;
  // Leads 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 only codes past
  // 0x10ffff. They get 0, as does a continuation byte in the lead's place.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop below reads text[i
  // + k].
  if (i + length > text.size()) return 0;
  // The shift leaves the lead's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for four.
  // For e2 82 ac the code goes 0x2, 0x82, 0x20ac.
  unsigned code = lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if ((byte & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte & 0x3f);
  }
  // Well-formed bytes can still be invalid: e0 80 80 gives 0, below its least 0x800; ed a0 80
  // gives the surrogate 0xd800; f4 90 80 80 gives 0x110000.
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

// A JSON string. Names are bytes of no stated encoding: valid UTF-8 passes through, any other
// byte is read as Latin-1, so the output is always valid JSON.
std::string JsonText(const std::string& text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(byte);
      ++i;
    } else if (byte < 0x20 || byte == 0x7f) {
      quoted += Format("\\u%04x", byte);
      ++i;
    } else if (byte < 0x80) {
      quoted += static_cast<char>(byte);
      ++i;
    } else if (const std::size_t length = Utf8Length(text, i)) {
      quoted.append(text, i, length);
      i += length;
    } else {
      quoted += Format("\\u%04x", byte);
      ++i;
    }
  }
  return quoted + "\"";
}

// JSON has no infinities or NaN: those go as the strings the profile files use.
std::string JsonNumber(double value) {
  const std::string text = ExactNumber(value);
  return std::isfinite(value) ? text : "\"" + text + "\"";
}

// Calls visit with exactly one of the two pointers set, timers before events within each profile.
// The callers branch on the timer pointer alone and dereference the event otherwise. Sorting and
// the top limit apply to timers only; events keep their stored order.
template <typename Visit>
void ForEachRow(const std::vector<const Profile*>& profiles, const Options& options, Visit visit) {
  for (const Profile* profile : profiles) {
    std::vector<const TimerRecord*> timers = SortedTimers(*profile, options.sort);
    // A top of 0 or less means no limit. The size test matters too: resize on a shorter list would
    // pad it with null pointers, which visit would take for events.
    if (options.top > 0 && timers.size() > static_cast<std::size_t>(options.top)) {
      timers.resize(options.top);
    }
    for (const TimerRecord* timer : timers) visit(*profile, timer, nullptr);
    for (const EventRecord& event : profile->events) visit(*profile, nullptr, &event);
  }
}

}  // namespace

// Both kinds of row fill the same 18 columns, so a change to the header needs matching changes to
// the comma runs in both branches below.
void WriteCsv(const std::vector<const Profile*>& profiles, const Options& options,
              std::ostream& out) {
  out << "record,file,node,context,thread,thread_name,name,type,group,calls,child_calls,exclusive_"
         "us,"
         "inclusive_us,count,maximum,minimum,mean,sum_of_squares\n";
  ForEachRow(profiles, options,
             [&](const Profile& profile, const TimerRecord* timer, const EventRecord* event) {
               out << (timer != nullptr ? "timer" : "event") << ',' << CsvText(profile.path) << ','
                   << profile.id.node << ',' << profile.id.context << ',' << profile.id.thread
                   << ',' << (profile.threadName.empty() ? "" : CsvText(profile.threadName)) << ',';
               if (timer != nullptr) {
                 // The five closing commas leave count to sum_of_squares empty.
                 out << CsvText(timer->name) << ',' << CsvText(timer->type) << ','
                     << CsvText(timer->group) << ',' << timer->calls << ',' << timer->childCalls
                     << ',' << ExactNumber(timer->exclusive) << ',' << ExactNumber(timer->inclusive)
                     << ",,,,,\n";
               } else {
                 // Seven commas skip the six columns from type to inclusive_us.
                 out << CsvText(event->name) << ",,,,,,," << event->count << ','
                     << ExactNumber(event->maximum) << ',' << ExactNumber(event->minimum) << ','
                     << ExactNumber(event->mean) << ',' << ExactNumber(event->sumOfSquares) << '\n';
               }
             });
}

void WriteJson(const std::vector<const Profile*>& profiles, const Options& options,
               std::ostream& out) {
  // Rows arrive with each profile's timers and events in turn, but the JSON has two separate
  // arrays. Both are collected in memory and written at the end.
  std::string timers;
  std::string events;
  ForEachRow(profiles, options,
             [&](const Profile& profile, const TimerRecord* timer, const EventRecord* event) {
               // The object stays open here; each branch below adds its own fields and the closing
               // brace.
               std::string row = "{\"file\": " + JsonText(profile.path) +
                                 ", \"node\": " + std::to_string(profile.id.node) +
                                 ", \"context\": " + std::to_string(profile.id.context) +
                                 ", \"thread\": " + std::to_string(profile.id.thread) +
                                 ", \"thread_name\": " + JsonText(profile.threadName);
               if (timer != nullptr) {
                 row += ", \"name\": " + JsonText(timer->name) +
                        ", \"type\": " + JsonText(timer->type) +
                        ", \"group\": " + JsonText(timer->group) +
                        ", \"calls\": " + std::to_string(timer->calls) +
                        ", \"child_calls\": " + std::to_string(timer->childCalls) +
                        ", \"exclusive_us\": " + JsonNumber(timer->exclusive) +
                        ", \"inclusive_us\": " + JsonNumber(timer->inclusive) + "}";
                 // The comma goes before a row, not after it, so the last one has none trailing.
                 timers += (timers.empty() ? "\n    " : ",\n    ") + row;
               } else {
                 row += ", \"name\": " + JsonText(event->name) +
                        ", \"count\": " + std::to_string(event->count) +
                        ", \"maximum\": " + JsonNumber(event->maximum) +
                        ", \"minimum\": " + JsonNumber(event->minimum) +
                        ", \"mean\": " + JsonNumber(event->mean) +
                        ", \"sum_of_squares\": " + JsonNumber(event->sumOfSquares) + "}";
                 events += (events.empty() ? "\n    " : ",\n    ") + row;
               }
             });
  // An array without rows is written as [] on one line.
  out << "{\n  \"timers\": [" << timers << (timers.empty() ? "" : "\n  ") << "],\n  \"events\": ["
      << events << (events.empty() ? "" : "\n  ") << "]\n}\n";
}

}  // namespace report
}  // namespace kov
