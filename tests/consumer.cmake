# An outside project built against an installed copy of this build tree, once through the
# CMake package and once through pkg-config (Linux only: it runs what it builds).
if(KOV_INSTALL AND NOT KOV_DISABLE AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  add_test(NAME consumer_test
           COMMAND ${CMAKE_COMMAND} -DKOV_BUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-work
                   -DBUILD_TYPE=$<CONFIG> -DCXX=${CMAKE_CXX_COMPILER}
                   "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DLINK_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/check.cmake)
  # It installs and builds: keep it out of the way of parallel runs that rebuild the tree.
  set_tests_properties(consumer_test PROPERTIES RUN_SERIAL ON TIMEOUT 300
                       SKIP_REGULAR_EXPRESSION "pkg-config build skipped")
endif()
