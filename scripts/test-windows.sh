#!/usr/bin/env bash
# Cross-builds KOV for 32-bit Windows and runs its whole test suite under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  apt-get update -qq
  apt-get install -y -qq g++-mingw-w64-i686
fi
if ! command -v wine >/dev/null || ! dpkg -s wine32 >/dev/null 2>&1; then
  dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq wine wine32
fi

BUILD=${BUILD:-build-windows}
JOBS=${JOBS:-$(nproc)}
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/$BUILD/wineprefix}
cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKOV_BUILD_BENCHMARKS=OFF -DKOV_WARNINGS_AS_ERRORS=ON
cmake --build "$BUILD" -j "$JOBS"
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || true
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
