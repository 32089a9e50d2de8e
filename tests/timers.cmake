# The timing core and the profile writer: function registry, timer stack, user events.
# Cases that depend on process-wide first use, fill a table or end profile writing for good
# (destroyed timers, "_fini") get a fresh process each.
kov_add_process_tests(function_info_test function_info_test.cpp)
kov_add_process_tests(profiler_test profiler_test.cpp)
kov_add_process_tests(user_event_test user_event_test.cpp)
kov_add_process_tests(profile_writer_test profile_writer_test.cpp)
kov_add_test(timer_stress_test timer_stress_test.cpp)
# Threads as real programs run them: unregistered workers (std::thread and OpenMP), a full
# table, readers of other slots, coalesced writes and exit(); a fresh process per case.
kov_add_process_tests(thread_slots_test thread_slots_test.cpp)
# OpenMP natively; the Windows build would need the compiler's OpenMP DLL beside the test.
find_package(OpenMP)
if(OpenMP_CXX_FOUND AND NOT WIN32)
  target_link_libraries(thread_slots_test PRIVATE OpenMP::OpenMP_CXX)
endif()
# The calling-context tree and the call-path files; a fresh process per case.
kov_add_process_tests(call_path_test call_path_test.cpp)
# A program that times in a static constructor of its own, before main.
add_executable(static_start_test static_start_test.cpp)
target_link_libraries(static_start_test PRIVATE kov)
add_test(NAME static_start_test COMMAND static_start_test)
set_tests_properties(static_start_test PROPERTIES ENVIRONMENT
                     "PROFILEDIR=${CMAKE_CURRENT_BINARY_DIR}/static_start_run")
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/static_start_run)
# A program that prints its records field by field to standard output around timed calls.
add_executable(stdout_lines_test stdout_lines_test.cpp)
target_link_libraries(stdout_lines_test PRIVATE kov)
add_test(NAME stdout_lines_test
         COMMAND stdout_lines_test ${CMAKE_CURRENT_BINARY_DIR}/stdout_lines_run/stdout.txt)
set_tests_properties(stdout_lines_test PROPERTIES ENVIRONMENT
                     "PROFILEDIR=${CMAKE_CURRENT_BINARY_DIR}/stdout_lines_run;KOV_DIAGNOSTICS=stdout")
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/stdout_lines_run)
