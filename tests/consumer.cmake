# Outside projects (C++, and C only) built against an installed copy of this build tree,
# through the CMake package and through pkg-config, and the installed kov-report reading
# their files (Linux only: it runs what it builds).
if(KOV_INSTALL AND NOT KOV_DISABLE AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  add_test(NAME consumer_test
           COMMAND ${CMAKE_COMMAND} -DKOV_BUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-work
                   -DBUILD_TYPE=$<CONFIG> -DCXX=${CMAKE_CXX_COMPILER}
                   "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}" -DC=${CMAKE_C_COMPILER}
                   "-DC_FLAGS=${CMAKE_C_FLAGS}" "-DLINK_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/check.cmake)
  # It installs and builds: keep it out of the way of parallel runs that rebuild the tree.
  set_tests_properties(consumer_test PROPERTIES RUN_SERIAL ON TIMEOUT 300
                       SKIP_REGULAR_EXPRESSION "pkg-config build skipped")
endif()
