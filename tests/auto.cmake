# kov::auto: the example profiled by the compiler flag alone is run and its files checked.
if(TARGET auto_example)
  add_executable(auto_example_test auto_example_test.cpp $<TARGET_OBJECTS:kov_format>)
  target_include_directories(auto_example_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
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

# The hooks over the real library; targets compiled with the flag, the tests without it.
if(TARGET kov_auto AND TARGET auto_shapes)
  # The tests reach kov-auto's internals, which a shared library hides: there they link a
  # static copy of it.
  set(kov_auto_internals kov::auto)
  if(KOV_SHARED_LIBS_SAVED)
    list(TRANSFORM KOV_AUTO_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
    add_library(kov_auto_internals STATIC ${sources})
    target_include_directories(kov_auto_internals PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(kov_auto_internals PRIVATE KOV_AUTO_BUILDING)
    target_link_libraries(kov_auto_internals PUBLIC kov ${CMAKE_DL_LIBS})
    # Its users take its functions from the static copy, not from a DLL.
    target_compile_definitions(kov_auto_internals INTERFACE KOV_AUTO_BUILDING)
    set(kov_auto_internals kov_auto_internals)
  endif()
  add_library(kov_auto_targets OBJECT auto_targets.cpp)
  target_compile_options(kov_auto_targets PRIVATE -finstrument-functions)
  set(kov_auto_out ${CMAKE_CURRENT_BINARY_DIR}/auto_hooks_out)
  file(MAKE_DIRECTORY ${kov_auto_out})
  add_executable(auto_hooks_test auto_hooks_test.cpp $<TARGET_OBJECTS:kov_auto_targets>)
  target_link_libraries(auto_hooks_test PRIVATE ${kov_auto_internals} GTest::gtest_main)
  target_include_directories(auto_hooks_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
  add_test(NAME auto_hooks_test COMMAND auto_hooks_test)
  set_tests_properties(auto_hooks_test PROPERTIES ENVIRONMENT "PROFILEDIR=${kov_auto_out}")
  if(NOT WIN32)
    add_executable(auto_names_test auto_names_test.cpp $<TARGET_OBJECTS:kov_auto_targets>)
    target_link_libraries(auto_names_test PRIVATE ${kov_auto_internals} auto_shapes
                          GTest::gtest_main)
    target_include_directories(auto_names_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
    add_test(NAME auto_names_test COMMAND auto_names_test)
  endif()
endif()
