// The instrumented function of BM_AutoPair, compiled with -finstrument-functions: each call
// goes through kov::auto's enter and exit hooks. It includes nothing, so the file has no
// static initialiser (which would be timed too, before main, and write a profile file).
#include "auto_bench_function.h"

void AutoInstrumentedEmpty() { asm volatile("" ::: "memory"); }
