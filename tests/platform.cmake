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
