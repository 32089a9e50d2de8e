#!/usr/bin/env bash
# Measures what kov::auto costs in memory: a generated program of 20,000 functions, each
# called once on each of 4 threads, is built twice (plain, and with -finstrument-functions
# and kov::auto) and run; prints both resident sizes and their difference.
#   BUILD=<KOV build tree with libkov.a and libkov-auto.a> (default build)
#   FUNCTIONS=<count> (default 20000), THREADS=<count> (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
FUNCTIONS=${FUNCTIONS:-20000}
THREADS=${THREADS:-4}
CXX=${CXX:-g++}
FILES=8
WORK="$BUILD/auto-memory"
rm -rf "$WORK"
mkdir -p "$WORK/out"

if [ ! -f "$BUILD/libkov-auto.a" ]; then
  echo "no $BUILD/libkov-auto.a: build KOV first (make build)" >&2
  exit 1
fi

# The functions, spread over several files so that they compile in parallel.
per=$(( (FUNCTIONS + FILES - 1) / FILES ))
for ((f = 0; f < FILES; ++f)); do
  {
    echo "static volatile int sink;"
    for ((i = f * per; i < (f + 1) * per && i < FUNCTIONS; ++i)); do
      echo "void f$i() { sink = sink + $i; }"
    done
  } > "$WORK/functions$f.cpp"
done
{
  for ((i = 0; i < FUNCTIONS; ++i)); do echo "void f$i();"; done
  echo "extern void (*const kFunctions[])() = {"
  for ((i = 0; i < FUNCTIONS; ++i)); do echo "f$i,"; done
  echo "};"
  echo "extern const int kFunctionCount = $FUNCTIONS;"
} > "$WORK/table.cpp"
# The thread's root calls every function once (instrumented, so that it is the thread's
# outermost timer and the thread's file is written once, at its end).
cat > "$WORK/root.cpp" <<'CODE'
extern void (*const kFunctions[])();
extern const int kFunctionCount;
void CallAll() {
  for (int i = 0; i < kFunctionCount; ++i) kFunctions[i]();
}
CODE
cat > "$WORK/main.cpp" <<'CODE'
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
void CallAll();
static void Worker() { CallAll(); }
// Resident set now, from /proc/self/statm, in kB.
static long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::stoi(argv[1]) : 4;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back(Worker);
  }
  for (std::thread& w : workers) w.join();
  std::printf("%ld\n", ResidentKb());
  return 0;
}
CODE

pids=()
for src in "$WORK"/functions*.cpp "$WORK/root.cpp"; do
  base=$(basename "$src" .cpp)
  "$CXX" -O2 -c "$src" -o "$WORK/$base.plain.o" &
  pids+=($!)
  "$CXX" -O2 -finstrument-functions -c "$src" -o "$WORK/$base.auto.o" &
  pids+=($!)
  if [ ${#pids[@]} -ge 4 ]; then wait "${pids[@]}"; pids=(); fi
done
wait "${pids[@]}" 2>/dev/null || true
"$CXX" -O2 -c "$WORK/table.cpp" -o "$WORK/table.o"
"$CXX" -O2 -std=c++17 -c "$WORK/main.cpp" -o "$WORK/main.plain.o"
# main is measured too: it is the main thread's outermost timer, as in any instrumented program.
"$CXX" -O2 -std=c++17 -Iinclude -finstrument-functions \
  -finstrument-functions-exclude-file-list=/c++/ -c "$WORK/main.cpp" -o "$WORK/main.auto.o"
"$CXX" -o "$WORK/plain" "$WORK"/*.plain.o "$WORK/table.o" -pthread
"$CXX" -o "$WORK/auto" "$WORK"/*.auto.o "$WORK/table.o" "$BUILD/libkov-auto.a" "$BUILD/libkov.a" \
  -pthread -ldl -Wl,--export-dynamic-symbol=__cyg_profile_func_enter \
  -Wl,--export-dynamic-symbol=__cyg_profile_func_exit

plain=$("$WORK/plain" "$THREADS")
measured=$(PROFILEDIR="$WORK/out" "$WORK/auto" "$THREADS" | tail -n 1)
files=$(ls "$WORK/out" | wc -l)
echo "functions: $FUNCTIONS, threads: $THREADS, profile files written: $files"
echo "resident after the threads' end, plain:        $plain kB"
echo "resident after the threads' end, instrumented: $measured kB"
echo "kov::auto above the plain run:                 $((measured - plain)) kB"
