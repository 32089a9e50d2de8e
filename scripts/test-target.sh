#!/usr/bin/env bash
# Cross-builds KOV for another target and runs its whole test suite there (the demo and the
# C example among it), installing the cross compiler and the runner when they are missing;
# then runs the demo once more natively and checks that both runs left the same profile
# files, times and line ends aside.
#   scripts/test-target.sh windows     32-bit Windows on x86 (mingw-w64), under wine
#   scripts/test-target.sh windows64   64-bit Windows on x86-64 (mingw-w64), under wine
#   scripts/test-target.sh arm64       64-bit ARM Linux (g++-aarch64-linux-gnu), under qemu-user
#   BUILD=<dir>  build directory (default build-<target>)   JOBS=<n>  parallel jobs
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-}
BUILD=${BUILD:-build-$target}
JOBS=${JOBS:-$(nproc)}
case "$target" in
  windows | windows64)
    processor=i686
    [ "$target" = windows64 ] && processor=x86_64
    source scripts/windows-toolchain.sh "$BUILD" "$processor"
    toolchain=cmake/mingw-$processor.cmake
    ;;
  arm64)
    source scripts/apt-install.sh
    need=()
    command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
    command -v qemu-aarch64 >/dev/null || command -v qemu-aarch64-static >/dev/null ||
      need+=(qemu-user)
    # GoogleTest is built from Debian's sources with the cross compiler.
    [ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
    if [ ${#need[@]} -gt 0 ]; then kov_apt_install "${need[@]}"; fi
    toolchain=cmake/aarch64-linux-gnu.cmake
    ;;
  *)
    echo "usage: $0 windows|windows64|arm64" >&2
    exit 2
    ;;
esac

cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DKOV_BUILD_BENCHMARKS=OFF -DKOV_WARNINGS_AS_ERRORS=ON
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

# The same demo built for this machine, run in a fresh directory.
native=$BUILD/native-demo
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DKOV_BUILD_TESTS=OFF \
  -DKOV_BUILD_BENCHMARKS=OFF -DKOV_BUILD_TOOLS=OFF -DKOV_INSTALL=OFF >/dev/null
cmake --build "$native" -j "$JOBS" --target threads >/dev/null
rm -rf "$native/run" && mkdir "$native/run"
(cd "$native/run" && ../examples/threads/threads >stdout.txt)
bash scripts/same-profiles.sh "$BUILD/tests/demo_runs/all/run" "$native/run"
echo "$target: the whole suite passed"
