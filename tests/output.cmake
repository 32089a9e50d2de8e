# Snapshots, dumps, name listings, the reset, the statistics report, memory tracking and
# node renumbering. Each case runs in a fresh process: these units read process-wide lists
# whose first use and exact contents matter.
kov_add_process_tests(dumps_test dumps_test.cpp)
kov_add_process_tests(snapshots_test snapshots_test.cpp)
kov_add_process_tests(renumber_node_test renumber_node_test.cpp)
kov_add_process_tests(runtime_statistics_test runtime_statistics_test.cpp)
kov_add_process_tests(memory_tracking_test memory_tracking_test.cpp)
# What every output file does when it cannot be written (full disk, refused rename, blocked
# temporary): one table over the operations, in one process.
kov_add_test(write_failure_test write_failure_test.cpp)
# A program that closed standard output or standard error while another thread makes KOV
# print: the profile files stay whole.
add_executable(closed_stream_test closed_stream_test.cpp)
target_link_libraries(closed_stream_test PRIVATE kov)
foreach(stream IN ITEMS 1 2)
  set(run ${CMAKE_CURRENT_BINARY_DIR}/closed_stream_run_${stream})
  file(MAKE_DIRECTORY ${run})
  if(stream EQUAL 1)
    set(target stdout)
  else()
    set(target stderr)
  endif()
  add_test(NAME closed_stream_test_${target}
           COMMAND closed_stream_test ${stream} ${run}/profile.-1.0.0)
  set_tests_properties(closed_stream_test_${target} PROPERTIES ENVIRONMENT
                       "PROFILEDIR=${run};KOV_DIAGNOSTICS=${target};KOV_WRITE_INTERVAL_MS=0")
endforeach()
