# Sourced by the Windows scripts as `source scripts/windows-toolchain.sh BUILD [PROCESSOR]`,
# PROCESSOR i686 (32-bit, the default) or x86_64 (64-bit): installs that mingw-w64 cross
# compiler and the wine that runs its programs when missing, and sets up a quiet wine whose
# prefix lives in the build directory BUILD.
source scripts/apt-install.sh
kov_processor=${2:-i686}
case "$kov_processor" in
  i686) kov_mingw_package=g++-mingw-w64-i686 kov_wine_package=wine32 ;;
  x86_64) kov_mingw_package=g++-mingw-w64-x86-64 kov_wine_package=wine64 ;;
  *)
    echo "windows-toolchain.sh: no Windows target for processor '$kov_processor'" >&2
    return 2
    ;;
esac
if ! command -v "$kov_processor-w64-mingw32-g++-posix" >/dev/null; then
  kov_apt_install "$kov_mingw_package"
fi
if ! command -v wine >/dev/null || ! dpkg -s "$kov_wine_package" >/dev/null 2>&1; then
  # wine32 comes from the i386 half of Debian.
  [ "$kov_wine_package" = wine32 ] && kov_as_root dpkg --add-architecture i386
  kov_apt_install wine "$kov_wine_package"
fi
# A 64-bit program needs a 64-bit prefix.
[ "$kov_processor" = x86_64 ] && export WINEARCH=win64
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/$1/wineprefix}
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || true
