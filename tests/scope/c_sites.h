/* C functions instrumented through prof_scope.h, for the scope macro tests. */
#ifndef KOV_TESTS_SCOPE_C_SITES_H_
#define KOV_TESTS_SCOPE_C_SITES_H_

#ifdef __cplusplus
extern "C" {
#endif

/* n * n, timed as "c square" in the group KOV_USER. */
int kov_scope_c_square(int n);
/* n + 1, timed under the function's own name. */
int kov_scope_c_named(int n);

/* n + 1 on a thread of a pool: registers the thread, then times "c pool pass" (KOV_USER). */
int kov_scope_c_pool_pass(int n);
/* KOV_INIT on the arguments, then KOV_SET_NODE(node). */
void kov_scope_c_set_up(int* argc, char*** argv, int node);

#if defined(__GNUC__) || defined(__clang__)
#define KOV_SCOPE_C_HAS_SCOPED_TIMERS 1
/* The index of wanted in values, or -1: timed by KOV_FUNCTION_SCOPE, each pass of its loop
 * by KOV_TIMER_SCOPE "c find step" (KOV_USER2); it returns from inside the loop. */
int kov_scope_c_find(const int* values, int n, int wanted);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KOV_TESTS_SCOPE_C_SITES_H_ */
