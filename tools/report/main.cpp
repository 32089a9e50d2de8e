// kov-report: prints the profile files and dumps of a run as tables, CSV, JSON or a page.
#include <iostream>
#include <string>
#include <vector>

#include "report.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kov::report::Run(args, std::cout, std::cerr);
}
