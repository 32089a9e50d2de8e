/* C functions instrumented through prof_scope.h, for the scope macro tests. */
#include "c_sites.h"

#include "kov/prof_scope.h"

/* Gives the scope macro tests C functions whose results are easy to check, so a macro that
   disturbed the code around it would show. */
int kov_scope_c_square(int n) {
  KOV_TIMER_BEGIN(square_timer, "c square", "int (int)", KOV_GROUP_USER, "KOV_USER");
  n = n * n;
  KOV_TIMER_END(square_timer);
  return n;
}

int kov_scope_c_named(int n) {
  KOV_FUNCTION_BEGIN(named_timer);
  n = n + 1;
  KOV_TIMER_END(named_timer);
  return n;
}

int kov_scope_c_pool_pass(int n) {
  KOV_REGISTER_THREAD();
  KOV_TIMER_BEGIN(pool_timer, "c pool pass", "int (int)", KOV_GROUP_USER, "KOV_USER");
  n = n + 1;
  KOV_TIMER_END(pool_timer);
  return n;
}

void kov_scope_c_set_up(int* argc, char*** argv, int node) {
  /* The pointers are dereferenced so that the macro can change the caller's own argc and argv. */
  KOV_INIT(*argc, *argv);
  KOV_SET_NODE(node);
}

#ifdef KOV_SCOPE_C_HAS_SCOPED_TIMERS
int kov_scope_c_find(const int* values, int n, int wanted) {
  int i;
  KOV_FUNCTION_SCOPE(find_timer);
  for (i = 0; i < n; ++i) {
    KOV_TIMER_SCOPE(step_timer, "c find step", "{}", KOV_GROUP_USER2, "KOV_USER2");
    /* Leaves both scopes at once, so the step and the function timer must each stop here. */
    if (values[i] == wanted) return i;
  }
  return -1;
}
#endif
