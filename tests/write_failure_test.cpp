// Tests what every output file does when it cannot be written: a full disk, a refused rename
// and a temporary file that cannot be made are reported, answered with 0, and leave the
// previous file as it was with no temporary file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "fake_kernel.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/prof.h"
#include "kov/profile_output.h"
#include "test_support.h"
#include "timer_fixtures.h"

namespace {

namespace fs = std::filesystem;

// One operation that writes an output file; answers is false for one that returns nothing.
struct Operation {
  const char* label;
  int (*write)();
  const char* finalName;
  const char* temporaryName;
  bool reportsTemporary;  // a temporary that cannot be made is reported under its own name
  bool answers;
};

const std::string kOwnTemporary =
    "kov-writing.profile.0.0.1." + std::to_string(fake::kProcessId) + ".tmp";

const Operation kOperations[] = {
    {"WriteProfileFile", [] { return kov::WriteProfileFile(1); }, "profile.0.0.1",
     kOwnTemporary.c_str(), false, true},
    {"DumpDatabase", [] { return kov::DumpDatabase(false, 0, "dump"); }, "dump.0.0.0", "temp.0.0.0",
     true, true},
    {"prof_dump", [] { return prof_dump(); }, "dump.0.0.0", "temp.0.0.0", true, true},
    {"DumpFunctionNames",
     [] {
       kov::DumpFunctionNames();
       return 0;
     },
     "dump_functionnames_n,c.0.0", "temp.0.0", true, false},
};

enum class Failure { kFullDisk, kRenameRefused, kTemporaryBlocked };

const char* Label(Failure failure) {
  switch (failure) {
    case Failure::kFullDisk:
      return "FullDisk";
    case Failure::kRenameRefused:
      return "RenameRefused";
    case Failure::kTemporaryBlocked:
      return "TemporaryBlocked";
  }
  return "";
}

void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.label; }
void PrintTo(Failure failure, std::ostream* out) { *out << Label(failure); }

std::set<std::string> FilesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Node 0 and a profile directory of the case's own; outermost stops write nothing, so the
// directory holds only what the operation leaves.
class FailedWrite : public ::testing::TestWithParam<std::tuple<Operation, Failure>> {
 protected:
  void SetUp() override {
    kovtest::QuietClock(1000);
    kov::PlatformLayer::SetNodeId(0);
  }

  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir{"PROFILEDIR", dir.path().c_str()};
};

TEST_P(FailedWrite, IsReportedAndLeavesThePreviousFileAsItWas) {
  const Operation& operation = std::get<0>(GetParam());
  const Failure failure = std::get<1>(GetParam());
  const std::string final = dir.File(operation.finalName);
  const std::string temporary = dir.File(operation.temporaryName);
  const int first = operation.write();
  if (operation.answers) {
    ASSERT_EQ(first, 1);
  }
  const std::string previous = kovtest::ReadFile(final);
  ASSERT_FALSE(previous.empty());
  // One more timer: every operation's next file differs from the previous one.
  new kov::FunctionInfo("added since", " ", kov::KOV_USER, "KOV_USER", false, 0);

  std::string reported = final;
  int error = 0;  // 0: the system's own reason, which differs between platforms
  switch (failure) {
    case Failure::kFullDisk:
      fake::FailFileCloses(1, ENOSPC);
      error = ENOSPC;
      break;
    case Failure::kRenameRefused:
      fake::FailRenames(1);
      error = EACCES;
      break;
    case Failure::kTemporaryBlocked:
      fs::create_directory(temporary);
      if (operation.reportsTemporary) reported = temporary;
      break;
  }
  kovtest::StartCapturingStderr();
  const int written = operation.write();
  const std::string errors = kovtest::StopCapturingStderr();

  if (operation.answers) {
    EXPECT_EQ(written, 0);
  }
  const std::string start = "Error: Could not create " + reported + ": ";
  if (error != 0) {
    EXPECT_EQ(errors, start + kovtest::ErrorText(error) + "\n");
  } else {
    EXPECT_EQ(errors.compare(0, start.size(), start), 0) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  }
  EXPECT_EQ(kovtest::ReadFile(final), previous);
  if (failure == Failure::kTemporaryBlocked) fs::remove(temporary);
  EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{operation.finalName});

  // Nothing is left over from the failure: the next write replaces the file.
  const int next = operation.write();
  if (operation.answers) {
    EXPECT_EQ(next, 1);
  }
  const std::string replaced = kovtest::ReadFile(final);
  EXPECT_NE(replaced, previous);
  EXPECT_NE(replaced.find("added since"), std::string::npos);
  EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{operation.finalName});
}

INSTANTIATE_TEST_SUITE_P(Outputs, FailedWrite,
                         ::testing::Combine(::testing::ValuesIn(kOperations),
                                            ::testing::Values(Failure::kFullDisk,
                                                              Failure::kRenameRefused,
                                                              Failure::kTemporaryBlocked)),
                         [](const ::testing::TestParamInfo<FailedWrite::ParamType>& info) {
                           return std::string(std::get<0>(info.param).label) + "_" +
                                  Label(std::get<1>(info.param));
                         });

}  // namespace
