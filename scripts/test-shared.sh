#!/usr/bin/env bash
# Builds KOV as a shared library and tests it: natively (the whole ctest suite, which
# includes installing it and building an outside project against it) and cross-built for
# 32-bit Windows (the ctest suite under wine, then the outside project against the
# installed DLL, run under wine).
#   BUILD=<dir>  prefix of the build directories (default build-shared; <dir>-win for Windows)
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

if ! command -v pkg-config >/dev/null; then
  apt-get update -qq
  apt-get install -y -qq pkg-config
fi

BUILD=${BUILD:-build-shared}
JOBS=${JOBS:-$(nproc)}

echo "-- shared library, native"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DKOV_WARNINGS_AS_ERRORS=ON
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

echo "-- shared library, 32-bit Windows"
WIN="$BUILD-win"
source scripts/windows-toolchain.sh "$WIN"
cmake -S . -B "$WIN" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=ON -DKOV_WARNINGS_AS_ERRORS=ON
cmake --build "$WIN" -j "$JOBS"
# Programs that link the DLL find it through the wine search path.
WINEPATH="$(winepath -w "$PWD/$WIN")" ctest --test-dir "$WIN" --output-on-failure -j "$JOBS"
cmake -DKOV_BUILD_DIR="$PWD/$WIN" -DWORK_DIR="$PWD/$WIN/consumer-work" -DBUILD_TYPE=Release \
  -DTOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" -DEMULATOR=wine -DWITH_PKG_CONFIG=OFF \
  -P tests/consumer/check.cmake
echo "-- shared library: all passed"
