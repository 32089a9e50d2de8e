# The timing core and the profile writer: function registry, timer stack, user events.
# Cases that depend on process-wide first use or end profile writing for good (destroyed
# timers, "_fini") get a fresh process each.
kov_add_process_tests(function_info_test function_info_test.cpp)
kov_add_process_tests(profiler_test profiler_test.cpp)
kov_add_test(user_event_test user_event_test.cpp)
kov_add_process_tests(profile_writer_test profile_writer_test.cpp)
kov_add_test(timer_stress_test timer_stress_test.cpp)
