# The scope macros, built twice from the same sources: as written and with KOV_DISABLE.
foreach(variant enabled disabled)
  kov_add_process_tests(scope_${variant}_test scope/scope_test.cpp scope/c_sites.c)
  target_include_directories(scope_${variant}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/scope)
endforeach()
target_compile_definitions(scope_disabled_test PRIVATE KOV_DISABLE)
