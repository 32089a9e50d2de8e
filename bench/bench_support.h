// Helpers shared by the benchmark files.
#ifndef KOV_BENCH_BENCH_SUPPORT_H_
#define KOV_BENCH_BENCH_SUPPORT_H_

// Keeps a benchmarked routine a real call, as instrumented code is.
#if defined(__GNUC__)
#define KOV_BENCH_NOINLINE __attribute__((noinline))
#else
#define KOV_BENCH_NOINLINE
#endif

#endif  // KOV_BENCH_BENCH_SUPPORT_H_
