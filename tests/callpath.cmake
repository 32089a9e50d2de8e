# Call paths: the file format (standard library only) and kov-report's views of it.
if(TARGET kov_format)
  add_executable(callpath_format_test callpath_format_test.cpp $<TARGET_OBJECTS:kov_format>)
  target_include_directories(callpath_format_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(callpath_format_test PRIVATE kov_test_support GTest::gtest_main)
  add_test(NAME callpath_format_test COMMAND callpath_format_test)
endif()
if(TARGET kov_report_output)
  add_executable(report_callpath_test report_callpath_test.cpp)
  target_link_libraries(report_callpath_test PRIVATE kov_report_output kov_test_support
                                                     GTest::gtest_main)
  add_test(NAME report_callpath_test COMMAND report_callpath_test)
endif()
