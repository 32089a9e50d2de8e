# Cross build for Windows with Debian's mingw-w64 (posix thread model, so the tests can use
# std::thread), with the run-time linked statically. Included by mingw-i686.cmake and
# mingw-x86_64.cmake, which set KOV_MINGW_PROCESSOR; the programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KOV_MINGW_PROCESSOR})
set(KOV_MINGW_TRIPLE ${KOV_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${KOV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KOV_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KOV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-rules.cmake)
# The programs run through scripts/wine-run.sh, which tells a crash of wine itself from a
# fault of the program.
find_program(KOV_WINE NAMES wine)
if(KOV_WINE)
  get_filename_component(KOV_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOV_WINE_RUN})
endif()
