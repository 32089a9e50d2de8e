# Compiler warnings, set on each target of this project rather than globally, so that a
# project including KOV with add_subdirectory keeps its own flags and code built from
# elsewhere (GoogleTest's sources in the cross build) keeps its own.
#
#   kov_set_warnings(<target>)           the warning options for one target
#   kov_set_warnings_below(<directory>)  for every target defined in the directory and its
#                                        subdirectories inside this source tree

set(KOV_GNU_LIKE "GNU,Clang,AppleClang")
set(KOV_WARNING_OPTIONS
  "$<$<COMPILE_LANG_AND_ID:CXX,${KOV_GNU_LIKE}>:-Wall;-Wextra;-Wpedantic>"
  "$<$<COMPILE_LANG_AND_ID:C,${KOV_GNU_LIKE}>:-Wall;-Wextra;-Wpedantic>"
  "$<$<COMPILE_LANG_AND_ID:CXX,MSVC>:/W4>"
  "$<$<COMPILE_LANG_AND_ID:C,MSVC>:/W4>")
# Warnings as errors, for the option below and for targets that always want it.
set(KOV_WARNINGS_ERROR
  "$<$<COMPILE_LANG_AND_ID:CXX,${KOV_GNU_LIKE}>:-Werror>"
  "$<$<COMPILE_LANG_AND_ID:C,${KOV_GNU_LIKE}>:-Werror>"
  "$<$<COMPILE_LANG_AND_ID:CXX,MSVC>:/WX>"
  "$<$<COMPILE_LANG_AND_ID:C,MSVC>:/WX>")
if(KOV_WARNINGS_AS_ERRORS)
  list(APPEND KOV_WARNING_OPTIONS ${KOV_WARNINGS_ERROR})
endif()

function(kov_set_warnings target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${KOV_WARNING_OPTIONS})
endfunction()

function(kov_set_warnings_below directory)
  get_property(source_dir DIRECTORY ${directory} PROPERTY SOURCE_DIR)
  string(FIND "${source_dir}/" "${PROJECT_SOURCE_DIR}/" at)
  if(NOT at EQUAL 0)
    return()
  endif()
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    kov_set_warnings(${target})
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    kov_set_warnings_below(${subdirectory})
  endforeach()
endfunction()
