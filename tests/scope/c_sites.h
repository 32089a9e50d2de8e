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

#ifdef __cplusplus
}
#endif

#endif /* KOV_TESTS_SCOPE_C_SITES_H_ */
