# Cross build for 32-bit Windows on x86 (KOV's original target); see mingw.cmake.
set(KOV_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
