/* Every entry point of kov/prof.h with its result and parameter types, for the header test. */
#ifndef KOV_TESTS_PROF_HEADER_TEST_H_
#define KOV_TESTS_PROF_HEADER_TEST_H_

#include "kov/prof.h"

/* Each row gives X a name, a result type and a parenthesised parameter list. The parentheses keep
   the commas inside one macro argument, so X always gets three. No separator stands between rows:
   X must supply its own, a semicolon for declarations or a comma for table rows. With KOV_TYPED in
   the C file, the prof_dump row becomes static int(*const typed_prof_dump) (void) = prof_dump;.
   The result is pasted directly before (*), so a result that is itself a function pointer would
   need a typedef. Both tables expand this list, so a row has the same index in C and C++. */
#define KOV_PROF_ENTRIES(X)                                                                      \
  X(prof_create_timer, KovTimer*, (const char*, const char*, KovGroup, const char*))             \
  X(prof_create_timer_once, void, (KovTimer**, const char*, const char*, KovGroup, const char*)) \
  X(prof_start_timer, void, (KovTimer*))                                                         \
  X(prof_stop_timer, void, (KovTimer*))                                                          \
  X(prof_exit, void, (const char*))                                                              \
  X(prof_start_default_timer, void, (void))                                                      \
  X(prof_stop_default_timer, void, (void))                                                       \
  X(prof_init_ref, void, (int*, char***))                                                        \
  X(prof_init, void, (int, char**))                                                              \
  X(prof_set_node, void, (int))                                                                  \
  X(prof_set_context, void, (int))                                                               \
  X(prof_register_thread, int, (void))                                                           \
  X(prof_renumber_node, void, (int, int))                                                        \
  X(prof_dump, int, (void))                                                                      \
  X(prof_dump_prefix, int, (const char*))                                                        \
  X(prof_dump_dated, int, (void))                                                                \
  X(prof_dump_selected, int, (const char**, int))                                                \
  X(prof_dump_selected_dated, int, (const char**, int))                                          \
  X(prof_get_timer_values, void,                                                                 \
    (const char**, int, double***, double***, int**, int**, const char***, int*))                \
  X(prof_timer_names, void, (const char***, int*))                                               \
  X(prof_dump_timer_names, void, (void))                                                         \
  X(prof_counter_names, void, (const char***, int*))                                             \
  X(prof_reset_thread, void, (void))                                                             \
  X(prof_enable_instrumentation, void, (void))                                                   \
  X(prof_disable_instrumentation, void, (void))                                                  \
  X(prof_shutdown, void, (void))                                                                 \
  X(prof_enable_group, KovGroup, (KovGroup))                                                     \
  X(prof_disable_group, KovGroup, (KovGroup))                                                    \
  X(prof_enable_group_name, KovGroup, (const char*))                                             \
  X(prof_disable_group_name, KovGroup, (const char*))                                            \
  X(prof_group_for_name, KovGroup, (const char*))                                                \
  X(prof_enable_all_groups, KovGroup, (void))                                                    \
  X(prof_disable_all_groups, KovGroup, (void))                                                   \
  X(prof_create_event, KovEvent*, (const char*))                                                 \
  X(prof_record_event, void, (KovEvent*, double))                                                \
  X(prof_rename_event, void, (KovEvent*, const char*))                                           \
  X(prof_event_minimum_off, void, (KovEvent*))                                                   \
  X(prof_event_maximum_off, void, (KovEvent*))                                                   \
  X(prof_event_sum_off, void, (KovEvent*))                                                       \
  X(prof_event_sum_of_squares_off, void, (KovEvent*))                                            \
  X(prof_report_statistics, void, (void))                                                        \
  X(prof_report_statistics_per_thread, void, (void))                                             \
  X(prof_sample_memory, void, (void))                                                            \
  X(prof_enable_memory_tracking, int, (void))                                                    \
  X(prof_disable_memory_tracking, int, (void))                                                   \
  X(prof_disable_secondary_memory_tracking, void, (void))                                        \
  X(prof_set_memory_tracking_interval, int, (int))                                               \
  X(prof_set_up_memory_tracking, void, (void))                                                   \
  X(prof_set_up_memory_tracking_signal, void, (void))                                            \
  X(prof_set_up_memory_tracking_thread, void, (void))                                            \
  X(prof_shared_integer, int*, (int, int))

/* A common type that lets functions with different signatures share one table. C and C++ both
   allow a function pointer to be converted to another function pointer type and back, whereas
   strict C does not promise this for void*. The value is for comparing only: calling through it
   without first converting back to the real type is undefined, for example for prof_set_node,
   which takes an int. Equal pointers from the two tables show that both languages resolved a name
   to the same function. The type is declared before the extern "C" block because kov_c_entry
   returns it. */
typedef void (*KovAnyEntry)(void);

#ifdef __cplusplus
extern "C" {
#endif
/* The entries as the C translation unit sees them; null name past the end. */
KovAnyEntry kov_c_entry(int index, const char** name);
/* sizeof(KovGroup) in C. */
int kov_c_group_size(void);
#ifdef __cplusplus
}
#endif

#endif /* KOV_TESTS_PROF_HEADER_TEST_H_ */
