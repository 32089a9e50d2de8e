// kov-report's command line: options, reading the files, choosing the output, exit status.
#include <charconv>
#include <fstream>
#include <ostream>

#include "report.h"

namespace kov {
namespace report {
namespace {

constexpr int kStatusOk = 0;
constexpr int kStatusBadFile = 1;
constexpr int kStatusNothingToRead = 2;

bool ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ParseThread(const std::string& text, Options* options) {
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string::npos ? first : text.find('.', first + 1);
  if (second == std::string::npos) return false;
  return ParseInt(text.substr(0, first), &options->node) &&
         ParseInt(text.substr(first + 1, second - first - 1), &options->context) &&
         ParseInt(text.substr(second + 1), &options->thread);
}

bool SameThread(const Profile& profile, const Options& options) {
  return profile.id.node == options.node && profile.id.context == options.context &&
         profile.id.thread == options.thread;
}

}  // namespace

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
         "                       thread (\"-\": standard output)\n"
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
bool ApplyOption(const std::string& arg, const std::string& value, Options* options,
                 std::string* problem) {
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
  return true;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, Options* options, std::string* problem) {
  *options = Options();
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (endOfOptions || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      options->paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    std::string value;
    const std::size_t equals = arg.find('=');
    const bool hasValue = equals != std::string::npos;
    if (hasValue) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const bool takesValue =
        arg == "--sort" || arg == "--top" || arg == "--thread" || arg == "--html";
    if (takesValue && !hasValue) {
      if (i + 1 == args.size()) {
        *problem = arg + " needs a value";
        return false;
      }
      value = args[++i];
    } else if (!takesValue && hasValue) {
      *problem = arg + " takes no value";
      return false;
    }
    if (!ApplyOption(arg, value, options, problem)) return false;
  }
  if (!CheckCombination(*options, problem)) return false;
  if (options->paths.empty()) options->paths.push_back(".");
  return true;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options options;
  std::string problem;
  if (!ParseArguments(args, &options, &problem)) {
    if (problem.empty()) {
      out << UsageText();
      return kStatusOk;
    }
    err << "kov-report: " << problem << '\n' << UsageText();
    return kStatusNothingToRead;
  }
  Collection collection = CollectProfiles(options.paths);
  for (const std::string& missing : collection.missing) err << missing << '\n';
  for (const ReadError& error : collection.errors) err << error.Text() << '\n';
  for (const std::string& warning : collection.warnings) err << warning << '\n';

  std::vector<const Profile*> chosen;
  for (const Profile& profile : collection.profiles) {
    if (!options.oneThread || SameThread(profile, options)) chosen.push_back(&profile);
  }
  const bool noneChosen = options.oneThread && chosen.empty() && !collection.profiles.empty();
  if (noneChosen) {
    err << "no file of node " << options.node << ", context " << options.context << ", thread "
        << options.thread << '\n';
  }

  if (options.csv) {
    WriteCsv(chosen, options, out);
  } else if (options.json) {
    WriteJson(chosen, options, out);
  } else if (options.merge) {
    WriteMergedTables(chosen, options, out);
  } else {
    WriteThreadTables(chosen, options, out);
  }
  if (!options.html.empty() && !(collection.profiles.empty() && collection.errors.empty())) {
    if (options.html == "-") {
      WriteHtml(chosen, options, out);
    } else {
      std::ofstream page(options.html, std::ios::binary);
      WriteHtml(chosen, options, page);
      page.close();
      if (!page) {
        err << options.html << ": cannot be written\n";
        return kStatusNothingToRead;
      }
    }
  }
  out.flush();
  if (!collection.missing.empty() || noneChosen) return kStatusNothingToRead;
  if (!collection.errors.empty()) return kStatusBadFile;
  return kStatusOk;
}

}  // namespace report
}  // namespace kov
