# The platform layer: identity, the thread registry, the database lock, the clock, and the
# real OS backend underneath them.
kov_add_test(platform_test platform_test.cpp)
kov_add_process_tests(clock_first_use_test clock_first_use_test.cpp)
kov_add_process_tests(thread_registry_test thread_registry_test.cpp)

# The real backend of this platform (POSIX here, kernel32 under Windows), not the fake: the
# library's own objects of it, one ctest per case (the heap case skips where the figure is
# not measured, and says so).
add_executable(kernel_test kernel_test.cpp)
target_link_libraries(kernel_test PRIVATE kov_kernel kov_test_support GTest::gtest_main
                                          Threads::Threads)
target_include_directories(kernel_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
kov_discover_tests(kernel_test)

# Windows, where a DLL's code goes with FreeLibrary: a DLL with KOV inside (or over the KOV
# DLL) is unloaded while a thread that timed in it still runs, and the thread ends after.
if(WIN32)
  add_library(unload_plugin SHARED unload_plugin.cpp)
  target_link_libraries(unload_plugin PRIVATE kov)
  set_target_properties(unload_plugin PROPERTIES PREFIX "")
  if(MINGW)
    target_link_options(unload_plugin PRIVATE -static)  # the run-time inside, as for programs
  endif()
  add_executable(unload_test unload_test.cpp)
  add_dependencies(unload_test unload_plugin)
  add_test(NAME unload_test COMMAND unload_test $<TARGET_FILE_NAME:unload_plugin>)
  # A thread end sent into the unloaded DLL faults, or hangs the process: both fail.
  set_tests_properties(unload_test PROPERTIES TIMEOUT 60 ENVIRONMENT
                       "PROFILEDIR=${CMAKE_CURRENT_BINARY_DIR}/unload_run")
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/unload_run)
endif()

# Processes that fork without exec, where the OS has fork.
if(NOT WIN32)
  kov_add_process_tests(fork_test fork_test.cpp)
endif()
