// The instrumented function of BM_AutoPair, compiled with -finstrument-functions: each call
// goes through kov::auto's enter and exit hooks.
#include "auto_bench_function.h"

#include <benchmark/benchmark.h>

void AutoInstrumentedEmpty() { benchmark::ClobberMemory(); }
