/* A small C program instrumented through kov/prof.h: two worker threads time their work
 * and record how many items each handled; the main thread times itself, dumps its timers
 * while it still runs and prints the statistics of the event. A run leaves profile.0.0.0,
 * profile.0.0.1, profile.0.0.2 and dump.0.0.0 in PROFILEDIR (or the current directory). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "kov/prof.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

#define WORKERS 2

static KovTimer* workTimer;
static KovTimer* sumTimer;
static KovEvent* itemsEvent;

/* The sums, one per thread (0 for the main thread), kept so that the loop is not optimised
 * away. */
volatile double checksums[WORKERS + 1];

static double SumOfSquares(long items) {
  double sum = 0.0;
  long i;
  prof_start_timer(sumTimer);
  for (i = 0; i < items; ++i) sum += (double)i * (double)i;
  prof_stop_timer(sumTimer);
  return sum;
}

/* Worker n handles n * 100000 items. Its outermost timer ends last and writes its file. */
static void Work(int n) {
  const long items = (long)n * 100000L;
  prof_register_thread();
  prof_start_timer(workTimer);
  checksums[n] = SumOfSquares(items);
  prof_record_event(itemsEvent, (double)items);
  prof_stop_timer(workTimer);
}

#ifdef _WIN32
static unsigned __stdcall WorkerMain(void* argument) {
  Work((int)(intptr_t)argument);
  return 0;
}
#else
static void* WorkerMain(void* argument) {
  Work((int)(intptr_t)argument);
  return NULL;
}
#endif

int main(int argc, char** argv) {
  static KovTimer* mainTimer;
  char** const given = argv;
  int i;
  /* Takes a "--profile <groups>" option out of the arguments; the new list is ours. */
  prof_init_ref(&argc, &argv);
  prof_set_node(0);
  prof_create_timer_once(&mainTimer, "int main(int, char**)", " ", 0xffffffffu, "KOV_DEFAULT");
  workTimer =
      prof_create_timer("void Work(int)", " ", prof_group_for_name("EXAMPLE_WORK"), "EXAMPLE_WORK");
  sumTimer = prof_create_timer("double SumOfSquares(long)", " ",
                               prof_group_for_name("EXAMPLE_WORK"), "EXAMPLE_WORK");
  itemsEvent = prof_create_event("items per worker");
  prof_start_timer(mainTimer);
  {
#ifdef _WIN32
    HANDLE threads[WORKERS];
    for (i = 0; i < WORKERS; ++i) {
      threads[i] = (HANDLE)_beginthreadex(NULL, 0, WorkerMain, (void*)(intptr_t)(i + 1), 0, NULL);
    }
    for (i = 0; i < WORKERS; ++i) {
      WaitForSingleObject(threads[i], INFINITE);
      CloseHandle(threads[i]);
    }
#else
    pthread_t threads[WORKERS];
    for (i = 0; i < WORKERS; ++i) {
      pthread_create(&threads[i], NULL, WorkerMain, (void*)(intptr_t)(i + 1));
    }
    for (i = 0; i < WORKERS; ++i) pthread_join(threads[i], NULL);
#endif
  }
  checksums[0] = SumOfSquares(1000L);
  if (!prof_dump()) fprintf(stderr, "the dump could not be written\n");
  prof_report_statistics();
  prof_stop_timer(mainTimer);
  if (argv != given) free(argv);
  return 0;
}
