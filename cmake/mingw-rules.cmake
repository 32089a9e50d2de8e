# Read after CMake's own rules for mingw-w64 (mingw.cmake names it as the rules override):
# libraries that CMake finds by path, such as OpenMP's libgomp, are taken as static archives
# like the run-time, so that the programs still need no DLL beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
