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
