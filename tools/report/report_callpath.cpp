// Reading a run's call-path files into trees, merging trees, and the --tree and --folded runs.
#include "report_callpath.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <tuple>
#include <utility>

#include "format/callpath_format.h"
#include "report_numbers.h"

namespace kov {
namespace report {
namespace {

// Turns call-path files into trees whose nodes link by index, merges such trees, and drives the
// tree and folded views. CollectCallPaths resolves each given path to files, ReadCallPathFile
// fills one tree per file, and failures are gathered beside the trees instead of ending the run. A
// parent is stored before its children, which lets MergeTrees work in one forward pass.
// RunCallPathView filters the trees by thread, passes pointers into the collected set to the
// writers, and derives the exit status from the gathered failures.
bool IsCallPathName(const std::string& base, FileName* name) {
  return ParseFileName(base, name) && name->series == format::kCallPathPrefix;
}

// A file that fails midway leaves only its error in the set; the nodes read up to the fault go
// away with the local tree.
void ReadInto(const std::string& path, CallPathSet* set) {
  CallTree tree;
  ReadError error;
  if (ReadCallPathFile(path, &tree, &error)) {
    set->trees.push_back(std::move(tree));
  } else {
    set->errors.push_back(std::move(error));
  }
}

}  // namespace

bool ThreadChosen(const FileName& id, const Options& options) {
  return !options.oneThread ||
         (id.node == options.node && id.context == options.context && id.thread == options.thread);
}

// On false the tree may hold the nodes read before the fault, so callers must go by the return
// value. The path in error is set on success too.
bool ReadCallPathFile(const std::string& path, CallTree* tree, ReadError* error) {
  error->path = path;
  error->line = 0;
  *tree = CallTree();
  tree->path = path;
  const std::string base = std::filesystem::path(path).filename().string();
  if (!ParseFileName(base, &tree->id)) {
    error->message = "name does not end in .NODE.CONTEXT.THREAD";
    return false;
  }
  // Closes the file on every return below. The deleter is not called for a null pointer, so a
  // failed open does not reach fclose.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    error->message = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  format::CallPathReader reader(file.get());
  format::CallPathNode node;
  std::string label;
  while (reader.Next(&node)) {
    CallNode added;
    added.parent = node.parent;
    // Joins name and type with one blank and then trims: name "main" with an empty type gives
    // "main " and ends as "main". MergeTrees matches on this text, so both trees of a merge need
    // the same form.
    label.assign(node.name.data(), node.name.size());
    label += ' ';
    label.append(node.type.data(), node.type.size());
    while (!label.empty() && label.back() == ' ') label.pop_back();
    added.label = label;
    added.calls = node.calls;
    added.inclusive = node.inclusive;
    added.exclusive = node.exclusive;
    added.minInclusive = node.minInclusive;
    added.maxInclusive = node.maxInclusive;
    // Taken before the push_back below, so it is the position this node is about to get.
    const int index = static_cast<int>(tree->nodes.size());
    if (node.parent < 0) {
      tree->roots.push_back(index);
    } else {
      // Indexes directly, so the parent must already be stored; parents have to come before their
      // children in the file.
      tree->nodes[static_cast<std::size_t>(node.parent)].children.push_back(index);
    }
    tree->nodes.push_back(std::move(added));
  }
  // Next returns false at the end of the file and at a fault alike; only failed() tells them
  // apart.
  if (reader.failed()) {
    error->line = reader.errorLine();
    error->message = reader.error();
    return false;
  }
  return true;
}

std::string CallPathFileBeside(const std::string& path) {
  const std::filesystem::path given(path);
  FileName name;
  if (!ParseFileName(given.filename().string(), &name) || name.kind != FileKind::kProfile) {
    return "";
  }
  const std::string base = std::string(format::kCallPathPrefix) + "." + std::to_string(name.node) +
                           "." + std::to_string(name.context) + "." + std::to_string(name.thread);
  // Cut from the text as given, so the separator stays: "run/profile.0.0.1" less its 13-character
  // name leaves "run/", and a bare file name leaves an empty directory.
  const std::string directory = path.substr(0, path.size() - given.filename().string().size());
  return directory + base;
}

// Each path ends as trees, as errors or as a line in missing, and the loop then goes on with the
// next. A file reached through two of the paths gives two trees.
CallPathSet CollectCallPaths(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  CallPathSet set;
  for (const std::string& given : paths) {
    std::error_code failure;
    const fs::file_status status = fs::status(given, failure);
    if (!fs::exists(status)) {
      set.missing.push_back(given + ": no such file or directory");
      continue;
    }
    if (!fs::is_directory(status)) {
      FileName name;
      const std::string base = fs::path(given).filename().string();
      // Tested before the search for a neighbour, because a call-path file is read itself while a
      // profile file only points to one.
      if (IsCallPathName(base, &name)) {
        ReadInto(given, &set);
        continue;
      }
      const std::string beside = CallPathFileBeside(given);
      std::error_code ignored;
      if (beside.empty()) {
        set.missing.push_back(given + ": neither a profile file nor a call-path file");
      } else if (!fs::is_regular_file(beside, ignored)) {
        set.missing.push_back(given + ": no call-path file beside it (" + beside + ")");
      } else {
        ReadInto(beside, &set);
      }
      continue;
    }
    std::vector<std::string> files;
    // Constructor and increment report through the same error code instead of throwing. A failed
    // step ends the loop with failure still set, for the test after it.
    for (fs::directory_iterator it(given, failure), end; !failure && it != end;
         it.increment(failure)) {
      FileName name;
      const std::string base = it->path().filename().string();
      std::error_code ignored;
      if (!IsCallPathName(base, &name) || !it->is_regular_file(ignored)) continue;
      const bool slash = !given.empty() && (given.back() == '/' || given.back() == '\\');
      // Names are built to look like the path given: "." yields bare names, "run/" gets no second
      // slash, and "run" gets one.
      files.push_back(given == "." ? base : slash ? given + base : given + "/" + base);
    }
    // A listing that broke off partway is dropped whole, including the names already gathered.
    if (failure) {
      set.missing.push_back(given + ": cannot be listed: " + failure.message());
      continue;
    }
    if (files.empty()) {
      set.missing.push_back(given +
                            ": no call-path files in this directory (run with KOV_CALLPATH=1)");
      continue;
    }
    // Directory order is unspecified; sorting makes the order of the error messages repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) ReadInto(path, &set);
  }
  // The explicit tuple type holds the path by reference, so comparisons do not copy strings.
  auto key = [](const CallTree& t) {
    return std::tuple<int, int, int, const std::string&>(t.id.node, t.id.context, t.id.thread,
                                                         t.path);
  };
  // Compares the ids as numbers, so thread 2 comes before thread 10, which the sort of file names
  // would reverse.
  std::stable_sort(set.trees.begin(), set.trees.end(),
                   [&](const CallTree& a, const CallTree& b) { return key(a) < key(b); });
  return set;
}

// A merged node is identified by its merged parent and its label, so equal labels under different
// callers stay apart. If main calls foo 3 times in one tree and 2 times in another, the result has
// one foo under main with 5 calls and 2 threads.
CallTree MergeTrees(const std::vector<const CallTree*>& trees) {
  CallTree merged;
  merged.threads = static_cast<int>(trees.size());
  std::set<int> ranks;
  std::map<std::pair<int, std::string>, int> found;  // (merged parent, label) -> merged node
  std::vector<int> lastTree;  // by merged node: the last tree (from 1) that had the path
  std::vector<int> into;      // by node of the tree being merged: its merged node
  for (std::size_t t = 0; t < trees.size(); ++t) {
    const CallTree& tree = *trees[t];
    ranks.insert(tree.id.node);
    into.assign(tree.nodes.size(), -1);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
      const CallNode& node = tree.nodes[i];
      // The parent's entry in into is already filled, since parents precede children.
      const int parent = node.parent < 0 ? -1 : into[static_cast<std::size_t>(node.parent)];
      // Offers the next free index; when the key is known, the map ignores the offer and returns
      // the older index.
      auto inserted =
          found.emplace(std::make_pair(parent, node.label), static_cast<int>(merged.nodes.size()));
      const int at = inserted.first->second;
      into[i] = at;
      if (inserted.second) {
        CallNode fresh = node;
        fresh.parent = parent;
        // The copied children are indexes into the source tree and would point at wrong nodes
        // here; the list is rebuilt as the children arrive.
        fresh.children.clear();
        fresh.threads = 1;
        merged.nodes.push_back(std::move(fresh));
        lastTree.push_back(static_cast<int>(t) + 1);
        if (parent < 0) {
          merged.roots.push_back(at);
        } else {
          merged.nodes[static_cast<std::size_t>(parent)].children.push_back(at);
        }
        continue;
      }
      CallNode& sum = merged.nodes[static_cast<std::size_t>(at)];
      // Counts a thread once per path, even if its tree holds the same path in several nodes.
      if (lastTree[static_cast<std::size_t>(at)] != static_cast<int>(t) + 1) {
        lastTree[static_cast<std::size_t>(at)] = static_cast<int>(t) + 1;
        ++sum.threads;
      }
      // A node without calls has no meaningful minimum and must not pull the merged one down. If
      // the sum has 0 calls so far and this node brings 5 and 9, both are taken over; a later
      // minimum of 3 then replaces the 5. This must run before calls are added below, or first
      // would be wrong.
      if (node.calls > 0) {
        const bool first = sum.calls == 0;
        if (first || NumberLess(node.minInclusive, sum.minInclusive)) {
          sum.minInclusive = node.minInclusive;
        }
        if (first || NumberLess(sum.maxInclusive, node.maxInclusive)) {
          sum.maxInclusive = node.maxInclusive;
        }
      }
      sum.calls += node.calls;
      sum.inclusive += node.inclusive;
      sum.exclusive += node.exclusive;
    }
  }
  // Counts distinct nodes: threads 0 and 1 of node 0 make two threads but one rank.
  merged.ranks = static_cast<int>(ranks.size());
  return merged;
}

double TreeTotal(const CallTree& tree) {
  double total = 0.0;
  // Adds roots only, because inclusive time already contains that of the descendants.
  for (int root : tree.roots) {
    const double inclusive = tree.nodes[static_cast<std::size_t>(root)].inclusive;
    if (std::isfinite(inclusive)) total += inclusive;
  }
  return total;
}

std::vector<int> OrderedChildren(const CallTree& tree, int node) {
  std::vector<int> children =
      node < 0 ? tree.roots : tree.nodes[static_cast<std::size_t>(node)].children;
  std::stable_sort(children.begin(), children.end(), [&](int a, int b) {
    const CallNode& x = tree.nodes[static_cast<std::size_t>(a)];
    const CallNode& y = tree.nodes[static_cast<std::size_t>(b)];
    // Tests both directions, so that only values neither of which is less fall through to the
    // label.
    if (NumberLess(y.inclusive, x.inclusive)) return true;
    if (NumberLess(x.inclusive, y.inclusive)) return false;
    return x.label < y.label;
  });
  return children;
}

// In a folded line ';' separates frames and a line break ends the stack, so neither may survive in
// a label: "f(a;b)" becomes "f(a,b)".
std::string FrameName(const std::string& label) {
  std::string frame = label;
  for (char& c : frame) {
    if (c == ';') c = ',';
    if (c == '\r' || c == '\n') c = ' ';
  }
  return frame;
}

// Climbs the parent links to the root and then reverses; -1 gives an empty path.
std::vector<std::string> PathOf(const CallTree& tree, int node) {
  std::vector<std::string> path;
  for (int at = node; at >= 0; at = tree.nodes[static_cast<std::size_t>(at)].parent) {
    path.push_back(tree.nodes[static_cast<std::size_t>(at)].label);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

int RunCallPathView(const Options& options, std::ostream& out, std::ostream& err) {
  const CallPathSet set = CollectCallPaths(options.paths);
  for (const std::string& missing : set.missing) err << missing << '\n';
  for (const ReadError& error : set.errors) err << error.Text() << '\n';
  // Points into set, which is const and outlives the writers.
  std::vector<const CallTree*> chosen;
  for (const CallTree& tree : set.trees) {
    if (ThreadChosen(tree.id, options)) chosen.push_back(&tree);
  }
  // Reported only when trees were read but none matched; if there were none at all, the messages
  // above already say why.
  const bool noneChosen = options.oneThread && chosen.empty() && !set.trees.empty();
  if (noneChosen) {
    err << "no call-path file of node " << options.node << ", context " << options.context
        << ", thread " << options.thread << '\n';
  }
  if (options.folded) {
    WriteFolded(chosen, options, out);
  } else {
    WriteTrees(chosen, options, out);
  }
  out.flush();
  // A missing path outranks a broken file when both occur.
  if (!set.missing.empty() || noneChosen) return kStatusNothingToRead;
  if (!set.errors.empty()) return kStatusBadFile;
  return kStatusOk;
}

}  // namespace report
}  // namespace kov
