# Sourced by the Windows scripts: installs the mingw-w64 cross compiler and wine when missing
# (CI runs as root) and sets up a quiet wine whose prefix lives in the build directory $1.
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
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/$1/wineprefix}
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || true
