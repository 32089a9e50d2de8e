// The function BM_AutoPair calls (auto_bench_function.cpp).
#ifndef KOV_BENCH_AUTO_BENCH_FUNCTION_H_
#define KOV_BENCH_AUTO_BENCH_FUNCTION_H_

/// Does nothing; compiled with -finstrument-functions.
void AutoInstrumentedEmpty();

#endif  // KOV_BENCH_AUTO_BENCH_FUNCTION_H_
