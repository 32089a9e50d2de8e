# The C interface: a plain-C program drives every prof_ entry point over the fake backend,
# one process per scenario (first-use behaviour, process-wide counts); prof.h is also
# checked as strict C99 and as C++ against the same functions.
add_library(kov_fake_c STATIC support/fake_kernel_c.cpp)
target_link_libraries(kov_fake_c PUBLIC kov_fake kov_test_support)

add_executable(prof_c_test prof_c_test.c)
target_link_libraries(prof_c_test PRIVATE kov_fake_c)
set_target_properties(prof_c_test PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF LINKER_LANGUAGE CXX)
foreach(scenario
    MessageGroupLabel CreateTimerOnce GroupSwitchedOff OverlapStopsInnermost
    StopWithoutActivation DefaultTimer ExitStopsAll InitFromCommandLine SharedInteger Groups
    Events DumpsAndValues Identity MemoryTracking InstrumentationSwitch Threads NullArguments
    DiagnosticsOnStderr DiagnosticsOff NamedGroupFromCommandLine)
  add_test(NAME prof_c_test.${scenario} COMMAND prof_c_test ${scenario})
endforeach()

add_executable(prof_header_test prof_header_test.c prof_header_test.cpp)
target_link_libraries(prof_header_test PRIVATE kov::kov)
target_compile_options(prof_header_test PRIVATE ${KOV_WARNINGS_ERROR})
set_target_properties(prof_header_test PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
kov_add_single_test(prof_header_test)
# The header is also meant for C89 code: the same C file once more as strict C90.
add_library(prof_header_c90 OBJECT prof_header_test.c)
target_include_directories(prof_header_c90 PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(prof_header_c90 PRIVATE ${KOV_WARNINGS_ERROR})
set_target_properties(prof_header_c90 PROPERTIES C_STANDARD 90 C_EXTENSIONS OFF)
add_dependencies(prof_header_test prof_header_c90)

# The C example, when it is built: run in a fresh directory (under the cross-compiling
# emulator, if any), then its profile files and its output are checked.
if(TARGET c_example)
  add_test(NAME c_example
           COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   "-DEXAMPLE=$<TARGET_FILE:c_example>"
                   "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/c_example_run"
                   -P ${PROJECT_SOURCE_DIR}/examples/c/check_example.cmake)
endif()
