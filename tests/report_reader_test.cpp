// Tests kov-report's reader: file names, the strict parse of profile text, reading directories.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "profile_reader.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using kov::format::CountRule;
using kov::report::CollectProfiles;
using kov::report::FileKind;
using kov::report::FileName;
using kov::report::Profile;
using kov::report::ReadError;
using kovtest::EventLine;
using kovtest::HeaderLines;
using kovtest::TimerLine;

// Written in binary mode so that the line ends are exactly the ones given, on every platform.
void WriteBytes(const std::string& path, const std::string& text) {
  // Opening the stream this way empties a file that is already there, so a test can reuse one
  // path. The stream closes when the function returns, so the whole text is on disk before a
  // reader opens the path.
  std::ofstream out(path, std::ios::binary);
  // A std::string goes out by its length, so zero bytes inside the text reach the file too. The
  // case made of a million zero bytes relies on this.
  out << text;
}

// Puts a carriage return before each line feed, so "a\nb\n" becomes "a\r\nb\r\n". Pass it text
// with plain line feeds: a line that already ends in CRLF would get a second carriage return.
std::string WithCrLf(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

// This line closes the timer section, and the reader wants exactly this text: the broken cases
// show "1 aggregates" being refused. It must stay defined above the constants further down that
// are built from it, because they are initialized in order of definition.
const std::string kAggregates = "0 aggregates\n";
// Comes between the "N userevents" line and the first event line. The numbers of an event line
// follow the order given here: count, maximum, minimum, mean, sum of squares.
const std::string kEventColumns = "# eventname numevents max min mean sumsqr\n";

// ---- File names --------------------------------------------------------------------------

struct NameCase {
  const char* name;
  FileKind kind;
  // The file name without its ids. For a dated dump it keeps the date and the "sel_" in front, so
  // two dumps of one prefix taken at different dates are different series.
  const char* series;
  // The series without "sel_" and without the date: both "dump__DATE__" and "sel_dump__DATE__"
  // give "dump".
  const char* prefix;
  // The text between the double underscores, or an empty string for a name that carries no date.
  const char* date;
  // An id that the name leaves out is 0. Two kinds may do so: "temp.0.0" has no thread, and
  // "dump_functionnames_n,c.2.1" gives node 2, context 1, thread 0.
  int node, context, thread;
  // How far the count in the file's header binds the number of timer lines. It is derived from the
  // kind alone, through AnnouncedCount, and not from the file's contents.
  CountRule count;
};

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, SplitsSeriesAndIds) {
  const NameCase& c = GetParam();
  FileName name;
  // A fatal check, because the fields compared below mean nothing when the name was refused. The
  // name is added to the message, since one test body serves the whole table.
  ASSERT_TRUE(kov::report::ParseFileName(c.name, &name)) << c.name;
  EXPECT_EQ(name.kind, c.kind);
  EXPECT_EQ(name.series, c.series);
  EXPECT_EQ(name.prefix, c.prefix);
  EXPECT_EQ(name.date, c.date);
  EXPECT_EQ(name.node, c.node);
  EXPECT_EQ(name.context, c.context);
  EXPECT_EQ(name.thread, c.thread);
  EXPECT_EQ(kov::format::AnnouncedCount(name.kind), c.count);
}

// The date as it stands inside the dated names of the table. It holds hyphens and colons but no
// dots, so the dots in such a name still separate just the three ids.
const char kDate[] = "Thu-Mar-14-09:26:53-2024";

constexpr CountRule kExact = CountRule::kExact;
constexpr CountRule kEither = CountRule::kEither;

// What each kind of file announces: only the name tells a dump of selected timers, and an
// undated one has the name of a dump of every timer.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTest,
    ::testing::Values(
        NameCase{"profile.0.0.2", FileKind::kProfile, "profile", "profile", "", 0, 0, 2, kExact},
        NameCase{"profile.-1.0.0", FileKind::kProfile, "profile", "profile", "", -1, 0, 0, kExact},
        NameCase{"profile.3.-2.127", FileKind::kProfile, "profile", "profile", "", 3, -2, 127,
                 kExact},
        NameCase{"dump.0.0.0", FileKind::kDump, "dump", "dump", "", 0, 0, 0, kEither},
        NameCase{"mine.1.2.3", FileKind::kDump, "mine", "mine", "", 1, 2, 3, kEither},
        NameCase{"dump__Thu-Mar-14-09:26:53-2024__.0.0.0", FileKind::kDatedDump,
                 "dump__Thu-Mar-14-09:26:53-2024__", "dump", kDate, 0, 0, 0, kExact},
        NameCase{"sel_dump__Thu-Mar-14-09:26:53-2024__.0.0.1", FileKind::kSelectedDump,
                 "sel_dump__Thu-Mar-14-09:26:53-2024__", "dump", kDate, 0, 0, 1,
                 CountRule::kNamesAsked},
        NameCase{"temp.0.0.0", FileKind::kTemporary, "temp", "temp", "", 0, 0, 0, kEither},
        NameCase{"temp.0.0", FileKind::kTemporary, "temp", "temp", "", 0, 0, 0, kEither},
        NameCase{".profile.0.0.1", FileKind::kTemporary, ".profile", ".profile", "", 0, 0, 1,
                 kEither},
        NameCase{"dump_functionnames_n,c.2.1", FileKind::kNameListing, "dump_functionnames_n,c",
                 "dump_functionnames_n,c", "", 2, 1, 0, kExact},
        NameCase{"threadname.0.0.4", FileKind::kThreadName, "threadname", "threadname", "", 0, 0, 4,
                 kExact},
        // The extremes of the ids a program may set.
        NameCase{"profile.2147483647.-2147483648.3", FileKind::kProfile, "profile", "profile", "",
                 2147483647, -2147483647 - 1, 3, kExact},
        NameCase{"profile.1000000000.0.0", FileKind::kProfile, "profile", "profile", "", 1000000000,
                 0, 0, kExact}));

// These names have too few ids, nothing before the ids, text after them, or an id that is not a
// plain int. The limits are tested one step outside: 2147483648 and -2147483649 are refused, while
// the table above accepts 2147483647 and -2147483648. "profile.0.0" fails although "temp.0.0"
// passes, because the missing thread is allowed by kind.
TEST(FileName, RefusesNamesWithoutThreeIds) {
  for (const char* name :
       {"profile.0.0", "mine.0.0", "dump_functionnames_n,c.0", "profile.a.0.0", ".0.0.0",
        "profile.0.0.0.txt", "profile.0.0.", "profile.0.0.99999999999", "profile.0.0.2147483648",
        "profile.-2147483649.0.0", "profile.--1.0.0", "profile.0.+1.0",
        "kov-writing.profile.0.0.1.4242.tmp"}) {  // the library's own temporary files
    FileName parsed;
    EXPECT_FALSE(kov::report::ParseFileName(name, &parsed)) << name;
  }
}

// ---- Text that follows the format --------------------------------------------------------

TEST(ReadProfileText, DemoFileKeepsNamesTypesAndNumbers) {
  const std::string text =
      HeaderLines(3) +
      TimerLine("int main(int, char **)", " ", 1, 2, 2394197.456527472, 3001122.472822905,
                "KOV_DEFAULT") +
      TimerLine("ThreadProc", "void (void*)", 0, 0, 0, 0, "KOV_USER1") +
      TimerLine("int foo(int, int)", " ", 1, 2, 60.28929162025452, 405348.4312942028, "KOV_USER") +
      kAggregates;
  Profile profile;
  ReadError error;
  // The argument true asks for the strict count: the header's 3 must match the number of timer
  // lines. Later tests pass false to lift that rule. The error text is printed when the parse
  // fails, so a failing run names the line at fault.
  ASSERT_TRUE(kov::report::ParseProfileText(text, true, &profile, &error)) << error.Text();
  EXPECT_EQ(profile.declaredTimers, 3);
  ASSERT_EQ(profile.timers.size(), 3u);
  const auto& main = profile.timers[0];
  EXPECT_EQ(main.name, "int main(int, char **)");
  // A timer without a type is written with a single blank as its type, and the reader keeps that
  // blank instead of turning it into an empty string.
  EXPECT_EQ(main.type, " ");
  EXPECT_EQ(main.calls, 1);
  EXPECT_EQ(main.childCalls, 2);
  // Exact comparison of doubles is intended here: these values come back unchanged from the 16
  // digits they are printed with, so a tolerance would only hide a loss.
  EXPECT_EQ(main.exclusive, 2394197.456527472);
  EXPECT_EQ(main.inclusive, 3001122.472822905);
  EXPECT_EQ(main.group, "KOV_DEFAULT");
  EXPECT_EQ(main.line, 3);
  // Label() drops a type that is a lone blank, so nothing trails the name. The second timer shows
  // the other case, where name and type are joined by one blank.
  EXPECT_EQ(main.Label(), "int main(int, char **)");
  EXPECT_EQ(profile.timers[1].name, "ThreadProc");
  EXPECT_EQ(profile.timers[1].type, "void (void*)");
  EXPECT_EQ(profile.timers[1].Label(), "ThreadProc void (void*)");
  EXPECT_EQ(profile.timers[2].line, 5);
  EXPECT_TRUE(profile.events.empty());
}

struct LabelCase {
  std::string name, type, group;
};

class TimerLabelTest : public ::testing::TestWithParam<LabelCase> {};

// Names, types and labels that hold blanks, quotes and even the text of a line's tail.
TEST_P(TimerLabelTest, ReadBackFromTheRight) {
  // Name and type share one pair of quotes with a blank between them: "foo" with type " " is
  // written as "foo  " with two blanks, and with an empty type as "foo " with one.
  const LabelCase& c = GetParam();
  const std::string text =
      HeaderLines(1) + TimerLine(c.name, c.type, 7, -3, 1.5, 2.5, c.group) + kAggregates;
  Profile profile;
  ReadError error;
  ASSERT_TRUE(kov::report::ParseProfileText(text, true, &profile, &error)) << error.Text();
  ASSERT_EQ(profile.timers.size(), 1u);
  const auto& timer = profile.timers[0];
  // Compares the joined text first and the split afterwards. If this line passes and the next two
  // fail, the quoted text was found correctly and just the border between name and type is wrong.
  EXPECT_EQ(timer.name + " " + timer.type, c.name + " " + c.type);
  EXPECT_EQ(timer.name, c.name);
  EXPECT_EQ(timer.type, c.type);
  EXPECT_EQ(timer.group, c.group);
  EXPECT_EQ(timer.calls, 7);
  // A negative child call count is valid input: the sign is kept and the line is not refused.
  EXPECT_EQ(timer.childCalls, -3);
  EXPECT_EQ(timer.exclusive, 1.5);
  EXPECT_EQ(timer.inclusive, 2.5);
}

// The name holding a full tail shows why a line is read from its right end. A scan from the left
// would stop at the quote after "tail" and take 1 2 3 4 as the numbers and "x" as the group, while
// the real ones, 7 -3 1.5 2.5, stand further right. The cases with quotes in the group test the
// same rule at the other end of the line.
INSTANTIATE_TEST_SUITE_P(
    Labels, TimerLabelTest,
    ::testing::Values(LabelCase{"foo", "", "KOV_USER"}, LabelCase{"foo", " ", "KOV_USER"},
                      LabelCase{"int foo(int, int)", "C", "G"},
                      LabelCase{"say \"hi\"", " ", "KOV_USER"},
                      LabelCase{"tail\" 1 2 3 4 0 GROUP=\"x\" ", " ", "KOV_USER"},
                      LabelCase{"x", " ", "my \"quoted\" group"}, LabelCase{"x", " ", ""},
                      LabelCase{"\"", " ", "G"}));

TEST(ReadProfileText, EventSectionWithQuotedNames) {
  // The first event has numbers that fit together: the samples 9, 1 and 5 give count 3, maximum 9,
  // minimum 1, mean 15 / 3 = 5 and sum of squares 81 + 1 + 25 = 107. Five different values also
  // reveal two swapped columns.
  const std::string text = HeaderLines(1) + TimerLine("f", " ", 1, 0, 10, 10, "G") + kAggregates +
                           "2 userevents\n" + kEventColumns +
                           EventLine("bytes \"sent\" 1 2", 3, 9, 1, 5, 107) +
                           EventLine("empty", 1, -0.0, 1E-05, 9.999999E+06, 0);
  Profile profile;
  ReadError error;
  ASSERT_TRUE(kov::report::ParseProfileText(text, true, &profile, &error)) << error.Text();
  ASSERT_EQ(profile.events.size(), 2u);
  EXPECT_EQ(profile.events[0].name, "bytes \"sent\" 1 2");
  EXPECT_EQ(profile.events[0].count, 3);
  EXPECT_EQ(profile.events[0].maximum, 9);
  EXPECT_EQ(profile.events[0].minimum, 1);
  EXPECT_EQ(profile.events[0].mean, 5);
  EXPECT_EQ(profile.events[0].sumOfSquares, 107);
  EXPECT_EQ(profile.events[0].line, 7);
  // The sign bit is read because -0.0 == 0.0 holds, and an equality check would pass even if the
  // minus sign had been lost.
  EXPECT_TRUE(std::signbit(profile.events[1].maximum));
  EXPECT_EQ(profile.events[1].minimum, 1E-05);
  EXPECT_EQ(profile.events[1].mean, 9.999999E+06);
}

TEST(ReadProfileText, CrLfLineEndsReadLikeLf) {
  const std::string text = HeaderLines(1) + TimerLine("a b", " ", 1, 0, 3, 4, "G") + kAggregates +
                           "1 userevents\n" + kEventColumns + EventLine("e", 1, 2, 2, 2, 4);
  Profile lf, crlf;
  ReadError error;
  ASSERT_TRUE(kov::report::ParseProfileText(text, true, &lf, &error)) << error.Text();
  // The converted text must give the same result, so the carriage return has to go before a line
  // is taken apart. Left in place, it would follow the blank that ends a timer line and stick to
  // the last number of an event line.
  ASSERT_TRUE(kov::report::ParseProfileText(WithCrLf(text), true, &crlf, &error)) << error.Text();
  ASSERT_EQ(crlf.timers.size(), 1u);
  EXPECT_EQ(crlf.timers[0].name, "a b");
  EXPECT_EQ(crlf.timers[0].type, " ");
  EXPECT_EQ(crlf.timers[0].group, "G");
  ASSERT_EQ(crlf.events.size(), 1u);
  EXPECT_EQ(crlf.events[0].name, "e");
  EXPECT_EQ(crlf.events[0].sumOfSquares, 4);
}

// Every number "%.16G" can write reads back as the double it came from (16 digits are exact
// for these values), the largest double included, whose 16 digits round up past it.
TEST(ReadProfileText, NumbersInEveryFormThePrinterUses) {
  // The values cover both notations of "%.16G": 1500 prints in plain digits, while 1E-05 and 1E+16
  // print with an exponent. Signed zero, the infinities and the smallest denormal are the forms a
  // hand-written number parser most easily gets wrong.
  const double values[] = {0.0,
                           -0.0,
                           1500,
                           2478995.781702518,
                           1E-05,
                           9.999999E+06,
                           1E+16,
                           123456789012345.6,
                           DBL_MAX,
                           -DBL_MAX,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  // One more than the table holds, for the NaN line added below. The strict parse fails if this
  // count and the lines do not agree.
  std::string text = HeaderLines(static_cast<int>(std::size(values)) + 1);
  for (double value : values) text += TimerLine("t", " ", 0, 0, value, value, "G");
  // NaN gets a line of its own because it is not equal to itself, so the comparison loop could not
  // check it. The second column holds the negated NaN, which may print with a minus sign.
  text += TimerLine("n", " ", 0, 0, std::nan(""), -std::nan(""), "G") + kAggregates;
  Profile profile;
  ReadError error;
  ASSERT_TRUE(kov::report::ParseProfileText(text, true, &profile, &error)) << error.Text();
  ASSERT_EQ(profile.timers.size(), std::size(values) + 1);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.16G", values[i]);
    EXPECT_EQ(profile.timers[i].exclusive, values[i]) << printed;
    // Tells 0.0 from -0.0, which the equality check above treats as the same value.
    EXPECT_EQ(std::signbit(profile.timers[i].exclusive), std::signbit(values[i])) << printed;
  }
  EXPECT_TRUE(std::isnan(profile.timers.back().exclusive));
  EXPECT_TRUE(std::isnan(profile.timers.back().inclusive));
}

// The writer's numbers are the text "%.16G" makes of them, whatever their form: the edge
// values, then doubles of every exponent drawn from a fixed seed.
TEST(WriteNumbers, TextIsWhatPrintfMakesOfTheNumber) {
  // Several values sit on either side of the points where "%.16G" changes notation: 1E+15 is
  // written in full and 1E+16 with an exponent, 0.0001 in full and 1E-05 with an exponent. 1500
  // and 0.5 check that trailing zeros are dropped.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.5,
                                1500,
                                1E+15,
                                1E+16,
                                9999999999999999.0,
                                99999999999999990.0,
                                1E-05,
                                0.0001,
                                123456789012345.6,
                                2478995.781702518,
                                DBL_MAX,
                                -DBL_MAX,
                                DBL_MIN,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::nan(""),
                                -std::nan("")};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    // The product wraps modulo 2^64, which is defined for unsigned types, so each run tests the
    // same sequence and a failure can be repeated.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::uint64_t bits = state;
    double value = 0.0;
    // Copies the 64 bits into the double as they are. A cast would convert the integer's value and
    // yield just large whole numbers, while raw bits reach small and large exponents and both
    // signs. A pattern that happens to be a NaN is welcome too, since the comparison below is made
    // on text.
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
    // Times as the library makes them: microseconds with a few digits of fraction.
    values.push_back(static_cast<double>(state >> 40) / 1000.0);
  }
  for (double value : values) {
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.16G", value);
    // AppendNumber adds to the end of the string, so a fresh one is needed for each value.
    std::string written;
    kov::format::AppendNumber(&written, value);
    // Fatal on purpose: a fault in the formatting could otherwise report tens of thousands of
    // failures. Comparing text also covers NaN and -0.0, which a comparison of numbers could not.
    ASSERT_EQ(written, printed);
  }
}

// A selected dump's count is the number of names asked for, not the lines written.
TEST(ReadProfileText, LooseCountAcceptsAnyNumberOfTimerLines) {
  // The text has two timer lines, so the counts 0 and 1 are too small and 5 is too large. No entry
  // equals 2, because the strict parse at the end of the loop must fail for each.
  for (int announced : {0, 1, 5}) {
    const std::string text = HeaderLines(announced) + TimerLine("a", " ", 1, 0, 1, 1, "G") +
                             TimerLine("a", " ", 1, 0, 1, 1, "G") + kAggregates;
    Profile profile;
    ReadError error;
    ASSERT_TRUE(kov::report::ParseProfileText(text, false, &profile, &error)) << error.Text();
    // The announced number is kept as it was read and is not corrected to the number of lines
    // found, so a caller can still compare the two.
    EXPECT_EQ(profile.declaredTimers, announced);
    EXPECT_EQ(profile.timers.size(), 2u);
    EXPECT_FALSE(kov::report::ParseProfileText(text, true, &profile, &error));
  }
}

// ---- Text that breaks the format ---------------------------------------------------------

struct BrokenCase {
  // Also becomes the name of the test, with other characters than letters and digits turned into
  // underscores. Two entries must therefore still differ after that change.
  const char* what;
  std::string text;
  int line;
  const char* message;  // a part of the message
};

class BrokenTextTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenTextTest, NamesTheLineAndTheFault) {
  const BrokenCase& c = GetParam();
  Profile profile;
  ReadError error;
  ASSERT_FALSE(kov::report::ParseProfileText(c.text, true, &profile, &error));
  EXPECT_EQ(error.line, c.line) << error.message;
  // Looks for a part of the message, so a case can state the decisive words and leave out the
  // rest.
  EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
}

// Takes the four numbers as raw text, so a case can hold forms such as "1x" or "1e-05" that a line
// built from real numbers would not contain. The fixed 0 and the group that follow are valid,
// which leaves the numbers as the one fault in the line.
std::string Timer(const std::string& numbers) {
  return "\"foo  \" " + numbers + " 0 GROUP=\"G\" \n";
}

const std::string kOneTimer = HeaderLines(1) + TimerLine("foo", " ", 1, 0, 5, 5, "G");
const std::string kWithEvents = kOneTimer + kAggregates;

// The cases follow the order of the file: header, timers, aggregate line, events. Numbers are
// taken from the right, so a line with one number too few is reported at its call count, the
// leftmost field. The case with a NUL byte gives its length, 29, because a std::string made from a
// plain literal would end at that byte.
std::vector<BrokenCase> BrokenCases() {
  // The timer line of kOneTimer without its header, so that cases can pair it with a header
  // announcing a different count.
  const std::string goodTimer = TimerLine("foo", " ", 1, 0, 5, 5, "G");
  return {
      {"empty file", "", 1, "file is empty"},
      {"header word", "1 functions\n", 1, "expected \"N templated_functions\""},
      {"header count", "x templated_functions\n", 1, "is not an integer: \"x\""},
      {"negative count", "-1 templated_functions\n", 1, "is below 0"},
      {"count too large", "99999999999999999999 templated_functions\n", 1, "out of range"},
      {"no column line", "1 templated_functions\n", 2, "file ends before the column line"},
      {"wrong column line", "1 templated_functions\n# Name Calls\n", 2, "column line"},
      {"header without line end", "1 templated_functions", 1, "no line end"},
      {"timer line cut short", HeaderLines(1) + "\"foo  \" 1 0 5", 3, "no line end"},
      {"missing timer lines", HeaderLines(2) + goodTimer + kAggregates, 4,
       "announces 2 timer lines, the file has 1"},
      {"extra timer line", HeaderLines(1) + goodTimer + goodTimer + kAggregates, 4,
       "announces 1 timer line, the file has more"},
      {"ends in the timers", HeaderLines(2) + goodTimer, 4, "timer line 2 of 2"},
      {"no aggregate line", kOneTimer, 4, "\"0 aggregates\""},
      {"garbage for aggregates", kOneTimer + "1 aggregates\n", 4, "expected \"0 aggregates\""},
      {"not a timer line", HeaderLines(1) + "foo 1 0 5 5 0 GROUP=\"G\" \n", 3,
       "expected a timer line"},
      {"calls not a number", HeaderLines(1) + Timer("1x 0 5 5"), 3,
       "call count is not an integer: \"1x\""},
      {"calls with plus", HeaderLines(1) + Timer("+1 0 5 5"), 3, "call count is not an integer"},
      {"calls with leading zero", HeaderLines(1) + Timer("01 0 5 5"), 3,
       "call count is not an integer"},
      {"calls out of range", HeaderLines(1) + Timer("99999999999999999999 0 5 5"), 3,
       "call count is out of range"},
      {"child calls", HeaderLines(1) + Timer("1 - 5 5"), 3, "child call count"},
      {"exclusive two dots", HeaderLines(1) + Timer("1 0 1.5.3 5"), 3,
       "exclusive time is not a number: \"1.5.3\""},
      {"exclusive small e", HeaderLines(1) + Timer("1 0 1e-05 5"), 3,
       "exclusive time is not a number"},
      {"exclusive one exponent digit", HeaderLines(1) + Timer("1 0 1E-5 5"), 3,
       "exclusive time is not a number"},
      {"exclusive bare dot", HeaderLines(1) + Timer("1 0 5. 5"), 3,
       "exclusive time is not a number"},
      {"inclusive lower case inf", HeaderLines(1) + Timer("1 0 5 inf"), 3,
       "inclusive time is not a number"},
      {"inclusive hex", HeaderLines(1) + Timer("1 0 5 0x10"), 3, "inclusive time is not a number"},
      {"double blank", HeaderLines(1) + Timer("1  0 5 5"), 3, "not an integer: \"\""},
      {"too few numbers", HeaderLines(1) + "\"foo  \" 1 5 5 0 GROUP=\"G\" \n", 3,
       "call count is not an integer"},
      {"profile calls not 0", HeaderLines(1) + "\"foo  \" 1 0 5 5 1 GROUP=\"G\" \n", 3,
       "no \" 0 GROUP=\""},
      {"no trailing blank", HeaderLines(1) + "\"foo  \" 1 0 5 5 0 GROUP=\"G\"\n", 3,
       "does not end with GROUP"},
      {"no blank in quotes", HeaderLines(1) + "\"foo\" 1 0 5 5 0 GROUP=\"G\" \n", 3,
       "not separated by a blank"},
      {"no closing quote", HeaderLines(1) + "\"foo 1 0 5 5 0 GROUP=\"G\" \n", 3,
       "no name in double quotes"},
      {"NUL byte", HeaderLines(1) + std::string("\"fo\0  \" 1 0 5 5 0 GROUP=\"G\" \n", 29), 3,
       "NUL"},
      // Written back, the label's carriage return would be a blank, and " 0 GROUP=" in it
      // the separator: the writers never leave one inside a line.
      {"carriage return inside a line",
       HeaderLines(1) + "\"foo  \" 1 0 5 5 0 GROUP=\"G\"\r0 0 0 0 0 GROUP=\"H\" \n", 3,
       "carriage return"},
      {"zero user events", kWithEvents + "0 userevents\n" + kEventColumns, 5, "is below 1"},
      {"bad event count line", kWithEvents + "garbage\n", 5, "expected \"N userevents\""},
      {"text after aggregates without line end", kWithEvents + "1 userevents", 5, "no line end"},
      {"wrong event column line", kWithEvents + "1 userevents\n# eventname\n", 6,
       "event column line"},
      {"missing event lines",
       kWithEvents + "2 userevents\n" + kEventColumns + EventLine("e", 1, 1, 1, 1, 1), 8,
       "file ends before event line 2 of 2"},
      {"extra event line",
       kWithEvents + "1 userevents\n" + kEventColumns + EventLine("e", 1, 1, 1, 1, 1) +
           EventLine("f", 1, 1, 1, 1, 1),
       8, "text after the 1 event line announced"},
      {"blank line at the end", kWithEvents + "\n", 5, "expected \"N userevents\""},
      {"event count not a number",
       kWithEvents + "1 userevents\n" + kEventColumns + "\"e\" one 1 1 1 1\n", 7,
       "event count is not an integer"},
      {"event mean not a number",
       kWithEvents + "1 userevents\n" + kEventColumns + "\"e\" 1 1 1 NaN 1\n", 7,
       "event mean is not a number"},
      {"event without quotes", kWithEvents + "1 userevents\n" + kEventColumns + "e 1 1 1 1 1\n", 7,
       "expected an event line"},
      {"event too few numbers", kWithEvents + "1 userevents\n" + kEventColumns + "\"e\" 1 1 1 1\n",
       7, "event count is not an integer"},
      {"event name without closing quote",
       kWithEvents + "1 userevents\n" + kEventColumns + "\"e 1 1 1 1 1\n", 7,
       "no name in double quotes"},
  };
}

// The last argument makes the test names. GoogleTest accepts just letters, digits and underscores
// there, so "calls with plus" is registered as "calls_with_plus".
INSTANTIATE_TEST_SUITE_P(Broken, BrokenTextTest, ::testing::ValuesIn(BrokenCases()),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                           std::string name = info.param.what;
                           for (char& c : name) {
                             // The cast matters because std::isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// ---- Files and directories ----------------------------------------------------------------

TEST(CollectProfiles, ReadsEveryFileOfADirectoryAndReportsTheBrokenOnes) {
  kovtest::TempDir dir;
  // Announces one timer and has one, so it passes under the strict count that "profile" files are
  // held to.
  const std::string good = HeaderLines(1) + TimerLine("foo", " ", 1, 0, 5, 5, "G") + kAggregates;
  WriteBytes(dir.File("profile.0.0.10"), good);
  WriteBytes(dir.File("profile.0.0.2"), good);
  WriteBytes(dir.File("profile.-1.0.0"), WithCrLf(good));
  // Announces 4 timers and has 1. This is accepted because an undated dump may be one of selected
  // timers, whose count need not match its lines. Under a "profile" name the same text would be an
  // error.
  WriteBytes(dir.File("dump.0.0.0"),
             HeaderLines(4) + TimerLine("foo", " ", 1, 0, 5, 5, "G") + kAggregates);
  // Announces 2 timers and stops after the first, which makes it the one broken file of the
  // directory. It must appear among the errors and not among the profiles.
  WriteBytes(dir.File("profile.0.0.1"), HeaderLines(2) + TimerLine("foo", " ", 1, 0, 5, 5, "G"));
  WriteBytes(dir.File("temp.0.0.0"), "1 templated_functions\n");  // a dump being written
  // Its name parses, but as a listing of names and not as a profile, so the walk leaves it out
  // without an error. The same holds for notes.txt, whose name has no ids at all.
  WriteBytes(dir.File("dump_functionnames_n,c.0.0"), "number of functions 1\nfoo\n");
  WriteBytes(dir.File("notes.txt"), "not a profile\n");

  const kov::report::Collection found = CollectProfiles({dir.path()});
  EXPECT_TRUE(found.missing.empty());
  ASSERT_EQ(found.profiles.size(), 4u);
  // The ids are ordered as numbers: node -1 comes before node 0, and thread 2 before thread 10.
  // Sorted as text, "profile.0.0.10" would come before "profile.0.0.2". The profiles also precede
  // the dump, against the alphabet.
  EXPECT_EQ(found.profiles[0].path, dir.File("profile.-1.0.0"));
  EXPECT_EQ(found.profiles[1].path, dir.File("profile.0.0.2"));
  EXPECT_EQ(found.profiles[2].path, dir.File("profile.0.0.10"));
  EXPECT_EQ(found.profiles[3].path, dir.File("dump.0.0.0"));
  EXPECT_EQ(found.profiles[0].timers.size(), 1u);
  EXPECT_EQ(found.profiles[3].declaredTimers, 4);
  ASSERT_EQ(found.errors.size(), 1u);
  EXPECT_EQ(found.errors[0].Text(),
            dir.File("profile.0.0.1") + ":4: file ends before timer line 2 of 2");
}

TEST(CollectProfiles, MissingAndEmptyDirectoriesAndFilesSaySo) {
  kovtest::TempDir dir;
  const std::string missing = dir.File("nosuch");
  kovtest::TempDir empty;
  // The directory does hold a file, just none with a profile's name. It is reported like one
  // without files.
  WriteBytes(empty.File("readme"), "x\n");
  WriteBytes(dir.File("strange-name"), "x\n");
  const kov::report::Collection found =
      CollectProfiles({missing, empty.path(), dir.File("strange-name")});
  EXPECT_TRUE(found.profiles.empty());
  ASSERT_EQ(found.missing.size(), 2u);
  EXPECT_EQ(found.missing[0], missing + ": no such file or directory");
  EXPECT_EQ(found.missing[1], empty.path() + ": no profile or dump files in this directory");
  ASSERT_EQ(found.errors.size(), 1u);
  // The fault lies in the name and not in the contents, so the text has no line number between
  // path and message.
  EXPECT_EQ(found.errors[0].Text(),
            dir.File("strange-name") + ": name does not end in .NODE.CONTEXT.THREAD");
}

// A file named on the command line is read even when a directory scan would pass it over.
TEST(CollectProfiles, NamedTemporaryFileIsRead) {
  kovtest::TempDir dir;
  // No timers and the aggregate line make a complete file, so an announced count of 0 is valid.
  WriteBytes(dir.File("temp.0.0.3"), HeaderLines(0) + kAggregates);
  const kov::report::Collection found = CollectProfiles({dir.File("temp.0.0.3")});
  ASSERT_EQ(found.profiles.size(), 1u);
  EXPECT_EQ(found.profiles[0].id.kind, FileKind::kTemporary);
  EXPECT_EQ(found.profiles[0].id.thread, 3);
}

}  // namespace

namespace {

// ---- Streaming: what is refused early, and the same answers as for the whole text ----------

// A file is read a chunk at a time; lines that cross chunk boundaries, CRLF ends and a refusal
// late in a long file come out as from the whole text.
TEST(ReadProfileFile, LongFileReadsAsItsWholeText) {
  kovtest::TempDir dir;
  std::string text = HeaderLines(3000);
  for (int i = 0; i < 3000; ++i) {
    // The run of x grows from 0 to 96 characters and starts again, so the lines differ in length
    // and chunk borders fall at changing places within them. The number at the end keeps the names
    // distinct, so a lost or doubled line shows up.
    text += TimerLine("timer " + std::string(i % 97, 'x') + std::to_string(i), " ", i, 0, i * 0.5,
                      i, "G");
  }
  text += kAggregates;
  for (const std::string& variant : {text, WithCrLf(text)}) {
    WriteBytes(dir.File("profile.0.0.0"), variant);
    Profile streamed, whole;
    ReadError error;
    ASSERT_TRUE(kov::report::ReadProfileFile(dir.File("profile.0.0.0"), &streamed, &error))
        << error.Text();
    // The strict count is passed by hand here, while ReadProfileFile has just the path to go by.
    // For a "profile" name the rule is the exact count, so both calls work under the same rule.
    ASSERT_TRUE(kov::report::ParseProfileText(variant, true, &whole, &error)) << error.Text();
    ASSERT_EQ(streamed.timers.size(), 3000u);
    for (std::size_t i = 0; i < whole.timers.size(); ++i) {
      EXPECT_EQ(streamed.timers[i].name, whole.timers[i].name);
      EXPECT_EQ(streamed.timers[i].line, whole.timers[i].line);
      EXPECT_EQ(streamed.timers[i].exclusive, whole.timers[i].exclusive);
    }
  }
  WriteBytes(dir.File("profile.0.0.0"), text.substr(0, text.size() - 40));
  Profile cut;
  ReadError error;
  EXPECT_FALSE(kov::report::ReadProfileFile(dir.File("profile.0.0.0"), &cut, &error));
  EXPECT_EQ(error.line, 3002);
  EXPECT_NE(error.message.find("no line end"), std::string::npos) << error.message;
}

// Any other file is refused at its first line, having read no more than the first chunk of it.
TEST(ReadProfileFile, OtherFilesAreRefusedAtTheirFirstLine) {
  kovtest::TempDir dir;
  // The texts are a mebibyte or more and have no line end where one is due. The reader must give
  // up on the length or on the first zero byte instead of collecting the line until it ends.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {std::string(1 << 20, 'j'), "expected the header line, found a line of more than 64 bytes"},
      {std::string(1 << 20, '\0'), "line holds a NUL byte"},
      {"1 templated_functions\n" + std::string(1 << 20, 'j'),
       "expected the column line, found a line of more than 42 bytes"},
  };
  for (const auto& c : cases) {
    WriteBytes(dir.File("profile.0.0.0"), c.text);
    Profile profile;
    ReadError error;
    EXPECT_FALSE(kov::report::ReadProfileFile(dir.File("profile.0.0.0"), &profile, &error));
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.line, c.text[0] == '1' ? 2 : 1);
    ReadError whole;
    EXPECT_FALSE(kov::report::ParseProfileText(c.text, true, &profile, &whole));
    // Parsing the text in memory must give the same words as reading the file, so the length
    // limits have to apply on both paths.
    EXPECT_EQ(whole.message, error.message);
  }
}

#ifndef _WIN32
// A device that never ends: the reader stops at the first line.
TEST(ReadProfileFile, EndlessDeviceIsRefused) {
  kovtest::TempDir dir;
  std::error_code failure;
  // With the error code argument a failure is returned and not thrown, and the check below can
  // print its reason.
  std::filesystem::create_symlink("/dev/zero", dir.File("profile.0.0.0"), failure);
  ASSERT_FALSE(failure) << failure.message();
  Profile profile;
  ReadError error;
  EXPECT_FALSE(kov::report::ReadProfileFile(dir.File("profile.0.0.0"), &profile, &error));
  // The message shows the path that was asked for and not the target of the link.
  EXPECT_EQ(error.Text(), dir.File("profile.0.0.0") + ":1: line holds a NUL byte");
  // A directory walk takes regular files only.
  const kov::report::Collection found = CollectProfiles({dir.path()});
  // The link is skipped without an error. As it is the sole entry, the directory then counts as
  // one without profiles, which gives the single missing entry below.
  EXPECT_TRUE(found.errors.empty());
  EXPECT_EQ(found.missing.size(), 1u);
}

// A named pipe nobody writes to, named on the command line, is refused as empty at once
// instead of holding the reader until a writer comes.
TEST(ReadProfileFile, NamedPipeWithoutWriterIsRefusedAtOnce) {
  kovtest::TempDir dir;
  const std::string pipe = dir.File("profile.0.0.0");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  // Reads on a thread of its own, because a reader that waits in open would otherwise stop the
  // test itself and the time limit below could not act. The lambda refers to the local path, which
  // stays alive until get() has returned.
  auto reading = std::async(std::launch::async, [&] { return CollectProfiles({pipe}); });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Records the failure without leaving the test, so the lines that release the reader still
    // run. Returning here would block anyway, since the future's destructor waits for the thread.
    ADD_FAILURE() << "the reader waits for a writer";
    // Lets the reader through, so that the test ends.
    const int writer = open(pipe.c_str(), O_WRONLY);
    // Closing the writing end gives the reader an end of file, so its read finishes and get()
    // below can return.
    if (writer >= 0) close(writer);
  }
  const kov::report::Collection found = reading.get();
  ASSERT_EQ(found.errors.size(), 1u);
  EXPECT_TRUE(found.profiles.empty());
}
#endif

// ---- Thread names and the files a walk passes over ----------------------------------------

TEST(CollectProfiles, ThreadNamesComeFromTheirSideFiles) {
  kovtest::TempDir dir;
  const std::string good = HeaderLines(1) + TimerLine("foo", " ", 1, 0, 5, 5, "G") + kAggregates;
  for (const char* name :
       {"profile.0.0.0", "profile.0.0.1", "profile.0.0.2", "profile.0.0.3", "dump.0.0.1"}) {
    WriteBytes(dir.File(name), good);
  }
  // The quotes belong to the thread's name: the line is taken as it stands, without its line end.
  WriteBytes(dir.File("threadname.0.0.1"), "worker \"one\"\n");
  // The carriage return is part of the line end here and must not show up in the name.
  WriteBytes(dir.File("threadname.0.0.2"), "windows\r\n");
  WriteBytes(dir.File("threadname.0.0.3"), "two\nlines\n");  // passed over, with a warning
  // No profile has thread 9, so this name is not used. That is no fault, and the count of one
  // warning below confirms it.
  WriteBytes(dir.File("threadname.0.0.9"), "no profile of its own\n");
  // What writers leave while they work, and what the walk does not know.
  WriteBytes(dir.File("temp.0.0.0"), "1 templated_functions\n");
  WriteBytes(dir.File(".profile.0.0.4.partial"), "x");
  // This name does parse, as a temporary file with thread 4, so it is left out because of its
  // kind. The names with ".partial", ".tmp" and ".json" do not end in an id.
  WriteBytes(dir.File(".profile.0.0.4"), "x");
  WriteBytes(dir.File("profile.0.0.4.tmp"), "x");
  WriteBytes(dir.File("callpath.0.0.0.json"), "{}");

  const kov::report::Collection found = CollectProfiles({dir.path()});
  EXPECT_TRUE(found.errors.empty());
  ASSERT_EQ(found.profiles.size(), 5u);
  // In the order of the result: the four profiles by thread, then the dump. Threads 0 and 3 stay
  // without a name, one for lack of a side file and one because its file has two lines. The dump
  // gets the same name as profile.0.0.1, since side files are matched by ids and not by series.
  const std::vector<std::string> names = {"", "worker \"one\"", "windows", "", "worker \"one\""};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(found.profiles[i].threadName, names[i]) << found.profiles[i].path;
  }
  ASSERT_EQ(found.warnings.size(), 1u);
  EXPECT_NE(found.warnings[0].find("threadname.0.0.3: a thread-name file holds one line"),
            std::string::npos)
      << found.warnings[0];
}

}  // namespace
