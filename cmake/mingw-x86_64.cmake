# Cross build for 64-bit Windows on x86-64; see mingw.cmake.
set(KOV_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
