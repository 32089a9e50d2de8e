// Runs kov-report in the test's own process and keeps what it printed.
#ifndef KOV_TESTS_SUPPORT_REPORT_RUNNER_H_
#define KOV_TESTS_SUPPORT_REPORT_RUNNER_H_

#include <sstream>
#include <string>
#include <vector>

#include "report.h"

namespace kovtest {

struct ToolResult {
  int status;
  std::string out;
  std::string err;
};

inline ToolResult RunReport(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = kov::report::Run(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace kovtest

#endif  // KOV_TESTS_SUPPORT_REPORT_RUNNER_H_
