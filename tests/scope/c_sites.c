/* C functions instrumented through prof_scope.h, for the scope macro tests. */
#include "c_sites.h"

#include "kov/prof_scope.h"

int kov_scope_c_square(int n) {
  KOV_TIMER_BEGIN(square_timer, "c square", "int (int)", 0x80000000u, "KOV_USER");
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
