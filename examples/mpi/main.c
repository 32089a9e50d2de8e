/* An MPI program instrumented through kov/prof.h. Every rank names its node after its rank,
 * runs two worker threads whose work grows with the rank, and adds up the work of all ranks
 * in one timed reduction. A run of R ranks leaves profile.N.0.T for every rank N (0 to R-1)
 * and thread T (0 for the main thread, 1 and 2 for the workers) in PROFILEDIR. */
#include <mpi.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "kov/prof.h"

#define WORKERS 2
/* One work unit: this many passes of the loop, a few milliseconds. */
#define PASSES_PER_UNIT 2000000L

static KovTimer* workerTimer;
static KovTimer* unitTimer;
static KovTimer* reduceTimer;
static KovEvent* unitsEvent;

static pthread_mutex_t registration = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t registrationTurn = PTHREAD_COND_INITIALIZER;
static int registered = 0;

struct Worker {
  pthread_t thread;
  int rank;
  int index; /* 1 or 2 */
  double checksum;
};

static double WorkUnit(long seed) {
  double sum = 0.0;
  long i;
  prof_start_timer(unitTimer);
  for (i = 0; i < PASSES_PER_UNIT; ++i) sum += (double)((i ^ seed) % 7) * 0.5;
  prof_stop_timer(unitTimer);
  return sum;
}

/* Worker w of rank r does (r + 1) * w units, so that ranks and threads differ in calls and
 * in time. Its outermost timer ends last and writes the thread's profile file. */
static void* WorkerMain(void* argument) {
  struct Worker* worker = (struct Worker*)argument;
  const int units = (worker->rank + 1) * worker->index;
  int u;
  /* Thread ids go in registration order: the workers register one after the other, so that
   * worker w gets thread id w and its file is profile.RANK.0.w. */
  pthread_mutex_lock(&registration);
  while (registered != worker->index - 1) pthread_cond_wait(&registrationTurn, &registration);
  prof_register_thread();
  ++registered;
  pthread_cond_broadcast(&registrationTurn);
  pthread_mutex_unlock(&registration);
  prof_start_timer(workerTimer);
  for (u = 0; u < units; ++u) worker->checksum += WorkUnit(u);
  prof_record_event(unitsEvent, (double)units);
  prof_stop_timer(workerTimer);
  return NULL;
}

int main(int argc, char** argv) {
  KovTimer* mainTimer;
  struct Worker workers[WORKERS];
  double local = 0.0;
  double total = 0.0;
  int rank = 0;
  int size = 0;
  int i;

  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  prof_set_node(rank);

  mainTimer = prof_create_timer("int main(int, char **)", " ", 0xffffffffu, "KOV_DEFAULT");
  workerTimer = prof_create_timer("WorkerMain", "void *(void *)", 0x80000000u, "KOV_USER");
  unitTimer = prof_create_timer("double WorkUnit(long)", " ", 0x80000000u, "KOV_USER");
  /* Group 1 named KOV_MESSAGE is the message-passing group. */
  reduceTimer = prof_create_timer("MPI_Allreduce()", " ", 1u, "KOV_MESSAGE");
  unitsEvent = prof_create_event("work units per thread");

  prof_start_timer(mainTimer);
  for (i = 0; i < WORKERS; ++i) {
    workers[i].rank = rank;
    workers[i].index = i + 1;
    workers[i].checksum = 0.0;
    pthread_create(&workers[i].thread, NULL, WorkerMain, &workers[i]);
  }
  for (i = 0; i < WORKERS; ++i) {
    pthread_join(workers[i].thread, NULL);
    local += workers[i].checksum;
  }
  prof_start_timer(reduceTimer);
  MPI_Allreduce(&local, &total, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  prof_stop_timer(reduceTimer);
  prof_stop_timer(mainTimer);

  if (rank == 0) printf("%d ranks, checksum %.0f\n", size, total);
  MPI_Finalize();
  return 0;
}
