#!/usr/bin/env bash
# Instructions per timing operation, counted by callgrind at two iteration counts so that
# one-time costs cancel; writes out/instructions.json. Installs valgrind when missing.
# On x86-64 it also counts, for comparison, one nested pair of a bare per-thread
# accumulator (bench/instruction_floor.cpp) at each level of behaviour it adds.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
if ! command -v valgrind >/dev/null; then
  sudo=$([ "$(id -u)" = 0 ] || echo sudo)
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq valgrind
fi
cmake --build "$BUILD" --target kov_instructions -j "${JOBS:-2}" >/dev/null
program="$BUILD/bench/kov_instructions"
low=1000000
high=2000000
count() {  # command... iterations -> total instructions of the run
  local out
  out=$(mktemp)
  # The counter is read directly, as on a machine with an invariant TSC.
  PROFILEDIR=$(mktemp -d) KOV_DIAGNOSTICS=off KOV_CLOCK=tsc valgrind --tool=callgrind --callgrind-out-file="$out" \
    "$@" >/dev/null 2>&1
  callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
  rm -f "$out"
}
per() {  # command... -> instructions per iteration
  local a b
  a=$(count "$@" $low)
  b=$(count "$@" $high)
  echo $(( (b - a) / (high - low) ))
}
mkdir -p out
cpp=$(per "$program" cpp)
c=$(per "$program" c)
record=$(per "$program" record)
counter=$(per "$program" counter)
path=$(per "$program" path)
fanout=$(per "$program" fanout)
floor=""
if [ "$(uname -m)" = x86_64 ]; then
  dir=$(mktemp -d)
  entries=()
  for level in 0 1 2 3 4 5 5t; do
    flags="-DLEVEL=${level%t}"
    [ "$level" = 5t ] && flags="$flags -DTICKS"
    # shellcheck disable=SC2086
    "${CXX:-g++}" -O2 -std=c++17 $flags bench/instruction_floor.cpp -o "$dir/floor"
    entries+=("\"level_$level\": $(per "$dir/floor")")
  done
  rm -rf "$dir"
  floor=$(IFS=,; echo "${entries[*]}" | sed 's/,/, /g')
  floor=",
  \"bare_accumulator_pair_by_level\": {$floor}"
fi
cat > out/instructions.json <<JSON
{
  "instructions_per_cpp_pair": $cpp,
  "instructions_per_c_pair": $c,
  "instructions_per_record_value": $record,
  "instructions_per_counter_pair": $counter,
  "instructions_per_cpp_pair_with_call_paths": $path,
  "instructions_per_cpp_pair_with_call_paths_among_1000_callees": $fanout$floor
}
JSON
cat out/instructions.json
