/* A C program outside KOV's tree, built against an installed KOV: the same timers and the
 * same line as consumer.cpp, through the C macros. */
#include <stdio.h>
#include <stdlib.h>

#include "kov/prof_scope.h"

static int Work(int n) {
  int sum = 0, i;
  KOV_TIMER_BEGIN(work_timer, "work", "int (int)", KOV_GROUP_USER, "KOV_USER");
  for (i = 0; i < n; ++i) sum += i;
  KOV_TIMER_END(work_timer);
  return sum;
}

int main(int argc, char** argv) {
  char** const given = argv;
  KOV_INIT(argc, argv);
  KOV_SET_NODE(0);
  {
    KOV_TIMER_BEGIN(main_timer, "int main(int, char**)", " ", KOV_GROUP_DEFAULT, "KOV_DEFAULT");
    printf("consumer: %d\n", Work(1000) + Work(10));
    KOV_TIMER_END(main_timer);
  }
  if (argv != given) free(argv); /* the new argument list is ours */
  return 0;
}
