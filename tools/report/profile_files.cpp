// The files kov-report reads: the profile and dump files of each directory, the files named,
// and the thread-name files beside them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "profile_reader.h"

namespace kov {
namespace report {
namespace {

namespace fs = std::filesystem;

// Whether a directory walk reads a file of this name: profile files and dumps, nothing a
// writer leaves while it works and nothing that only accompanies them.
bool IsReadInWalk(const FileName& name) {
  switch (name.kind) {
    case FileKind::kProfile:
    case FileKind::kDump:
    case FileKind::kDatedDump:
    case FileKind::kSelectedDump:
      return true;
    default:
      return false;
  }
}

std::string InDirectory(const std::string& directory, const std::string& base) {
  // The current directory's files go by their bare names.
  if (directory == ".") return base;
  const bool slash = !directory.empty() && (directory.back() == '/' || directory.back() == '\\');
  return slash ? directory + base : directory + "/" + base;
}

// The profile and dump files of a directory, sorted by name; false when it cannot be listed.
bool ListDirectory(const std::string& directory, std::vector<std::string>* files,
                   std::error_code* failure) {
  for (fs::directory_iterator it(directory, *failure), end; !*failure && it != end;
       it.increment(*failure)) {
    FileName name;
    const std::string base = it->path().filename().string();
    if (!ParseFileName(base, &name) || !IsReadInWalk(name)) continue;
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    files->push_back(InDirectory(directory, base));
  }
  std::sort(files->begin(), files->end());
  return !*failure;
}

// The name in the thread-name file beside a profile, when there is a good one.
void ReadThreadName(Profile* profile, std::vector<std::string>* warnings) {
  const fs::path beside =
      fs::path(profile->path).parent_path() /
      (std::string(format::kThreadNameSeries) + "." + std::to_string(profile->id.node) + "." +
       std::to_string(profile->id.context) + "." + std::to_string(profile->id.thread));
  std::error_code failure;
  if (!fs::is_regular_file(beside, failure)) return;
  const std::string path = beside.generic_string();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  // One byte more than a good file can hold tells a bad one.
  char text[format::kThreadNameMost + 3];
  const std::size_t got = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  std::string problem;
  if (!format::ParseThreadName(std::string_view(text, got), &profile->threadName, &problem)) {
    warnings->push_back(path + ": " + problem + "; the thread is shown without its name");
  }
}

void ReadFiles(const std::vector<std::string>& files, Collection* result) {
  for (const std::string& path : files) {
    Profile profile;
    ReadError error;
    if (ReadProfileFile(path, &profile, &error)) {
      ReadThreadName(&profile, &result->warnings);
      result->profiles.push_back(std::move(profile));
    } else {
      result->errors.push_back(std::move(error));
    }
  }
}

}  // namespace

Collection CollectProfiles(const std::vector<std::string>& paths) {
  Collection result;
  for (const std::string& given : paths) {
    std::error_code failure;
    const fs::file_status status = fs::status(given, failure);
    std::vector<std::string> files;
    if (!fs::exists(status)) {
      result.missing.push_back(given + ": no such file or directory");
    } else if (!fs::is_directory(status)) {
      files.push_back(given);
    } else if (!ListDirectory(given, &files, &failure)) {
      result.missing.push_back(given + ": cannot be listed: " + failure.message());
      files.clear();
    } else if (files.empty()) {
      result.missing.push_back(given + ": no profile or dump files in this directory");
    }
    ReadFiles(files, &result);
  }
  // Profile files first, then the dumps by series; within a series by node, context, thread.
  auto key = [](const Profile& p) {
    return std::tuple<int, const std::string&, int, int, int, const std::string&>(
        p.id.kind == FileKind::kProfile ? 0 : 1, p.id.series, p.id.node, p.id.context, p.id.thread,
        p.path);
  };
  std::stable_sort(result.profiles.begin(), result.profiles.end(),
                   [&](const Profile& a, const Profile& b) { return key(a) < key(b); });
  return result;
}

}  // namespace report
}  // namespace kov
