# kov::auto: the example profiled by the compiler flag alone is run and its files checked.
if(TARGET auto_example)
  add_executable(auto_example_test auto_example_test.cpp)
  target_link_libraries(auto_example_test PRIVATE GTest::gtest_main)
  if(WIN32)
    set(kov_auto_names addresses)
  else()
    set(kov_auto_names symbols)
  endif()
  add_test(NAME auto_example
           COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   "-DEXAMPLE=$<TARGET_FILE:auto_example>"
                   "-DCHECKER=$<TARGET_FILE:auto_example_test>" -DNAMES=${kov_auto_names}
                   "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/auto_example_run"
                   -P ${PROJECT_SOURCE_DIR}/examples/auto/run_example.cmake)
endif()
