# kov-report: its reader and outputs use only the standard library, so these tests link them
# without the library or its fake kernel.
if(TARGET kov_report_reader)
  add_executable(report_reader_test report_reader_test.cpp)
  target_link_libraries(report_reader_test PRIVATE kov_report_reader kov_test_support
                                                   GTest::gtest_main)
  add_test(NAME report_reader_test COMMAND report_reader_test)

  add_executable(report_tool_test report_tool_test.cpp)
  target_link_libraries(report_tool_test PRIVATE kov_report_output kov_test_support
                                                 GTest::gtest_main)
  add_test(NAME report_tool_test COMMAND report_tool_test)
endif()
