#!/usr/bin/env bash
# Fuzzes kov-report's reader and outputs with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, seeded with the profile files of a real demo run.
# FUZZ_SECONDS (default 60) sets how long it runs; BUILD (default build-fuzz) where it builds.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

BUILD=${BUILD:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-4}

# libFuzzer ships with clang's run-time libraries, a package of its own on Debian.
have_libfuzzer() {
  command -v clang++ >/dev/null &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null
}
if ! have_libfuzzer; then
  apt-get update -qq
  apt-get install -y -qq clang
  have_libfuzzer || apt-get install -y -qq "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
  have_libfuzzer || { echo "libFuzzer is not available"; exit 1; }
fi

cmake -S . -B "$BUILD" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOV_BUILD_FUZZERS=ON -DKOV_BUILD_TESTS=OFF \
  -DKOV_BUILD_BENCHMARKS=OFF -DKOV_BUILD_EXAMPLES=ON \
  -DCMAKE_CXX_FLAGS='-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer' \
  -DCMAKE_C_FLAGS='-fsanitize=address,undefined -fno-sanitize-recover=all' \
  -DCMAKE_EXE_LINKER_FLAGS='-fsanitize=address,undefined' >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target kov_report_fuzzer threads

work="$PWD/$BUILD/fuzz"
rm -rf "$work/seeds" "$work/run"
mkdir -p "$work/seeds" "$work/run" "$work/corpus"

# Seeds: the four profile files of a demo run, as written and with CRLF line ends, and small
# files with what the demo does not write (events, a selected dump, quotes in names).
demo="$PWD/$BUILD/examples/threads/threads"
# (The demo only makes the seeds here; what it leaves to the process's end is not our concern.)
(cd "$work/run" && ASAN_OPTIONS=detect_leaks=0 KOV_CALLPATH=1 PROFILEDIR="$work/run" "$demo" >/dev/null)
for file in "$work"/run/profile.* "$work"/run/callpath.*; do
  cp "$file" "$work/seeds/$(basename "$file")"
  sed 's/$/\r/' "$file" > "$work/seeds/crlf-$(basename "$file")"
done
printf '%s\n' '2 templated_functions' '# Name Calls Subrs Excl Incl ProfileCalls' \
  '"say "hi" 1 0 GROUP="x"  " 3 1 1E-05 9.999999E+06 0 GROUP="KOV_USER" ' \
  '"main " 1 -1 -0 2478995.781702518 0 GROUP="my group" ' \
  '0 aggregates' '2 userevents' '# eventname numevents max min mean sumsqr' \
  '"bytes sent" 4 8 2 5 116' '"memory "used"" 1 INF -INF NAN 1.797693134862316E+308' \
  > "$work/seeds/events"
printf '%s\n' '5 templated_functions' '# Name Calls Subrs Excl Incl ProfileCalls' \
  '"int foo(int) C" 1 0 4.940656458412465E-324 1 0 GROUP="G" ' '0 aggregates' \
  > "$work/seeds/selected"

printf '%s\n' 'number of functions 2' 'int main(int, char **)' 'say "hi"' > "$work/seeds/names"
printf '%s\r\n' 'worker "one"' > "$work/seeds/threadname"

# The fixed words of the format, so that mutations keep finding the next section.
cat > "$work/format.dict" <<'EOF'
"templated_functions"
"# Name Calls Subrs Excl Incl ProfileCalls"
" 0 GROUP=\""
"\" \x0a"
"0 aggregates"
" userevents"
"# eventname numevents max min mean sumsqr"
"number of functions "
" callpaths"
"# Id Parent Calls Incl Excl MinIncl MaxIncl Name"
"threadname.0.0.1"
"dump_functionnames_n,c.0.0"
"sel_dump__Thu-Mar-14-09:26:53-2024__.0.0.1"
"E+"
"E-"
"INF"
"NAN"
"\x0d\x0a"
EOF

echo "fuzzing kov-report's reader for ${FUZZ_SECONDS} s"
"$BUILD/tools/report/kov_report_fuzzer" -max_total_time="$FUZZ_SECONDS" -max_len=8192 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -dict="$work/format.dict" \
  -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
