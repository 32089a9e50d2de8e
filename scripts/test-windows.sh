#!/usr/bin/env bash
# Cross-builds KOV for 32-bit Windows and runs its whole test suite under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build-windows}
JOBS=${JOBS:-$(nproc)}
source scripts/windows-toolchain.sh "$BUILD"
cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKOV_BUILD_BENCHMARKS=OFF -DKOV_WARNINGS_AS_ERRORS=ON
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
