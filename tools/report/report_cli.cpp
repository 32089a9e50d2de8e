// kov-report's command line: options, reading the files, choosing the output, exit status.
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <ostream>

#include "report.h"
#include "report_callpath.h"

namespace kov {
namespace report {
namespace {

// Turns the argument list into Options and then writes tables, CSV, JSON or a page, or hands over
// to the call-path views or the diff. ParseArguments splits each argument into name and value,
// ApplyOption stores it, and CheckCombination judges the finished set, so conflicts are found
// whatever the order of the options. Failures travel as false plus a problem text, where an empty
// text means that help was asked for. Run sends read faults to err ahead of the results and
// settles the exit status last.
bool ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  // Both tests are needed: from_chars reads "12x" as 12 without an error but stops before the end,
  // while a number too large for int sets the error. A minus sign is accepted, so callers check
  // the range.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ParseThread(const std::string& text, Options* options) {
  const std::size_t first = text.find('.');
  // Without a first dot this is npos too, so the one test below covers both cases.
  const std::size_t second = first == std::string::npos ? first : text.find('.', first + 1);
  if (second == std::string::npos) return false;
  return ParseInt(text.substr(0, first), &options->node) &&
         ParseInt(text.substr(first + 1, second - first - 1), &options->context) &&
         ParseInt(text.substr(second + 1), &options->thread);
}

bool ParseShare(const std::string& text, double* share) {
  char* end = nullptr;
  *share = std::strtod(text.c_str(), &end);
  // The end pointer rejects trailing text such as "5%". Empty text needs its own test, since there
  // the end pointer matches trivially. A NaN fails the comparison with 0.
  return !text.empty() && end == text.c_str() + text.size() && *share >= 0.0 && *share <= 100.0;
}

// Which options go with --tree, --folded and --diff.
bool CallPathOptionsFit(const Options& options, std::string* problem) {
  // Each flag counts as 0 or 1, so a sum above 1 means that several views were asked for. The
  // chain below reports the first rule broken.
  const int views = options.tree + options.folded + options.diff;
  if (views > 1) {
    *problem = "--tree, --folded and --diff exclude each other";
  } else if (views == 1 && !options.html.empty()) {
    *problem = "--html goes with the tables, not with --tree, --folded or --diff";
  } else if ((options.tree || options.folded) && (options.csv || options.json)) {
    *problem = "--csv and --json go with the tables and --diff, not with --tree or --folded";
  } else if (options.folded && options.top > 0) {
    *problem = "--folded writes every call path; --top does not apply to it";
  } else if (options.minShare > 0.0 && !options.tree) {
    *problem = "--min-share goes with --tree";
  } else if (options.diff && options.merge) {
    *problem = "--diff compares the runs merged over their threads; --merge does not apply";
  } else if (options.diff && options.paths.size() != 2) {
    *problem = "--diff takes two directories or files, BEFORE and AFTER";
  } else {
    return true;
  }
  return false;
}

bool SameThread(const Profile& profile, const Options& options) {
  return profile.id.node == options.node && profile.id.context == options.context &&
         profile.id.thread == options.thread;
}

}  // namespace

// Written by hand: a new option needs its line here as well as its branch in ApplyOption and, if
// it takes a value, its place in ParseArguments.
std::string UsageText() {
  return "usage: kov-report [options] [DIR|FILE...]\n"
         "Reads the profile files (profile.NODE.CONTEXT.THREAD) and dumps in each DIR\n"
         "(default \".\") and each FILE, and prints one table per thread.\n"
         "  --merge              one table over all threads and nodes per timer\n"
         "  --sort KEY           order by excl (default), incl, calls or name\n"
         "  --top N              only the first N timers of each table\n"
         "  --thread N.C.T       only node N, context C, thread T\n"
         "  --csv                one row per timer and per event, every field\n"
         "  --json               the same rows as JSON\n"
         "  --html FILE          also write a page with the merged table and a chart per\n"
         "                       thread (\"-\": standard output), and flame graphs of the\n"
         "                       call paths when the run has call-path files\n"
         "  --tree               the call tree of each thread from its call-path file\n"
         "                       (callpath.NODE.CONTEXT.THREAD), or merged with --merge;\n"
         "                       --top N keeps the N largest children of each call\n"
         "  --min-share PCT      with --tree: leave out calls below PCT % of the thread\n"
         "  --folded             folded stacks (\"main;foo;bar 1234\", exclusive us), one\n"
         "                       line per call path; merged over threads with --merge\n"
         "  --diff BEFORE AFTER  two runs compared by timer and, when both have call-path\n"
         "                       files, by call path; --top N, --csv and --json apply\n"
         "  --help               this text\n"
         "Exit status: 0 all read, 1 some file broke the format, 2 nothing to read or a\n"
         "usage error.\n";
}

namespace {

bool ParseSort(const std::string& value, Options* options, std::string* problem) {
  const struct {
    const char* word;
    SortKey key;
  } keys[] = {{"excl", SortKey::kExclusive},
              {"incl", SortKey::kInclusive},
              {"calls", SortKey::kCalls},
              {"name", SortKey::kName}};
  // Words must match exactly; on a bad word the sort key stays as it was.
  for (const auto& key : keys) {
    if (value == key.word) {
      options->sort = key.key;
      return true;
    }
  }
  *problem = "--sort takes excl, incl, calls or name, not \"" + value + "\"";
  return false;
}

// One option and its value; false with problem set (empty for --help).
// The options of the call-path views; false when arg is none of them (problem unset) or
// when its value is bad (problem set).
bool ApplyCallPathOption(const std::string& arg, const std::string& value, Options* options,
                         std::string* problem) {
  if (arg == "--tree") {
    options->tree = true;
  } else if (arg == "--folded") {
    options->folded = true;
  } else if (arg == "--diff") {
    options->diff = true;
  } else if (arg == "--min-share") {
    if (!ParseShare(value, &options->minShare)) {
      *problem = "--min-share takes a percentage from 0 to 100, not \"" + value + "\"";
    }
    // Relies on the caller having cleared problem: still empty means that the share was good.
    return problem->empty();
  } else {
    return false;
  }
  return true;
}

bool ApplyOption(const std::string& arg, const std::string& value, Options* options,
                 std::string* problem) {
  // Must come first, since the empty or filled text is what separates an unknown name from a bad
  // value after ApplyCallPathOption returns false.
  problem->clear();
  if (ApplyCallPathOption(arg, value, options, problem)) return true;
  if (!problem->empty()) return false;
  if (arg == "--merge") {
    options->merge = true;
  } else if (arg == "--csv") {
    options->csv = true;
  } else if (arg == "--json") {
    options->json = true;
  } else if (arg == "--help") {
    *problem = "";
    return false;
  } else if (arg == "--sort") {
    return ParseSort(value, options, problem);
  } else if (arg == "--top") {
    // "x" fails to parse, while "0" and "-3" parse and are stopped by the lower limit.
    if (!ParseInt(value, &options->top) || options->top < 1) {
      *problem = "--top takes a positive number, not \"" + value + "\"";
      return false;
    }
  } else if (arg == "--thread") {
    if (!ParseThread(value, options)) {
      *problem = "--thread takes NODE.CONTEXT.THREAD, not \"" + value + "\"";
      return false;
    }
    options->oneThread = true;
  } else if (arg == "--html") {
    // Reached by "--html=", which has a value that is empty.
    if (value.empty()) {
      *problem = "--html needs a file name";
      return false;
    }
    options->html = value;
  } else {
    *problem = "unknown option " + arg;
    return false;
  }
  return true;
}

bool CheckCombination(const Options& options, std::string* problem) {
  if (options.csv && options.json) {
    *problem = "--csv and --json exclude each other";
    return false;
  }
  if (options.merge && (options.csv || options.json)) {
    *problem = "--csv and --json write every thread's rows; --merge does not apply to them";
    return false;
  }
  return CallPathOptionsFit(options, problem);
}

}  // namespace

// Starts from default options, so nothing of an earlier call remains. Paths and options may be
// mixed in any order until a bare "--".
bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* problem) {
  *options = Options();
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // An argument without two leading dashes is a path, so "-" and "-x" are paths too. After "--"
    // even "--odd" is one.
    if (endOfOptions || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      options->paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    std::string value;
    // Splits at the first '=', so "--html=a=b.html" keeps "a=b.html" as its value.
    const std::size_t equals = arg.find('=');
    const bool hasValue = equals != std::string::npos;
    if (hasValue) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    // An option that reads its value must be listed here; otherwise "--name=value" is refused and
    // "--name value" leaves the value behind as a path.
    const bool takesValue = arg == "--sort" || arg == "--top" || arg == "--thread" ||
                            arg == "--html" || arg == "--min-share";
    if (takesValue && !hasValue) {
      if (i + 1 == args.size()) {
        *problem = arg + " needs a value";
        return false;
      }
      // Takes the next argument whatever it looks like and steps over it, so the loop does not see
      // it again.
      value = args[++i];
    } else if (!takesValue && hasValue) {
      *problem = arg + " takes no value";
      return false;
    }
    if (!ApplyOption(arg, value, options, problem)) return false;
  }
  if (!CheckCombination(*options, problem)) return false;
  // Added only after the check, so --diff without paths is refused for having 0 of them instead of
  // going on with one default.
  if (options->paths.empty()) options->paths.push_back(".");
  return true;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options options;
  std::string problem;
  if (!ParseArguments(args, &options, &problem)) {
    // No text means --help: the usage is then the wanted output and goes to out with a good
    // status.
    if (problem.empty()) {
      out << UsageText();
      return kStatusOk;
    }
    err << "kov-report: " << problem << '\n' << UsageText();
    return kStatusNothingToRead;
  }
  // These views collect their own files, so they branch off before the profiles are read.
  if (options.tree || options.folded) return RunCallPathView(options, out, err);
  if (options.diff) return RunDiff(options, out, err);
  Collection collection = CollectProfiles(options.paths);
  for (const std::string& missing : collection.missing) err << missing << '\n';
  for (const ReadError& error : collection.errors) err << error.Text() << '\n';
  for (const std::string& warning : collection.warnings) err << warning << '\n';

  // Holds pointers into collection.profiles, which must stay unchanged until the last writer is
  // done.
  std::vector<const Profile*> chosen;
  for (const Profile& profile : collection.profiles) {
    if (!options.oneThread || SameThread(profile, options)) chosen.push_back(&profile);
  }
  const bool noneChosen = options.oneThread && chosen.empty() && !collection.profiles.empty();
  if (noneChosen) {
    err << "no file of node " << options.node << ", context " << options.context << ", thread "
        << options.thread << '\n';
  }

  // The order of the branches hides no choice, since CheckCombination has refused --csv with
  // --json and --merge with either.
  if (options.csv) {
    WriteCsv(chosen, options, out);
  } else if (options.json) {
    WriteJson(chosen, options, out);
  } else if (options.merge) {
    WriteMergedTables(chosen, options, out);
  } else {
    WriteThreadTables(chosen, options, out);
  }
  // When the paths gave neither a profile nor a broken file, no page is written and an existing
  // one stays as it is.
  if (!options.html.empty() && !(collection.profiles.empty() && collection.errors.empty())) {
    if (options.html == "-") {
      WriteHtml(chosen, options, out);
    } else {
      std::ofstream page(options.html, std::ios::binary);
      WriteHtml(chosen, options, page);
      // Closed before the test because buffered data may be written only now, so a full disk can
      // show up at this point. A failed open is caught by the same test.
      page.close();
      if (!page) {
        err << options.html << ": cannot be written\n";
        return kStatusNothingToRead;
      }
    }
  }
  out.flush();
  // A missing path or an absent thread outranks a broken file.
  if (!collection.missing.empty() || noneChosen) return kStatusNothingToRead;
  if (!collection.errors.empty()) return kStatusBadFile;
  return kStatusOk;
}

}  // namespace report
}  // namespace kov
