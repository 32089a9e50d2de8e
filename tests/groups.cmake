# Profile groups, the command line and the threaded demo.

# Every case in a fresh process: the group map and its bit counter are process-wide.
kov_add_process_tests(profile_groups_test profile_groups_test.cpp)
kov_add_test(command_line_test command_line_test.cpp)

# The demo's compute routines over the fake backend.
kov_add_test(demo_workload_test demo_workload_test.cpp
             ${PROJECT_SOURCE_DIR}/examples/threads/workload.cpp)
target_include_directories(demo_workload_test PRIVATE ${PROJECT_SOURCE_DIR}/examples/threads)

# The real demo program: demo_test.cmake runs it in a fresh directory (under the cross
# build's emulator when there is one) and then demo_test, which checks what it printed and
# wrote. "all" runs it without arguments; "group1" with "--profile 1" and a relative
# PROFILEDIR.
if(TARGET threads)
  add_executable(demo_test demo_test.cpp)
  target_link_libraries(demo_test PRIVATE kov_test_support kov_format GTest::gtest)
  foreach(mode all group1)
    add_test(NAME demo_test.${mode}
             COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                     -DDEMO=$<TARGET_FILE:threads> -DCHECKER=$<TARGET_FILE:demo_test>
                     -DWORK=${CMAKE_CURRENT_BINARY_DIR}/demo_runs/${mode} -DMODE=${mode}
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/demo_test.cmake)
    set_tests_properties(demo_test.${mode} PROPERTIES TIMEOUT 600)
  endforeach()
endif()
