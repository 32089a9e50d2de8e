// Benchmarks of naming a function by its address, kov-auto's work at each function's first
// entry (ELF systems): a function of the program, and one exported by a library with
// thousands of dynamic symbols. Compare the two of one run: a name is a search of tables
// read once per object, so the library's does not cost its symbol count.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include "auto/function_names.h"
#include "auto_bench_function.h"

namespace {

constexpr const char* kBigLibrary = "libstdc++.so.6";
constexpr const char* kExportedSymbol = "_ZSt9terminatev";  // std::terminate()

void NameEach(benchmark::State& state, const void* function) {
  for (auto _ : state) {
    kov::detail::FunctionName name = kov::detail::NameFunction(function);
    benchmark::DoNotOptimize(name);
  }
}

void BM_NameProgramFunction(benchmark::State& state) {
  NameEach(state, reinterpret_cast<const void*>(&AutoInstrumentedEmpty));
}
BENCHMARK(BM_NameProgramFunction);

void BM_NameExportedFunction(benchmark::State& state) {
  void* library = dlopen(kBigLibrary, RTLD_NOW | RTLD_NOLOAD);
  void* function = library != nullptr ? dlsym(library, kExportedSymbol) : nullptr;
  if (function == nullptr) {
    state.SkipWithError("the C++ library is not a shared object of this program");
    return;
  }
  NameEach(state, function);
  dlclose(library);
}
BENCHMARK(BM_NameExportedFunction);

}  // namespace
