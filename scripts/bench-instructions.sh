#!/usr/bin/env bash
# Instructions per timing operation, counted by callgrind at two iteration counts so that
# one-time costs cancel; writes out/instructions.json. Installs valgrind when missing.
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
count() {  # operation iterations -> total instructions of the run
  local out
  out=$(mktemp)
  # The counter is read directly, as on a machine with an invariant TSC.
  PROFILEDIR=$(mktemp -d) KOV_DIAGNOSTICS=off KOV_CLOCK=tsc valgrind --tool=callgrind --callgrind-out-file="$out" \
    "$program" "$1" "$2" >/dev/null 2>&1
  callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
  rm -f "$out"
}
per() {
  local a b
  a=$(count "$1" $low)
  b=$(count "$1" $high)
  echo $(( (b - a) / (high - low) ))
}
mkdir -p out
cpp=$(per cpp)
c=$(per c)
record=$(per record)
counter=$(per counter)
path=$(per path)
fanout=$(per fanout)
cat > out/instructions.json <<JSON
{
  "instructions_per_cpp_pair": $cpp,
  "instructions_per_c_pair": $c,
  "instructions_per_record_value": $record,
  "instructions_per_counter_pair": $counter,
  "instructions_per_cpp_pair_with_call_paths": $path,
  "instructions_per_cpp_pair_with_call_paths_among_1000_callees": $fanout
}
JSON
cat out/instructions.json
