kov_add_test(profiler_test profiler_test.cpp)
