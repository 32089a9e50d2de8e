#include <benchmark/benchmark.h>

#include "kov/function_info.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The benchmarks leave activations running on purpose; their profile files are of no
  // interest, so the exit writes none.
  kov::FunctionInfo::WritingAllowed().store(false);
  return 0;
}
