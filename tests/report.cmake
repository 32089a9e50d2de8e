# kov-report: its reader and outputs use only the standard library, so these tests link them
# without the library or its fake kernel.
if(TARGET kov_report_reader)
  add_executable(report_reader_test report_reader_test.cpp)
  target_link_libraries(report_reader_test PRIVATE kov_report_reader kov_test_support
                                                   GTest::gtest_main)
  kov_add_single_test(report_reader_test)

  add_executable(report_tool_test report_tool_test.cpp)
  target_link_libraries(report_tool_test PRIVATE kov_report_output kov_test_support
                                                 GTest::gtest_main)
  kov_add_single_test(report_tool_test)

  # Files written by the library over the fake clock, read back by kov-report's reader.
  kov_add_process_tests(format_roundtrip_test format_roundtrip_test.cpp)
  target_link_libraries(format_roundtrip_test PRIVATE kov_report_reader)
endif()

# A real demo run read by the tool, and the tool's page opened in headless Chromium (skipped
# where Chromium is not installed). It starts the programs through the shell, which cannot
# run a cross build's programs, so it is left out there.
if(TARGET kov-report AND TARGET threads AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  add_executable(report_browser_test report_browser_test.cpp)
  target_link_libraries(report_browser_test PRIVATE kov_report_reader kov_test_support
                                                    GTest::gtest_main)
  target_compile_definitions(report_browser_test PRIVATE
    KOV_DEMO_PROGRAM="$<TARGET_FILE:threads>" KOV_REPORT_PROGRAM="$<TARGET_FILE:kov-report>")
  add_dependencies(report_browser_test threads kov-report)
  kov_discover_tests(report_browser_test PROPERTIES TIMEOUT 300)
endif()

# The MPI example on four ranks, where MPI was found: every rank's threads leave their files
# and kov-report merges them over the four nodes. (OpenMPI keeps memory to the process's end,
# which LeakSanitizer would report in the sanitizer builds.)
if(TARGET kov-report AND TARGET mpi_threads)
  add_test(NAME report_mpi
           COMMAND ${CMAKE_COMMAND} -DMPIEXEC=${MPIEXEC_EXECUTABLE}
                   -DPROGRAM=$<TARGET_FILE:mpi_threads> -DREPORT=$<TARGET_FILE:kov-report>
                   -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/report_mpi -DCHECK=ON
                   -P ${PROJECT_SOURCE_DIR}/examples/mpi/run_mpi.cmake)
  set_tests_properties(report_mpi PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
