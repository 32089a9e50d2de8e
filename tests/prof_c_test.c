/* Tests the C interface (kov/prof.h) from plain C: one scenario per process, named on the
 * command line, in a fresh profile directory over the fake backend. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kov/prof.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "fake_kernel_c.h"

/* ---- Checks: each failure is printed and counted; main returns nonzero after any. ---- */

static int failures;

/* A failed check is only recorded: control returns to the scenario, which goes on with its next
   statement. That is why code after a failed check still guards null pointers and indexes before
   using them. The flush puts the message out before anything later can end the process, and main
   turns a nonzero count into exit status 1. */
static void Fail(const char* file, int line, const char* format, ...) {
  va_list args;
  fprintf(stderr, "%s:%d: ", file, line);
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  fflush(stderr);
  ++failures;
}

/* The do/while wrapper makes the macro one statement, so it can stand after an unbraced if. The
   condition's text goes in as an argument of "%s" and not as the format itself, so a percent sign
   in it would print as it is. */
#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) Fail(__FILE__, __LINE__, "failed: %s", #condition); \
  } while (0)

/* Each argument is evaluated exactly once, into a local, so calls with side effects such as
   prof_dump() can be checked directly. The trailing underscores keep these locals apart from the
   callers' own variables; a local named expected would shadow the argument in a call that passes
   expected. */
#define CHECK_INT(actual, expected)                                                     \
  do {                                                                                  \
    long actual_ = (long)(actual), expected_ = (long)(expected);                        \
    if (actual_ != expected_) {                                                         \
      Fail(__FILE__, __LINE__, "%s is %ld, expected %ld", #actual, actual_, expected_); \
    }                                                                                   \
  } while (0)

/* The same comparison for group masks, printed in hexadecimal so that the differing bit can be
   read off. Unsigned long holds at least 32 bits, enough for a mask such as 0xffffffff. */
#define CHECK_BITS(actual, expected)                                                        \
  do {                                                                                      \
    unsigned long actual_ = (unsigned long)(actual), expected_ = (unsigned long)(expected); \
    if (actual_ != expected_) {                                                             \
      Fail(__FILE__, __LINE__, "%s is 0x%lx, expected 0x%lx", #actual, actual_, expected_); \
    }                                                                                       \
  } while (0)

/* The comparison is exact, with no tolerance. This works because the scenarios move the fake clock
   by whole ticks, so the times are small whole numbers that a double holds exactly. Seventeen
   digits tell any two different doubles apart in the message. */
#define CHECK_DOUBLE(actual, expected)                                                      \
  do {                                                                                      \
    double actual_ = (actual), expected_ = (expected);                                      \
    if (actual_ != expected_) {                                                             \
      Fail(__FILE__, __LINE__, "%s is %.17g, expected %.17g", #actual, actual_, expected_); \
    }                                                                                       \
  } while (0)

/* A null actual value counts as a failure and is printed as "(null)"; the expected text must not
   be null, since it goes straight to strcmp. */
#define CHECK_STR(actual, expected)                                    \
  do {                                                                 \
    const char* actual_ = (actual);                                    \
    const char* expected_ = (expected);                                \
    if (actual_ == NULL || strcmp(actual_, expected_) != 0) {          \
      Fail(__FILE__, __LINE__, "%s is\n[%s]\nexpected\n[%s]", #actual, \
           actual_ != NULL ? actual_ : "(null)", expected_);           \
    }                                                                  \
  } while (0)

/* ---- Expected text ---- */

typedef struct {
  /* The whole expected file or report has to fit here, with its terminating zero. */
  char text[16384];
  /* Index of the terminating zero, which is where the next Append writes. */
  size_t length;
} Text;

/* Writes over the terminating zero at t->length and moves length on by what vsnprintf reports. A
   Text on the stack starts with indeterminate contents, so Clear must run before the first Append. */
static void Append(Text* t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  t->length += (size_t)vsnprintf(t->text + t->length, sizeof t->text - t->length, format, args);
  va_end(args);
}

/* Makes the buffer an empty string again, which also lets one Text serve several expectations in a
   row. Only the first byte needs resetting, as each Append ends its text with a new zero. */
static void Clear(Text* t) {
  t->text[0] = '\0';
  t->length = 0;
}

/* Appends a line the support library made, and frees it. */
static void AppendLines(Text* t, char* lines) {
  /* The text is passed as an argument because a timer or event name in it may contain a percent
     sign. The placeholder for null lines makes the later comparison fail with something visible. */
  Append(t, "%s", lines != NULL ? lines : "(no lines)");
  free(lines);
}

/* The count is the number the file announces, not always the number of timer lines after it: a
   dump of two selected names announces 2 even when one of them matches no timer. */
static void Header(Text* t, int count) { AppendLines(t, kovc_header_lines(count)); }

/* The numbers go in the order calls, child calls, exclusive time, inclusive time, with times in
   microseconds. Exclusive is inclusive less the time spent in timers started inside: a timer that
   ran 35 with 20 of them in a child has 15 and 35. */
static void TimerLine(Text* t, const char* name, const char* type, long calls, long childCalls,
                      double exclusive, double inclusive, const char* groupLabel) {
  AppendLines(t, kovc_timer_line(name, type, calls, childCalls, exclusive, inclusive, groupLabel));
}

/* Goes after the last timer line and before any event header; the order of these helper calls is
   the order of the lines in the file. */
static void Aggregates(Text* t) { AppendLines(t, kovc_aggregate_line()); }

/* Called only when the scenario has created events; the expected files of the other scenarios end
   with the aggregate line. */
static void EventsHeader(Text* t, int count) { AppendLines(t, kovc_event_header_lines(count)); }

/* Note that the maximum comes before the minimum. Recording 3 and then 1 gives count 2, maximum 3,
   minimum 1, mean 2 and sum of squares 9 + 1 = 10. */
static void EventLine(Text* t, const char* name, long count, double maximum, double minimum,
                      double mean, double sumOfSquares) {
  AppendLines(t, kovc_event_line(name, count, maximum, minimum, mean, sumOfSquares));
}

/* Too big for the stack of a scenario on every platform. */
static Text expected_null_dump;

/* The rules of the statistics report; the report is compared as a whole, so their lengths count. */
static const char* const kStars = "*************************************************************";
static const char* const kDashes = "-------------------------------------------------------------";

/* ---- The scenario's profile directory ---- */

static char* dir;

/* The result lives in one static buffer that the next call overwrites. Use it at once, never keep
   two results side by side, and call it from the main thread only. */
static const char* PathOf(const char* name) {
  static char path[2048];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  return path;
}

/* Takes the caller's file and line so that a failure points at the scenario's own check and not at
   this helper. The whole file must match byte for byte, and a file that cannot be read is a
   failure of its own. */
static void CheckFileAt(const char* file, int line, const char* name, const char* expected) {
  char* text = kovc_read_file(PathOf(name));
  if (text == NULL) {
    Fail(file, line, "file %s was not written", name);
  } else if (strcmp(text, expected) != 0) {
    Fail(file, line, "file %s holds\n[%s]\nexpected\n[%s]", name, text, expected);
  }
  free(text);
}
#define CHECK_FILE(name, expected) CheckFileAt(__FILE__, __LINE__, name, expected)

/* The timer names listed now, and their number. */
static int TimerCount(void) {
  /* The caller owns the array of pointers but not the names in it, so only the array is freed; the
     cast drops the const that free does not accept. Starting count at -1 tells an output left
     unwritten from an empty list. Listing the names registers no timer, which lets scenarios
     compare counts before and after a call. */
  const char** list = NULL;
  int count = -1;
  prof_timer_names(&list, &count);
  free((void*)list);
  return count;
}

/* Several timers can carry the same name, as the default application timer does after a second
   start, so this counts matches and does not stop at the first. */
static int CountNamed(const char* name) {
  const char** list = NULL;
  int count = 0, i, found = 0;
  prof_timer_names(&list, &count);
  for (i = 0; i < count; ++i) {
    if (strcmp(list[i], name) == 0) ++found;
  }
  free((void*)list);
  return found;
}

/* The values of one timer on the calling thread, through prof_get_timer_values. */
typedef struct {
  /* Times are those of the first counter, which is the only one the scenarios find. */
  int calls;
  int childCalls;
  double exclusive;
  double inclusive;
} Values;

/* The read-out is itself timed: it registers "KOV_GET_FUNCTION_VALUES()" and adds one child call
   to whatever timer is running. Expected child counts after a call to this function have to
   include it. A name that matches no timer gives zeros. */
static Values ValuesOf(const char* name) {
  const char* names[1];
  double** exclusive = NULL;
  double** inclusive = NULL;
  int* calls = NULL;
  int* childCalls = NULL;
  const char** counterNames = NULL;
  int counterCount = 0;
  Values values;
  names[0] = name;
  prof_get_timer_values(names, 1, &exclusive, &inclusive, &calls, &childCalls, &counterNames,
                        &counterCount);
  values.calls = calls[0];
  values.childCalls = childCalls[0];
  values.exclusive = exclusive[0][0];
  values.inclusive = inclusive[0][0];
  /* Each timer has its own inner array of counter values, so the inner arrays must be freed before
     the outer ones that point to them. */
  free(exclusive[0]);
  free(inclusive[0]);
  free(exclusive);
  free(inclusive);
  free(calls);
  free(childCalls);
  free((void*)counterNames);
  return values;
}

/* All 32 group bits are set. The type is a single space, which the expected lines repeat. */
static KovTimer* Timer(const char* name) {
  return prof_create_timer(name, " ", 0xffffffffu, "KOV_USER");
}

/* The first clock reading announces the clock on standard output; get it out of the way of
 * the scenarios that check that output. */
static void ReadClockOnce(void) {
  /* This leaves traces that later checks must allow for: a timer "Warm" with one call and no time,
     and the file profile.-1.0.0, written because the stop empties the stack. Scenarios list the
     timer in their expectations and count or remove the file. */
  KovTimer* warm = Timer("Warm");
  prof_start_timer(warm);
  prof_stop_timer(warm);
}

/* ---- Scenarios ---- */

/* Only group 1 with exactly "KOV_MESSAGE" is relabelled; the group itself stays 1. */
static void MessageGroupLabel(void) {
  /* Only the first row has both the right bit and the exact name. Each other row misses in one
     respect: another group, one character more, one character less, or another name. A match on a
     prefix or on the bit alone would relabel one of them. */
  static const struct {
    const char* name;
    KovGroup group;
    const char* groupName;
    const char* label;
  } kCases[] = {
      {"Message", 1u, "KOV_MESSAGE", "MPI"},
      {"OtherGroup", 2u, "KOV_MESSAGE", "KOV_MESSAGE"},
      {"LongerName", 1u, "KOV_MESSAGE2", "KOV_MESSAGE2"},
      {"ShorterName", 1u, "KOV_MESSAG", "KOV_MESSAG"},
      {"OtherName", 1u, "KOV_USER", "KOV_USER"},
  };
  const int n = (int)(sizeof kCases / sizeof kCases[0]);
  /* The size is spelled out again because n, though const, is not a constant expression in C and
     would make this a variable-length array. */
  KovTimer* timers[sizeof kCases / sizeof kCases[0]];
  Text expected;
  int i;
  for (i = 0; i < n; ++i) {
    timers[i] =
        prof_create_timer(kCases[i].name, "int(void)", kCases[i].group, kCases[i].groupName);
    CHECK(timers[i] != NULL);
  }
  /* The dump is timed as well, so its own timer is in the file with one call, and the header
     counts n + 1 = 6 timers. */
  CHECK_INT(prof_dump_prefix("labels"), 1);
  Clear(&expected);
  Header(&expected, n + 1);
  for (i = 0; i < n; ++i)
    TimerLine(&expected, kCases[i].name, "int(void)", 0, 0, 0, 0, kCases[i].label);
  TimerLine(&expected, "KOV_DUMP_DB()", " ", 1, 0, 0, 0, "KOV_IO");
  Aggregates(&expected);
  /* File names end in node, context and thread. Node is -1 until it is set, context and thread are
     0, which gives ".-1.0.0". */
  CHECK_FILE("labels.-1.0.0", expected.text);

  /* The relabelled timer is still in group 1: switching group 1 off stops measuring it. */
  CHECK_BITS(prof_disable_group(1u), 0xfffffffeu);
  /* With the mask at 0xfffffffe this start must push nothing. The second start, after the bit is
     back, shows that the group was the only obstacle. */
  prof_start_timer(timers[0]);
  CHECK_INT(kovc_stack_depth(), 0);
  CHECK_BITS(prof_enable_group(1u), 0xffffffffu);
  prof_start_timer(timers[0]);
  CHECK_INT(kovc_stack_depth(), 1);
  prof_stop_timer(timers[0]);
  CHECK_INT(kovc_stack_depth(), 0);
}

/* The name is cut at its first unprintable byte, in a copy; a filled slot creates nothing. */
static void CreateTimerOnce(void) {
  /* The kept characters run from space to "~", and the last row holds both ends of that range.
     Byte 0x7f and the bytes of a UTF-8 letter end the name, and a leading newline leaves it empty.
     In "Del\x7fX" the X is no hexadecimal digit, so the escape ends before it. */
  static const struct {
    const char* name;
    const char* timerName;
  } kCases[] = {
      {"Loop\n", "Loop"},    {"Pair\r\n", "Pair"},
      {"Tab\tafter", "Tab"}, {"Whole name", "Whole name"},
      {"Del\x7fX", "Del"},   {"High\xc3\xa9", "High"},
      {"\nLeading", ""},     {"~ !", "~ !"},
  };
  const int n = (int)(sizeof kCases / sizeof kCases[0]);
  int i;
  for (i = 0; i < n; ++i) {
    char buffer[64];
    /* A fresh empty slot in each round; one kept from the round before would be filled and the
       call would create nothing. */
    KovTimer* slot = NULL;
    const char** list = NULL;
    int before = TimerCount(), count = 0;
    /* The name is passed from a writable copy, so that the comparison after the call shows whether
       the library cut the caller's own text. */
    strcpy(buffer, kCases[i].name);
    prof_create_timer_once(&slot, buffer, " ", 0xffffffffu, "KOV_USER");
    CHECK(slot != NULL);
    CHECK_STR(buffer, kCases[i].name);
    prof_timer_names(&list, &count);
    CHECK_INT(count, before + 1);
    /* New timers are listed last, so the one just created is at count - 1. The guard keeps an
       empty list from being read at index -1 after the failed count check. */
    if (count > 0) CHECK_STR(list[count - 1], kCases[i].timerName);
    free((void*)list);
  }
  {
    /* A string literal may live in read-only memory: nothing is written into it. */
    KovTimer* slot = NULL;
    KovTimer* first;
    int before = TimerCount();
    prof_create_timer_once(&slot, "Literal\n", " ", 0xffffffffu, "KOV_USER");
    CHECK(slot != NULL);
    CHECK_INT(TimerCount(), before + 1);
    CHECK_INT(CountNamed("Literal"), 1);
    /* The two further calls, one with the same name and one with another, find the slot filled.
       The pointer stays, the count stays at before + 1, and "Another" is never registered. */
    first = slot;
    prof_create_timer_once(&slot, "Literal\n", " ", 0xffffffffu, "KOV_USER");
    prof_create_timer_once(&slot, "Another", " ", 0xffffffffu, "KOV_USER");
    CHECK(slot == first);
    CHECK_INT(TimerCount(), before + 1);
    CHECK_INT(CountNamed("Another"), 0);
  }
}

/* A timer whose group is off is neither started nor stopped. */
static void GroupSwitchedOff(void) {
  const KovGroup group = prof_group_for_name("CAPI_SWITCH");
  KovTimer* outer = Timer("Outer");
  KovTimer* timer = prof_create_timer("Switched", " ", group, "CAPI_SWITCH");
  char* out;
  Values values;
  kovc_set_ticks(1000);
  /* An outer timer runs throughout, so the stack is not empty: a stop that wrongly took effect
     would pop "Outer", and the depth and name checks would show it. */
  prof_start_timer(outer);
  /* The switches return the mask that results, here all bits except the group's. */
  CHECK_BITS(prof_disable_group(group), 0xffffffffu & ~group);

  /* Off from the start: the start pushes nothing, the stop pops nothing. */
  kovc_capture_stdout_begin();
  prof_start_timer(timer);
  CHECK_INT(kovc_stack_depth(), 1);
  prof_stop_timer(timer);
  out = kovc_capture_stdout_end();
  /* Silence matters as well as the depth. A stop that went ahead with "Outer" innermost would have
     reported an overlap. */
  CHECK_STR(out, "");
  free(out);
  CHECK_INT(kovc_stack_depth(), 1);
  CHECK_STR(kovc_innermost_name(), "Outer");
  values = ValuesOf("Switched");
  CHECK_INT(values.calls, 0);
  CHECK_DOUBLE(values.inclusive, 0.0);

  /* Started while on, stopped while off: it stays running; the stop counts once on again. */
  prof_enable_group(group);
  prof_start_timer(timer);
  CHECK_INT(kovc_stack_depth(), 2);
  kovc_advance_ticks(10);
  prof_disable_group(group);
  /* Ignored, because the group is off at this moment: the activation stays on the stack and its
     time keeps running. A timer started while its group is on therefore has to be stopped while
     the group is on. */
  prof_stop_timer(timer);
  CHECK_INT(kovc_stack_depth(), 2);
  CHECK_STR(kovc_innermost_name(), "Switched");
  prof_enable_group(group);
  kovc_advance_ticks(5);
  prof_stop_timer(timer);
  CHECK_INT(kovc_stack_depth(), 1);
  CHECK_STR(kovc_innermost_name(), "Outer");
  values = ValuesOf("Switched");
  CHECK_INT(values.calls, 1);
  /* The time runs from the start to the stop that counted: 10 ticks before the ignored stop and 5
     after it make 15, as one call. */
  CHECK_DOUBLE(values.exclusive, 15.0);
  CHECK_DOUBLE(values.inclusive, 15.0);
  prof_stop_timer(outer);
  CHECK_INT(kovc_stack_depth(), 0);
}

/* A stop naming an outer timer reports the overlap and stops the innermost one. */
static void OverlapStopsInnermost(void) {
  KovTimer* a;
  KovTimer* b;
  char* out;
  Values values;
  Text expected;
  ReadClockOnce();
  a = Timer("A");
  b = Timer("B");
  kovc_set_ticks(1000);
  prof_start_timer(a);
  kovc_advance_ticks(10);
  prof_start_timer(b);
  kovc_advance_ticks(20);
  kovc_capture_stdout_begin();
  /* B was started last and is innermost. The stop names A, so B is the one that ends, at 1030,
     after 20 ticks from its start at 1010; A stays on the stack and needs a stop of its own. */
  prof_stop_timer(a);
  out = kovc_capture_stdout_end();
  CHECK_STR(out, "KOV: Runtime overlap in timers: B and A\n");
  free(out);
  CHECK_INT(kovc_stack_depth(), 1);
  CHECK_STR(kovc_innermost_name(), "A");
  values = ValuesOf("B");
  CHECK_INT(values.calls, 1);
  CHECK_DOUBLE(values.exclusive, 20.0);
  CHECK_DOUBLE(values.inclusive, 20.0);

  /* A ends at 1035, having started at 1000. That is 35 inclusive and 35 - 20 = 15 exclusive. */
  kovc_advance_ticks(5);
  kovc_capture_stdout_begin();
  prof_stop_timer(a);
  out = kovc_capture_stdout_end();
  CHECK_STR(out, "");
  free(out);
  CHECK_INT(kovc_stack_depth(), 0);
  /* A ran 35 us, 20 of them in B; the value read-out ran inside A as well. */
  Clear(&expected);
  /* Four timers: the three created here and the one that the value read-out registered. A has two
     child calls, B and that read-out. The file exists because A's stop emptied the stack. */
  Header(&expected, 4);
  TimerLine(&expected, "Warm", " ", 1, 0, 0, 0, "KOV_USER");
  TimerLine(&expected, "A", " ", 1, 2, 15, 35, "KOV_USER");
  TimerLine(&expected, "B", " ", 1, 0, 20, 20, "KOV_USER");
  TimerLine(&expected, "KOV_GET_FUNCTION_VALUES()", " ", 1, 0, 0, 0, "KOV_IO");
  Aggregates(&expected);
  CHECK_FILE("profile.-1.0.0", expected.text);
}

/* Runs body on n threads at once and waits for them to end. */
static void (*threadBody)(void);

#ifdef _WIN32
/* Adapts the body, which takes and returns nothing, to the signature and calling convention that
   _beginthreadex requires. */
static unsigned __stdcall ThreadMain(void* argument) {
  (void)argument;
  threadBody();
  return 0;
}

/* At most two threads run, whatever n is, as the handle array has two places. The handles stay
   valid until closed, so each is waited for first and closed afterwards. */
static void RunThreads(int n, void (*body)(void)) {
  HANDLE threads[2];
  int i;
  /* Stored before the first thread exists, so the threads can read it without a lock. The waits
     below keep it unchanged for as long as any of them runs. */
  threadBody = body;
  for (i = 0; i < n && i < 2; ++i) {
    threads[i] = (HANDLE)_beginthreadex(NULL, 0, ThreadMain, NULL, 0, NULL);
  }
  for (i = 0; i < n && i < 2; ++i) {
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
  }
}
#else
/* The same adapter for the signature that pthread_create expects. */
static void* ThreadMain(void* argument) {
  (void)argument;
  threadBody();
  return NULL;
}

/* The same limit of two threads. The joins also make whatever the threads wrote visible to the
   caller, so scenarios can check files and state right after the call. */
static void RunThreads(int n, void (*body)(void)) {
  pthread_t threads[2];
  int i;
  threadBody = body;
  for (i = 0; i < n && i < 2; ++i) pthread_create(&threads[i], NULL, ThreadMain, NULL);
  for (i = 0; i < n && i < 2; ++i) pthread_join(threads[i], NULL);
}
#endif

/* A thread body takes no argument, so the timer reaches it through this variable, which must be
   set before RunThreads. */
static KovTimer* idleTimer;
static void StopIdle(void) { prof_stop_timer(idleTimer); }

/* A stop while nothing runs changes nothing and says so, each time: on a thread that has
 * timed before, and on one whose first call it is. */
static void StopWithoutActivation(void) {
  KovTimer* timer;
  char* out;
  ReadClockOnce();
  timer = Timer("Idle");
  CHECK_INT(kovc_count_files(dir), 1); /* the warm-up's profile file */
  kovc_capture_stdout_begin();
  prof_stop_timer(timer);
  prof_stop_timer(timer);
  out = kovc_capture_stdout_end();
  /* Two stops, two identical lines: the report is not limited to the first time. */
  CHECK_STR(out,
            "KOV: Unbalanced stop of timer Idle: no timer is running on this thread\n"
            "KOV: Unbalanced stop of timer Idle: no timer is running on this thread\n");
  free(out);
  idleTimer = timer;
  kovc_capture_stdout_begin();
  /* The new thread has made no call before, so its first one is the unbalanced stop. Standard
     output belongs to the whole process, so the capture started on this thread catches its line. */
  RunThreads(1, StopIdle);
  out = kovc_capture_stdout_end();
  CHECK_STR(out, "KOV: Unbalanced stop of timer Idle: no timer is running on this thread\n");
  free(out);
  CHECK_INT(kovc_stack_depth(), 0);
  /* Still only the warm-up's file: an unbalanced stop writes no profile, on either thread. */
  CHECK_INT(kovc_count_files(dir), 1);
}

/* The default application timer: created only on an empty stack, stopped only alone. */
static void DefaultTimer(void) {
  KovTimer* a = Timer("A");
  KovTimer* b = Timer("B");
  int before;
  Text expected;
  kovc_set_ticks(100);
  prof_start_timer(a);
  before = TimerCount();
  /* A is running, so nothing may be registered or pushed. */
  prof_start_default_timer();
  CHECK_INT(TimerCount(), before);
  CHECK_INT(kovc_stack_depth(), 1);
  CHECK_STR(kovc_innermost_name(), "A");
  kovc_advance_ticks(4);
  prof_stop_timer(a);
  /* A's stop emptied the stack and wrote this file. It has to go, or the check below that no file
     was written would find it. */
  CHECK(remove(PathOf("profile.-1.0.0")) == 0);

  prof_start_default_timer();
  CHECK_INT(TimerCount(), before + 1);
  CHECK_INT(CountNamed(".KOV application"), 1);
  CHECK_INT(kovc_stack_depth(), 1);
  CHECK_STR(kovc_innermost_name(), ".KOV application");
  kovc_advance_ticks(2);
  prof_start_timer(b);
  kovc_advance_ticks(7);
  /* Two activations are running, the default timer's and B's, so this stop must leave both. Were
     it to act, the stop of B after it would meet the wrong stack. */
  prof_stop_default_timer();
  CHECK_INT(kovc_stack_depth(), 2);
  CHECK_STR(kovc_innermost_name(), "B");
  prof_stop_timer(b);
  /* B was not the outermost activation, so its stop writes no file. */
  CHECK(!kovc_file_exists(PathOf("profile.-1.0.0")));
  kovc_advance_ticks(3);
  kovc_keep_running_activations(); /* the default activation is never released */
  prof_stop_default_timer();
  CHECK_INT(kovc_stack_depth(), 0);
  Clear(&expected);
  Header(&expected, 3);
  TimerLine(&expected, "A", " ", 1, 0, 4, 4, "KOV_USER");
  TimerLine(&expected, "B", " ", 1, 0, 7, 7, "KOV_USER");
  /* The default timer ran 2 ticks before B, 7 with B inside it and 3 after, 12 in all; without B's
     7 it has 5 of its own. A's 4 ticks came earlier, on a stack of their own. */
  TimerLine(&expected, ".KOV application", " ", 1, 1, 5, 12, "KOV_DEFAULT");
  Aggregates(&expected);
  CHECK_FILE("profile.-1.0.0", expected.text);

  /* Every start on an empty stack registers a timer of its own. */
  prof_start_default_timer();
  /* One more than after the first default start, although the name is the same; the second start
     does not reuse the first timer. */
  CHECK_INT(TimerCount(), before + 2);
  CHECK_INT(CountNamed(".KOV application"), 2);
  kovc_keep_running_activations();
  prof_stop_default_timer();
  CHECK_INT(kovc_stack_depth(), 0);

  /* An outermost activation of another timer is not the default timer's, and a timer of
   * that name inside another is not the only running activation. */
  prof_start_timer(a);
  prof_stop_default_timer();
  CHECK_INT(kovc_stack_depth(), 1);
  prof_start_timer(prof_create_timer(".KOV application", " ", 0xffffffffu, "KOV_DEFAULT"));
  prof_stop_default_timer();
  CHECK_INT(kovc_stack_depth(), 2);
  CHECK_STR(kovc_innermost_name(), ".KOV application");
  /* The inner activation is still running, so the first stop of A ends that one as an overlap, and
     only the second ends A. */
  prof_stop_timer(a);
  prof_stop_timer(a);
  CHECK_INT(kovc_stack_depth(), 0);
}

/* prof_exit stops every running activation and writes the profile file once. */
static void ExitStopsAll(void) {
  /* These three are created before the warm-up timer, which is why "Warm" comes last in the
     expected file. */
  KovTimer* a = Timer("A");
  KovTimer* b = Timer("B");
  KovTimer* c = Timer("C");
  char missing[2048];
  char expectedError[2400];
  char* err;
  char* out;
  Text expected;
  ReadClockOnce();

  /* A profile directory that does not exist reports every attempt to write the file. */
  snprintf(missing, sizeof missing, "%s/missing", dir);
  kovc_set_env("PROFILEDIR", missing);
  prof_start_timer(a);
  prof_start_timer(b);
  prof_start_timer(c);
  CHECK_INT(kovc_stack_depth(), 3);
  kovc_keep_running_activations();
  kovc_capture_stderr_begin();
  /* Three activations are stopped, yet the expected text holds one error line: the file is
     attempted once for the whole exit and not once per activation. The clock does not move in this
     round, so it adds calls but no time to the totals below. */
  prof_exit("done");
  err = kovc_capture_stderr_end();
  snprintf(expectedError, sizeof expectedError, "Error: Could not create %s/profile.-1.0.0: %s\n",
           missing, strerror(ENOENT));
  CHECK_STR(err, expectedError);
  free(err);
  CHECK_INT(kovc_stack_depth(), 0);
  kovc_set_env("PROFILEDIR", dir);

  /* A starts at 500, B at 501 and C at 503, and the exit comes at 507. Inclusive times are 7, 6
     and 4; taking away the time of the timer inside leaves 1, 2 and 4. */
  kovc_set_ticks(500);
  prof_start_timer(a);
  kovc_advance_ticks(1);
  prof_start_timer(b);
  kovc_advance_ticks(2);
  prof_start_timer(c);
  kovc_advance_ticks(4);
  kovc_keep_running_activations();
  prof_exit("done");
  CHECK_INT(kovc_stack_depth(), 0);
  /* The stops the program still makes for what prof_exit ended are expected: silent. One
   * more is unbalanced. */
  kovc_capture_stdout_begin();
  /* These three stops match the activations that the second exit ended. The allowance left from
     the first exit does not add to them, so the fourth stop below, again of A, is already one too
     many. */
  prof_stop_timer(c);
  prof_stop_timer(b);
  prof_stop_timer(a);
  out = kovc_capture_stdout_end();
  CHECK_STR(out, "");
  free(out);
  kovc_capture_stdout_begin();
  prof_stop_timer(a);
  out = kovc_capture_stdout_end();
  CHECK_STR(out, "KOV: Unbalanced stop of timer A: no timer is running on this thread\n");
  free(out);
  Clear(&expected);
  Header(&expected, 4);
  /* Two calls because of the earlier round, and two child calls because B was started inside A in
     both rounds. */
  TimerLine(&expected, "A", " ", 2, 2, 1, 7, "KOV_USER");
  TimerLine(&expected, "B", " ", 2, 2, 2, 6, "KOV_USER");
  TimerLine(&expected, "C", " ", 2, 0, 4, 4, "KOV_USER");
  TimerLine(&expected, "Warm", " ", 1, 0, 0, 0, "KOV_USER");
  Aggregates(&expected);
  CHECK_FILE("profile.-1.0.0", expected.text);

  /* Nothing runs any more: a further exit writes nothing. */
  CHECK(remove(PathOf("profile.-1.0.0")) == 0);
  prof_exit(NULL);
  CHECK(!kovc_file_exists(PathOf("profile.-1.0.0")));
}

/* "--profile" selects groups; prof_init leaves the caller's arguments alone. */
static void InitFromCommandLine(void) {
  /* Arrays and not literals, since an argument list is made of writable strings. Keeping them by
     name also lets the checks compare pointers and not just text. */
  char program[] = "prog", option[] = "--profile", groups[] = "CAPI_INIT+3", rest[] = "rest";
  char* args[5];
  char** argv = args;
  int argc = 4;
  KovGroup expectedMask;
  args[0] = program;
  args[1] = option;
  args[2] = groups;
  args[3] = rest;
  args[4] = NULL;

  prof_init(argc, argv);
  /* The option's list is split at "+". The bit for the name is asked for only after prof_init,
     which has then already met the name, and the entry 3 stands for 0x10000000 in the mask. */
  expectedMask = prof_group_for_name("CAPI_INIT") | 0x10000000u;
  /* Enabling no bits changes nothing and returns the mask, so this is how the mask is read. */
  CHECK_BITS(prof_enable_group(0), expectedMask);
  CHECK_INT(argc, 4);
  CHECK(argv == args);
  CHECK(args[0] == program && args[1] == option && args[2] == groups && args[3] == rest);
  CHECK(args[4] == NULL);

  /* All bits are switched on again, or the mask left by the first call would hide whether the
     second one selects anything. */
  prof_enable_all_groups();
  /* This form takes the option and its value out of the list: argc goes from 4 to 2 and argv
     points to a new array, which still ends in a null. The array is the caller's to free; the
     strings in it are the original ones. */
  prof_init_ref(&argc, &argv);
  CHECK_BITS(prof_enable_group(0), expectedMask);
  CHECK_INT(argc, 2);
  CHECK(argv != args);
  CHECK(argv[0] == program);
  CHECK(argv[1] == rest);
  CHECK(argv[2] == NULL);
  CHECK(args[1] == option); /* the old list itself is not touched */
  free(argv);

  /* Without the option nothing changes. */
  prof_enable_all_groups();
  argc = 2;
  args[1] = rest;
  args[2] = NULL;
  prof_init(argc, args);
  /* Both this mask and the one set before the call are full, so the absent option has neither
     selected nor cleared a group. */
  CHECK_BITS(prof_enable_group(0), 0xffffffffu);
}

/* The shared integer starts at 1 and is stored only when set is exactly 1. */
static void SharedInteger(void) {
  /* The call returns the address of the integer, so callers can also write through it. Only the
     call with 1 stores its value: 7 goes in, while the 9 passed with 2 and with -1 does not. */
  int* first = prof_shared_integer(0, 7);
  CHECK_INT(*first, 1);
  CHECK_INT(*prof_shared_integer(1, 7), 7);
  CHECK_INT(*prof_shared_integer(2, 9), 7);
  CHECK_INT(*prof_shared_integer(-1, 9), 7);
  CHECK(prof_shared_integer(0, 0) == first);
  *first = 42;
  CHECK_INT(*prof_shared_integer(0, 0), 42);
}

/* Group bits on and off, by bit and by name. */
static void Groups(void) {
  const KovGroup bit = prof_group_for_name("CAPI_GROUP");
  const KovGroup other = prof_group_for_name("CAPI_OTHER");
  KovTimer* timer = prof_create_timer("Grouped", " ", bit, "CAPI_GROUP");
  /* A group is exactly one bit. Subtracting 1 flips the lowest set bit and all below it, so the
     AND is zero only when no other bit is set: 0x100 & 0xff is 0, but 0x180 & 0x17f is 0x100. */
  CHECK(bit != 0 && (bit & (bit - 1)) == 0);
  CHECK(other != 0 && other != bit);
  CHECK_BITS(prof_group_for_name("CAPI_GROUP"), bit);

  CHECK_BITS(prof_disable_all_groups(), 0);
  CHECK_BITS(prof_enable_group(bit), bit);
  /* Enabling adds to the mask and does not replace it, so the bit from the line before stays. */
  CHECK_BITS(prof_enable_group(0x10u), bit | 0x10u);
  CHECK_BITS(prof_disable_group(0x10u), bit);
  CHECK_BITS(prof_enable_all_groups(), 0xffffffffu);
  /* Several bits can go in one call: 0x10 | 0x1 is 0x11, and clearing that from the full mask
     leaves 0xffffffee. */
  CHECK_BITS(prof_disable_group(0x10u | 0x1u), 0xffffffeeu);
  CHECK_BITS(prof_enable_group(0x11u), 0xffffffffu);

  CHECK_BITS(prof_disable_group_name("CAPI_GROUP"), 0xffffffffu & ~bit);
  prof_start_timer(timer);
  CHECK_INT(kovc_stack_depth(), 0);
  CHECK_BITS(prof_enable_group_name("CAPI_GROUP"), 0xffffffffu);
  prof_start_timer(timer);
  CHECK_INT(kovc_stack_depth(), 1);
  prof_stop_timer(timer);
  CHECK_INT(kovc_stack_depth(), 0);

  /* A name seen for the first time by the switches gets its bit there. */
  {
    /* The name is first seen by the switch itself, so the mask is kept and compared once the bit
       is known. A switch that ignored unknown names would have left the mask full. */
    const KovGroup mask = prof_disable_group_name("CAPI_FRESH");
    const KovGroup fresh = prof_group_for_name("CAPI_FRESH");
    CHECK(fresh != bit && fresh != other);
    CHECK_BITS(mask, 0xffffffffu & ~fresh);
    CHECK_BITS(prof_enable_group_name("CAPI_FRESH"), 0xffffffffu);
  }
  CHECK_BITS(prof_disable_all_groups(), 0);
  CHECK_BITS(prof_enable_all_groups(), 0xffffffffu);
}

/* Events, their switches and names, in dumps and in both forms of the report. */
static void Events(void) {
  KovEvent* latency = prof_create_event("Latency");
  KovEvent* renamed = prof_create_event("Temporary");
  KovEvent* sums = prof_create_event("Sums");
  Text expected;
  char* out;
  CHECK(latency != NULL && renamed != NULL && sums != NULL);
  /* Three events with different parts switched off, so that each missing part shows in its own
     line while count and the remaining values are still kept. */
  prof_record_event(latency, 3.0);
  prof_record_event(latency, 1.0);
  prof_rename_event(renamed, "Renamed");
  prof_event_minimum_off(renamed);
  prof_event_maximum_off(renamed);
  prof_record_event(renamed, 4.0);
  prof_record_event(renamed, 2.0);
  prof_event_sum_off(sums);
  prof_event_sum_of_squares_off(sums);
  prof_record_event(sums, 5.0);

  CHECK_INT(prof_dump(), 1);
  Clear(&expected);
  /* The dump's own timer is the only one in this scenario. */
  Header(&expected, 1);
  TimerLine(&expected, "KOV_DUMP_DB()", " ", 1, 0, 0, 0, "KOV_IO");
  Aggregates(&expected);
  EventsHeader(&expected, 3);
  EventLine(&expected, "Latency", 2, 3, 1, 2, 10);
  /* With minimum and maximum off, both keep their start values, -9999999 for the maximum and
     9999999 for the minimum. Mean (4 + 2) / 2 = 3 and sum of squares 16 + 4 = 20 are unaffected. */
  EventLine(&expected, "Renamed", 2, -9999999.0, 9999999.0, 3, 20);
  /* With the sum off, the mean is 0 as well, since it is derived from the sum; minimum and maximum
     are both the single value 5. */
  EventLine(&expected, "Sums", 1, 5, 5, 0, 0);
  CHECK_FILE("dump.-1.0.0", expected.text);

  kovc_capture_stdout_begin();
  prof_report_statistics();
  out = kovc_capture_stdout_end();
  Clear(&expected);
  Append(&expected, "KOV Runtime Statistics\n%s\n", kStars);
  Append(&expected,
         "%s\nCumulative Statistics over all threads for Node: -1 Context: 0\n%s\n"
         "Event Name     = Latency\nTotal Number   = 2\nTotal Value    = 4\n"
         "Minimum Value  = 1\nMaximum Value  = 3\n%s\n\n",
         kStars, kStars, kDashes);
  /* The cumulative report prints 0 for a minimum and maximum that were switched off, where the
     dump shows their start values. */
  Append(&expected,
         "%s\nCumulative Statistics over all threads for Node: -1 Context: 0\n%s\n"
         "Event Name     = Renamed\nTotal Number   = 2\nTotal Value    = 6\n"
         "Minimum Value  = 0\nMaximum Value  = 0\n%s\n\n",
         kStars, kStars, kDashes);
  Append(&expected,
         "%s\nCumulative Statistics over all threads for Node: -1 Context: 0\n%s\n"
         "Event Name     = Sums\nTotal Number   = 1\nTotal Value    = 0\n"
         "Minimum Value  = 5\nMaximum Value  = 5\n%s\n\n",
         kStars, kStars, kDashes);
  CHECK_STR(out, expected.text);
  free(out);

  /* From here on the node reads 0, so the report's headings change from -1 and its per-thread
     blocks start with 0,0,0. */
  prof_set_node(0);
  kovc_capture_stdout_begin();
  prof_report_statistics_per_thread();
  out = kovc_capture_stdout_end();
  Clear(&expected);
  /* In this form each event has a block for the thread first and then the same cumulative block as
     above. */
  Append(&expected, "KOV Runtime Statistics\n%s\n", kStars);
  Append(&expected,
         "n,c,t 0,0,0 : Event : Latency\n Number : 2\n Min    : 1\n Max    : 3\n"
         " Mean   : 2\n Sum    : 4\n\n");
  Append(&expected,
         "%s\nCumulative Statistics over all threads for Node: 0 Context: 0\n%s\n"
         "Event Name     = Latency\nTotal Number   = 2\nTotal Value    = 4\n"
         "Minimum Value  = 1\nMaximum Value  = 3\n%s\n\n",
         kStars, kStars, kDashes);
  /* The per-thread block shows the start values themselves. Printed with six significant digits,
     9999999 is rounded to 1e+07. */
  Append(&expected,
         "n,c,t 0,0,0 : Event : Renamed\n Number : 2\n Min    : 1e+07\n Max    : -1e+07\n"
         " Mean   : 3\n Sum    : 6\n\n");
  Append(&expected,
         "%s\nCumulative Statistics over all threads for Node: 0 Context: 0\n%s\n"
         "Event Name     = Renamed\nTotal Number   = 2\nTotal Value    = 6\n"
         "Minimum Value  = 0\nMaximum Value  = 0\n%s\n\n",
         kStars, kStars, kDashes);
  Append(&expected,
         "n,c,t 0,0,0 : Event : Sums\n Number : 1\n Min    : 5\n Max    : 5\n"
         " Mean   : 0\n Sum    : 0\n\n");
  Append(&expected,
         "%s\nCumulative Statistics over all threads for Node: 0 Context: 0\n%s\n"
         "Event Name     = Sums\nTotal Number   = 1\nTotal Value    = 0\n"
         "Minimum Value  = 5\nMaximum Value  = 5\n%s\n\n",
         kStars, kStars, kDashes);
  CHECK_STR(out, expected.text);
  free(out);
}

/* Checks that a dated dump's name is prefix, "__", a ctime-like date and "__.-1.0.0". */
static void CheckDatedName(const char* prefix, const char* name) {
  const size_t prefixLength = strlen(prefix);
  /* Www-Mmm-dd-hh:mm:ss-yyyy: 3+1+3+1+2+1+8+1+4 characters; the day may be one digit. */
  const size_t length = name != NULL ? strlen(name) : 0;
  CHECK(name != NULL);
  /* The check above only records the failure, so the null has to be turned away here before
     strncmp reads it. */
  if (name == NULL) return;
  CHECK(strncmp(name, prefix, prefixLength) == 0);
  /* The date takes 24 characters, or 23 with a one-digit day, and "__.-1.0.0" takes 9. */
  CHECK(length == prefixLength + 24 + 9 || length == prefixLength + 23 + 9);
  CHECK(strcmp(name + length - 9, "__.-1.0.0") == 0);
  CHECK(name[prefixLength + 3] == '-' && name[prefixLength + 7] == '-');
  /* Counted from the end because the day's width varies: 9 characters of suffix and 4 of year come
     after this dash. The two dashes before the day are at fixed places, 3 and 7 from the start of
     the date. */
  CHECK(name[length - 14] == '-');
}

/* The dumps, value read-outs, name listings and the per-thread reset. */
static void DumpsAndValues(void) {
  KovTimer* a;
  KovTimer* b;
  const char* selected[2];
  const char* both[2];
  char* name;
  char* err;
  char missing[2048];
  Text expected;
  double** exclusive = NULL;
  double** inclusive = NULL;
  int* calls = NULL;
  int* childCalls = NULL;
  const char** counterNames = NULL;
  int counterCount = 0;
  const char** list = NULL;
  int count = 0;
  Values values;
  /* One name that exists and one that does not, to show what a selection does with a name it
     cannot find. */
  selected[0] = "A";
  selected[1] = "nosuch";
  ReadClockOnce();
  CHECK(remove(PathOf("profile.-1.0.0")) == 0);
  a = Timer("A");
  b = Timer("B");

  /* A starts at 1000, B runs from 1010 to 1030, and the clock then stands at 1060 for every dump
     and read-out that follows. Times stay the same from here on; only the call counts grow. */
  kovc_set_ticks(1000);
  prof_start_timer(a);
  kovc_advance_ticks(10);
  prof_start_timer(b);
  kovc_advance_ticks(20);
  prof_stop_timer(b);
  kovc_advance_ticks(30);

  /* A has run 60 us, 20 of them in B: the dumps show its running values. */
  CHECK_INT(prof_dump(), 1);
  Clear(&expected);
  Header(&expected, 4);
  TimerLine(&expected, "Warm", " ", 1, 0, 0, 0, "KOV_USER");
  /* Child calls are B and the dump itself, which is timed inside A. Each further dump adds one, so
     this number goes 2, 3, 4, 5, 6 through the five expectations. */
  TimerLine(&expected, "A", " ", 1, 2, 40, 60, "KOV_USER");
  TimerLine(&expected, "B", " ", 1, 0, 20, 20, "KOV_USER");
  TimerLine(&expected, "KOV_DUMP_DB()", " ", 1, 0, 0, 0, "KOV_IO");
  Aggregates(&expected);
  CHECK_FILE("dump.-1.0.0", expected.text);

  CHECK_INT(prof_dump_prefix("mine"), 1);
  Clear(&expected);
  Header(&expected, 4);
  TimerLine(&expected, "Warm", " ", 1, 0, 0, 0, "KOV_USER");
  TimerLine(&expected, "A", " ", 1, 3, 40, 60, "KOV_USER");
  TimerLine(&expected, "B", " ", 1, 0, 20, 20, "KOV_USER");
  TimerLine(&expected, "KOV_DUMP_DB()", " ", 2, 0, 0, 0, "KOV_IO");
  Aggregates(&expected);
  CHECK_FILE("mine.-1.0.0", expected.text);

  CHECK_INT(prof_dump_dated(), 1);
  /* The date in the name is not known beforehand, so the file is looked up by the start of its
     name; the result is allocated and freed here. */
  name = kovc_find_file(dir, "dump__");
  CheckDatedName("dump__", name);
  Clear(&expected);
  Header(&expected, 4);
  TimerLine(&expected, "Warm", " ", 1, 0, 0, 0, "KOV_USER");
  TimerLine(&expected, "A", " ", 1, 4, 40, 60, "KOV_USER");
  TimerLine(&expected, "B", " ", 1, 0, 20, 20, "KOV_USER");
  TimerLine(&expected, "KOV_DUMP_DB()", " ", 3, 0, 0, 0, "KOV_IO");
  Aggregates(&expected);
  if (name != NULL) CHECK_FILE(name, expected.text);
  free(name);

  CHECK_INT(prof_dump_selected(selected, 2), 1);
  Clear(&expected);
  /* The header announces the two names asked for, though "nosuch" gets no line. The selective dump
     does not list its own timer either, but it still counts as a child call of A. */
  Header(&expected, 2);
  TimerLine(&expected, "A", " ", 1, 5, 40, 60, "KOV_USER");
  Aggregates(&expected);
  /* The selective dump uses the same name as the plain one and replaces its file. */
  CHECK_FILE("dump.-1.0.0", expected.text);

  CHECK_INT(prof_dump_selected_dated(selected, 2), 1);
  name = kovc_find_file(dir, "sel_dump__");
  CheckDatedName("sel_dump__", name);
  Clear(&expected);
  Header(&expected, 2);
  TimerLine(&expected, "A", " ", 1, 6, 40, 60, "KOV_USER");
  Aggregates(&expected);
  if (name != NULL) CHECK_FILE(name, expected.text);
  free(name);

  /* A dump that cannot create its file answers 0. */
  snprintf(missing, sizeof missing, "%s/missing", dir);
  kovc_set_env("PROFILEDIR", missing);
  kovc_capture_stderr_begin();
  CHECK_INT(prof_dump(), 0);
  /* Failed dumps are timed like successful ones, so these two add to A's child calls. */
  CHECK_INT(prof_dump_selected(selected, 2), 0);
  err = kovc_capture_stderr_end();
  CHECK(strncmp(err, "Error: Could not create ", 24) == 0);
  free(err);
  kovc_set_env("PROFILEDIR", dir);

  prof_get_timer_values(selected, 2, &exclusive, &inclusive, &calls, &childCalls, &counterNames,
                        &counterCount);
  CHECK_INT(calls[0], 1);
  /* B, three full dumps, two selective ones, two failed ones and this read-out: 1 + 3 + 2 + 2 + 1
     = 9. */
  CHECK_INT(childCalls[0], 9);
  CHECK_DOUBLE(exclusive[0][0], 40.0);
  CHECK_DOUBLE(inclusive[0][0], 60.0);
  /* An unknown name still gets its place in every output array, filled with zeros, so the results
     stay in step with the names passed in. */
  CHECK_INT(calls[1], 0);
  CHECK_INT(childCalls[1], 0);
  CHECK_DOUBLE(exclusive[1][0], 0.0);
  CHECK_DOUBLE(inclusive[1][0], 0.0);
  CHECK_INT(counterCount, 1);
  CHECK_STR(counterNames[0], "default counter");
  free(exclusive[0]);
  free(exclusive[1]);
  free(inclusive[0]);
  free(inclusive[1]);
  free(exclusive);
  free(inclusive);
  free(calls);
  free(childCalls);
  free((void*)counterNames);

  prof_timer_names(&list, &count);
  /* Timers are listed in the order of their registration. "GET_FUNC_VALS()" was registered by the
     first selective dump and "KOV_GET_FUNCTION_VALUES()" by the value read-out after it. */
  CHECK_INT(count, 6);
  if (count == 6) {
    CHECK_STR(list[0], "Warm");
    CHECK_STR(list[1], "A");
    CHECK_STR(list[2], "B");
    CHECK_STR(list[3], "KOV_DUMP_DB()");
    CHECK_STR(list[4], "GET_FUNC_VALS()");
    CHECK_STR(list[5], "KOV_GET_FUNCTION_VALUES()");
  }
  free((void*)list);

  /* This file belongs to node and context, so its name has no thread part. */
  prof_dump_timer_names();
  CHECK_FILE("dump_functionnames_n,c.-1.0",
             "number of functions 6\nWarm\nA\nB\nKOV_DUMP_DB()\nGET_FUNC_VALS()\n"
             "KOV_GET_FUNCTION_VALUES()\n");

  list = NULL;
  count = 0;
  prof_counter_names(&list, &count);
  CHECK_INT(count, 1);
  CHECK_STR(list[0], "default counter");
  free((void*)list);

  /* After the reset A counts as entered now (the read-out is its child again); B is empty.
   * A's start time stays, so its running time does not start again. */
  prof_reset_thread();
  /* The clock still stands at 1060 and A's start at 1000, hence 60 again; the nine child calls
     from before the reset are gone. */
  values = ValuesOf("A");
  CHECK_INT(values.calls, 1);
  CHECK_INT(values.childCalls, 1);
  CHECK_DOUBLE(values.inclusive, 60.0);
  values = ValuesOf("B");
  CHECK_INT(values.calls, 0);
  CHECK_INT(values.childCalls, 0);
  CHECK_DOUBLE(values.exclusive, 0.0);
  CHECK_DOUBLE(values.inclusive, 0.0);
  /* Asked for in the order B, A, but the file lists A first, so the order of registration decides
     and not that of the selection. */
  both[0] = "B";
  both[1] = "A";
  CHECK_INT(prof_dump_selected(both, 2), 1);
  Clear(&expected);
  Header(&expected, 2);
  /* The three child calls are the two read-outs above and this dump. Exclusive time is now the
     full 60, because the reset also dropped the 20 ticks that B had taken from it. */
  TimerLine(&expected, "A", " ", 1, 3, 60, 60, "KOV_USER");
  TimerLine(&expected, "B", " ", 0, 0, 0, 0, "KOV_USER");
  Aggregates(&expected);
  CHECK_FILE("dump.-1.0.0", expected.text);
  prof_stop_timer(a);
  CHECK_INT(kovc_stack_depth(), 0);
}

/* Node and context name the files; registration and renumbering act on the identity. */
static void Identity(void) {
  KovTimer* timer = Timer("T");
  Text expected;
  /* Set before the first timer stops, since the file name is made from the identity at that
     moment. */
  prof_set_node(3);
  prof_set_context(4);
  kovc_set_ticks(0);
  prof_start_timer(timer);
  kovc_advance_ticks(2);
  prof_stop_timer(timer);
  CHECK(kovc_file_exists(PathOf("profile.3.4.0")));

  /* Registering the main thread moves it from id 0 to id 1. Values belong to the id, so the next
     file shows one call of 10 ticks and not two calls with the earlier 2 added. */
  CHECK_INT(prof_register_thread(), 0);
  prof_start_timer(timer);
  kovc_advance_ticks(10);
  prof_stop_timer(timer);
  Clear(&expected);
  Header(&expected, 1);
  TimerLine(&expected, "T", " ", 1, 0, 10, 10, "KOV_USER");
  Aggregates(&expected);
  CHECK_FILE("profile.3.4.1", expected.text);

  /* Renumbering without the data restarts the running timer from zero. */
  prof_start_timer(timer);
  kovc_advance_ticks(10);
  /* The second argument decides about the data. With 0, the earlier call and the 10 ticks already
     run are dropped and the running activation counts afresh: one call of 7. */
  prof_renumber_node(5, 0);
  kovc_advance_ticks(7);
  prof_stop_timer(timer);
  Clear(&expected);
  Header(&expected, 1);
  TimerLine(&expected, "T", " ", 1, 0, 7, 7, "KOV_USER");
  Aggregates(&expected);
  CHECK_FILE("profile.5.4.1", expected.text);

  /* With 1 the data moves along: the 7 ticks of the earlier call and the 3 of the next make two
     calls and 10. */
  prof_renumber_node(6, 1);
  prof_start_timer(timer);
  kovc_advance_ticks(3);
  prof_stop_timer(timer);
  Clear(&expected);
  Header(&expected, 1);
  TimerLine(&expected, "T", " ", 2, 0, 10, 10, "KOV_USER");
  Aggregates(&expected);
  CHECK_FILE("profile.6.4.1", expected.text);
}

/* Reads the memory event's line from a fresh dump ("" when the dump lists no events). */
static void MemoryLine(char* line, size_t size) {
  /* Every call writes a new dump under the same name and so replaces the one before. The line is
     copied up to its newline and cut to size - 1 characters if it is longer, so it always ends in
     a zero. */
  char* text;
  const char* found;
  line[0] = '\0';
  CHECK_INT(prof_dump_prefix("memory"), 1);
  text = kovc_read_file(PathOf("memory.-1.0.0"));
  found = text != NULL ? strstr(text, "\"Memory Utilization (heap, in KB)\"") : NULL;
  if (found != NULL) {
    size_t length = strcspn(found, "\n");
    if (length >= size) length = size - 1;
    memcpy(line, found, length);
    line[length] = '\0';
  }
  free(text);
}

/* Memory samples and the tracking switches. */
static void MemoryTracking(void) {
  char line[256];
  /* None of the three set-up calls may create the event or switch tracking on; only the first
     sample does. */
  CHECK_INT(kovc_event_count(), 0);
  prof_set_up_memory_tracking();
  prof_set_up_memory_tracking_signal();
  prof_set_up_memory_tracking_thread();
  CHECK_INT(kovc_event_count(), 0);
  CHECK_INT(kovc_memory_tracking(), 0);
  CHECK_INT(kovc_secondary_memory_tracking(), 0);
  CHECK_INT(kovc_memory_tracking_interval(), 10);

  /* The first sample switches tracking on, even after it was switched off. */
  kovc_set_heap_kb(64.0);
  CHECK_INT(prof_disable_memory_tracking(), 0);
  prof_sample_memory();
  CHECK_INT(kovc_memory_tracking(), 1);
  CHECK_INT(kovc_event_count(), 1);
  MemoryLine(line, sizeof line);
  /* Count, maximum, minimum, mean and sum of squares, 64 * 64 = 4096 being the last. */
  CHECK_STR(line, "\"Memory Utilization (heap, in KB)\" 1 64 64 64 4096");

  CHECK_INT(prof_disable_memory_tracking(), 0);
  CHECK_INT(kovc_memory_tracking(), 0);
  /* Unlike the first sample, a later one respects the switch: tracking is off, so the line stays
     as it was and tracking is not switched on again. */
  prof_sample_memory();
  MemoryLine(line, sizeof line);
  CHECK_STR(line, "\"Memory Utilization (heap, in KB)\" 1 64 64 64 4096");

  CHECK_INT(prof_enable_memory_tracking(), 1);
  CHECK_INT(kovc_memory_tracking(), 1);
  kovc_set_heap_kb(32.0);
  prof_sample_memory();
  MemoryLine(line, sizeof line);
  /* The 32 is now the minimum, the mean is (64 + 32) / 2 = 48, and the sum of squares is 4096 +
     1024 = 5120. */
  CHECK_STR(line, "\"Memory Utilization (heap, in KB)\" 2 64 32 48 5120");

  CHECK_INT(prof_set_memory_tracking_interval(25), 25);
  CHECK_INT(kovc_memory_tracking_interval(), 25);
  /* Switched on first, because it starts at 0 and switching it off would otherwise show nothing. */
  kovc_set_secondary_memory_tracking(1);
  prof_disable_secondary_memory_tracking();
  CHECK_INT(kovc_secondary_memory_tracking(), 0);
  CHECK_INT(kovc_memory_tracking(), 1);
  CHECK_INT(kovc_event_count(), 1);
}

/* The instrumentation switch: off, timers run unmeasured and write nothing. */
static void InstrumentationSwitch(void) {
  KovTimer* timer;
  Values values;
  ReadClockOnce();
  /* With the warm-up's file gone, a count of zero files below means that the unmeasured stop wrote
     none. */
  CHECK(remove(PathOf("profile.-1.0.0")) == 0);
  timer = Timer("T");
  kovc_set_ticks(0);

  prof_disable_instrumentation();
  prof_start_timer(timer);
  /* The activation is pushed even with instrumentation off, so starts and stops stay paired. This
     differs from a group that is off, where nothing is pushed. */
  CHECK_INT(kovc_stack_depth(), 1);
  kovc_advance_ticks(5);
  prof_stop_timer(timer);
  CHECK_INT(kovc_stack_depth(), 0);
  CHECK_INT(kovc_count_files(dir), 0);

  prof_enable_instrumentation();
  prof_start_timer(timer);
  kovc_advance_ticks(5);
  prof_stop_timer(timer);
  CHECK(kovc_file_exists(PathOf("profile.-1.0.0")));
  /* One call of 5 ticks: the run while the switch was off left no trace in the values. */
  values = ValuesOf("T");
  CHECK_INT(values.calls, 1);
  CHECK_DOUBLE(values.inclusive, 5.0);

  /* Afterwards timers behave as with instrumentation off: the stack stays balanced and neither the
     count nor the time grows. */
  prof_shutdown();
  prof_start_timer(timer);
  kovc_advance_ticks(5);
  prof_stop_timer(timer);
  CHECK_INT(kovc_stack_depth(), 0);
  values = ValuesOf("T");
  CHECK_INT(values.calls, 1);
  CHECK_DOUBLE(values.inclusive, 5.0);
  prof_enable_instrumentation();
}

/* Two registered threads time and record on their own slots and write their own files. */
static KovTimer* workerTimer;
/* Both are set by the main thread before the workers start and only read afterwards, so the
   workers need no lock to reach them. */
static KovEvent* workerEvent;

/* Registration has to come first; what the worker times and records is then kept under its own id
   and goes into its own file. */
static void WorkerBody(void) {
  prof_register_thread();
  prof_start_timer(workerTimer);
  prof_record_event(workerEvent, 2.0);
  prof_stop_timer(workerTimer);
}

static void Threads(void) {
  int i;
  workerTimer = Timer("Worker");
  workerEvent = prof_create_event("Items");
  /* The clock is set up on its first reading, before any worker exists. */
  prof_start_timer(workerTimer);
  prof_stop_timer(workerTimer);
  /* The main thread's file is removed so that its absence after the run shows that no worker timed
     under id 0. */
  CHECK(remove(PathOf("profile.-1.0.0")) == 0);
  RunThreads(2, WorkerBody);
  /* Which worker gets id 1 and which id 2 is left open; both do the same work, so both files must
     satisfy the same checks. */
  for (i = 1; i <= 2; ++i) {
    char name[64];
    char* text;
    snprintf(name, sizeof name, "profile.-1.0.%d", i);
    text = kovc_read_file(PathOf(name));
    CHECK(text != NULL);
    if (text != NULL) {
      Text expected;
      Clear(&expected);
      Header(&expected, 1);
      CHECK(strncmp(text, expected.text, expected.length) == 0);
      /* The quoted text is the name, a separating space and the type, itself a space, hence two
         spaces. One call per file shows that the workers' calls were not added together; the times
         after it are not checked. */
      CHECK(strstr(text, "\"Worker  \" 1 0 ") != NULL);
      Clear(&expected);
      EventsHeader(&expected, 1);
      EventLine(&expected, "Items", 1, 2, 2, 2, 4);
      CHECK(strstr(text, expected.text) != NULL);
    }
    free(text);
  }
  CHECK(!kovc_file_exists(PathOf("profile.-1.0.0")));
  CHECK(!kovc_file_exists(PathOf("profile.-1.0.3")));
}

/* No entry point crashes on a null: a null text reads as the empty text, a null handle
 * does nothing, a null prefix is the default one, a null output is left unwritten. */
static void NullArguments(void) {
  KovTimer* timer;
  KovTimer* slot = NULL;
  KovEvent* event;
  KovGroup bit;
  const char** list = NULL;
  const char* selected[2];
  double** exclusive = NULL;
  double** inclusive = NULL;
  int* calls = NULL;
  int* childCalls = NULL;
  const char** counterNames = NULL;
  int count = -1, counterCount = -1, before, argc = 2;
  char** argv = NULL;
  char* out;
  char* text;
  ReadClockOnce();
  kovc_set_ticks(100);

  timer = prof_create_timer(NULL, NULL, KOV_GROUP_USER, NULL);
  CHECK(timer != NULL);
  before = TimerCount();
  /* Without a slot there is nowhere to put the timer, so none is created. A null name with a valid
     slot does create one. */
  prof_create_timer_once(NULL, "Nowhere", " ", KOV_GROUP_USER, "KOV_USER");
  CHECK_INT(TimerCount(), before);
  prof_create_timer_once(&slot, NULL, NULL, KOV_GROUP_USER1, NULL);
  CHECK(slot != NULL);
  CHECK_INT(TimerCount(), before + 1);
  event = prof_create_event(NULL);
  CHECK(event != NULL);

  kovc_capture_stdout_begin();
  prof_start_timer(NULL);
  CHECK_INT(kovc_stack_depth(), 0);
  prof_start_timer(timer);
  /* A null stop is not taken as an unbalanced or overlapping one: the running timer stays, and no
     line is printed. */
  prof_stop_timer(NULL);
  CHECK_INT(kovc_stack_depth(), 1);
  prof_record_event(event, 3.0);
  prof_record_event(NULL, 1.0);
  prof_rename_event(NULL, "Nobody");
  prof_rename_event(event, NULL);
  prof_event_minimum_off(NULL);
  prof_event_maximum_off(NULL);
  prof_event_sum_off(NULL);
  prof_event_sum_of_squares_off(NULL);
  prof_stop_timer(timer);
  prof_exit(NULL);
  out = kovc_capture_stdout_end();
  CHECK_STR(out, "");
  free(out);
  CHECK_INT(kovc_stack_depth(), 0);

  /* A null group name is the empty name, with a bit of its own. */
  bit = prof_group_for_name(NULL);
  CHECK_BITS(prof_group_for_name(""), bit);
  CHECK_BITS(prof_disable_group_name(NULL), 0xffffffffu & ~bit);
  CHECK_BITS(prof_enable_group_name(NULL), 0xffffffffu);

  /* Outputs left null are not written; the others are filled as usual. */
  prof_timer_names(NULL, &count);
  CHECK_INT(count, TimerCount());
  prof_timer_names(&list, NULL);
  CHECK(list != NULL);
  free((void*)list);
  prof_timer_names(NULL, NULL);
  count = -1;
  prof_counter_names(NULL, &count);
  CHECK_INT(count, 1);
  prof_counter_names(NULL, NULL);
  /* The null entry gives 0 calls, even though the timer created with a null name has run once;
     "Warm" has its one call. */
  selected[0] = NULL;
  selected[1] = "Warm";
  /* Only calls is asked for, so it is the only array to free. */
  prof_get_timer_values(selected, 2, NULL, NULL, &calls, NULL, NULL, NULL);
  CHECK(calls != NULL);
  if (calls != NULL) {
    CHECK_INT(calls[0], 0);
    CHECK_INT(calls[1], 1);
  }
  free(calls);
  calls = NULL;
  /* With no list but a count of 2, the arrays still have two places each, all zero, and the inner
     arrays must be freed as usual. */
  prof_get_timer_values(NULL, 2, &exclusive, &inclusive, &calls, &childCalls, &counterNames,
                        &counterCount);
  CHECK(calls != NULL && exclusive != NULL && inclusive != NULL && childCalls != NULL);
  if (calls != NULL && exclusive != NULL && inclusive != NULL && childCalls != NULL) {
    CHECK_INT(calls[1], 0);
    CHECK_DOUBLE(exclusive[1][0], 0.0);
    CHECK_DOUBLE(inclusive[0][0], 0.0);
    free(exclusive[0]);
    free(exclusive[1]);
    free(inclusive[0]);
    free(inclusive[1]);
  }
  CHECK_INT(counterCount, 1);
  free(exclusive);
  free(inclusive);
  free(calls);
  free(childCalls);
  free((void*)counterNames);
  prof_get_timer_values(NULL, 1, NULL, NULL, NULL, NULL, NULL, NULL);

  /* Null argument lists leave the mask alone. */
  prof_disable_all_groups();
  prof_init_ref(NULL, NULL);
  prof_init_ref(&argc, NULL);
  prof_init_ref(&argc, &argv);
  /* The list was null, so no new one is made: argc keeps its value and there is nothing to free. */
  CHECK_INT(argc, 2);
  CHECK(argv == NULL);
  prof_init(2, NULL);
  CHECK_BITS(prof_enable_all_groups(), 0xffffffffu);

  /* The dumps: a null prefix is "dump"; a null list selects nothing. */
  CHECK_INT(prof_dump_prefix(NULL), 1);
  text = kovc_read_file(PathOf("dump.-1.0.0"));
  CHECK(text != NULL);
  if (text != NULL) {
    /* The timer created first, which ran once; the quotes hold only the separator between an empty
       name and an empty type. The line after it is the timer from the slot, which never ran, and
       the last is the event, renamed to the empty text, with its single value 3. */
    CHECK(strstr(text, "\" \" 1 0 0 0 0 GROUP=\"\" \n") != NULL);
    CHECK(strstr(text, "\n\" \" 0 0 0 0 0 GROUP=\"\" \n") != NULL);
    CHECK(strstr(text, "\n\"\" 1 3 3 3 9\n") != NULL);
  }
  free(text);
  /* The count of 3 is disregarded along with the null list, so the header announces 0 timers.
     Events are not subject to the selection and are still listed. */
  CHECK_INT(prof_dump_selected(NULL, 3), 1);
  Clear(&expected_null_dump);
  Header(&expected_null_dump, 0);
  Aggregates(&expected_null_dump);
  EventsHeader(&expected_null_dump, 1);
  EventLine(&expected_null_dump, "", 1, 3, 3, 3, 9);
  CHECK_FILE("dump.-1.0.0", expected_null_dump.text);
}

/* Diagnostic lines go where KOV_DIAGNOSTICS says, read at the first one; the statistics
 * report stays on standard output and file-creation errors on standard error. */
static void CheckDiagnostics(const char* setting, int onStderr) {
  KovTimer* a;
  KovTimer* b;
  KovEvent* event;
  char* out;
  char* err;
  Text lines;
  /* Must come before the first diagnostic line, because the choice is read then and kept. That
     first line comes from the clock, when the first timer starts. */
  kovc_set_env("KOV_DIAGNOSTICS", setting);
  a = Timer("A");
  b = Timer("B");
  event = prof_create_event("E");
  kovc_capture_stdout_begin();
  kovc_capture_stderr_begin();
  prof_start_timer(a); /* the first clock reading announces the clock */
  prof_start_timer(b);
  /* Changed after the first line: the choice made then holds. */
  kovc_set_env("KOV_DIAGNOSTICS", onStderr ? "stdout" : "stderr");
  /* B is innermost, so this stop reports the overlap and ends B; the next one ends A. */
  prof_stop_timer(a);
  prof_stop_timer(a);
  prof_record_event(event, 1.0);
  prof_report_statistics();
  kovc_set_env("PROFILEDIR", PathOf("missing"));
  CHECK_INT(prof_dump(), 0);
  err = kovc_capture_stderr_end();
  out = kovc_capture_stdout_end();
  Clear(&lines);
  if (onStderr) {
    /* These two lines are expected in the order in which they arise. A multiplier of 1 means that
       a tick is one microsecond. */
    Append(&lines, "The value of the multiplier is: 1\nKOV: Runtime overlap in timers: B and A\n");
  }
  Append(&lines, "Error: Could not create %s/", PathOf("missing"));
  /* Only the start is compared, as the error line goes on with the file name and the system's
     message. With diagnostics off the error must be the very first text, so any diagnostic before
     it would fail here. */
  CHECK(strncmp(err, lines.text, lines.length) == 0);
  CHECK(strstr(err, "multiplier") == NULL || onStderr);
  /* The report has to begin at the first character of standard output, which also rules out any
     line in front of it. */
  CHECK(strstr(out, "KOV Runtime Statistics\n") == out);
  CHECK(strstr(out, "multiplier") == NULL);
  CHECK(strstr(out, "overlap") == NULL);
  /* The failed check prints only its condition, so the captured text is added here. Both captures
     have ended by now, so it reaches the real standard error. */
  if (strncmp(err, lines.text, lines.length) != 0) fprintf(stderr, "stderr was\n[%s]\n", err);
  free(err);
  free(out);
}

static void DiagnosticsOnStderr(void) { CheckDiagnostics("stderr", 1); }
static void DiagnosticsOff(void) { CheckDiagnostics("off", 0); }

/* A group named on the command line is the bit prof_group_for_name gives the same name,
 * whichever of the two comes first. */
static void NamedGroupFromCommandLine(void) {
  char program[] = "prog", option[] = "--profile", groups[] = "EARLY+LZ4_LIB";
  char* args[4];
  /* "EARLY" gets its bit before the command line is read and "LZ4_LIB" only after, which covers
     both orders. */
  const KovGroup early = prof_group_for_name("EARLY");
  KovTimer* byName;
  KovTimer* first;
  KovTimer* user;
  KovTimer* everything;
  args[0] = program;
  args[1] = option;
  args[2] = groups;
  args[3] = NULL;
  prof_init(3, args);
  byName = prof_create_timer("Lz4", " ", prof_group_for_name("LZ4_LIB"), "LZ4_LIB");
  first = prof_create_timer("Early", " ", early, "EARLY");
  user = prof_create_timer("User", " ", KOV_GROUP_USER, "KOV_USER");
  everything = prof_create_timer("Main", " ", KOV_GROUP_DEFAULT, "KOV_DEFAULT");
  prof_start_timer(everything);
  prof_start_timer(byName);
  prof_stop_timer(byName);
  prof_start_timer(first);
  prof_stop_timer(first);
  prof_start_timer(user);
  prof_stop_timer(user);
  /* Both groups named on the command line are measured. The user timer's group was not named, so
     its start and stop had no effect and it has 0 calls. */
  CHECK_INT(ValuesOf("Lz4").calls, 1);
  CHECK_INT(ValuesOf("Early").calls, 1);
  CHECK_INT(ValuesOf("User").calls, 0);
  prof_stop_timer(everything);
  CHECK_INT(kovc_stack_depth(), 0);
}

/* ---- Dispatch ---- */

static const struct {
  /* The name is matched exactly against the command line; a new scenario can be run only once it
     has a row here. */
  const char* name;
  void (*run)(void);
} kScenarios[] = {
    {"MessageGroupLabel", MessageGroupLabel},
    {"CreateTimerOnce", CreateTimerOnce},
    {"GroupSwitchedOff", GroupSwitchedOff},
    {"OverlapStopsInnermost", OverlapStopsInnermost},
    {"StopWithoutActivation", StopWithoutActivation},
    {"DefaultTimer", DefaultTimer},
    {"ExitStopsAll", ExitStopsAll},
    {"InitFromCommandLine", InitFromCommandLine},
    {"SharedInteger", SharedInteger},
    {"Groups", Groups},
    {"Events", Events},
    {"DumpsAndValues", DumpsAndValues},
    {"Identity", Identity},
    {"MemoryTracking", MemoryTracking},
    {"InstrumentationSwitch", InstrumentationSwitch},
    {"Threads", Threads},
    {"NullArguments", NullArguments},
    {"DiagnosticsOnStderr", DiagnosticsOnStderr},
    {"DiagnosticsOff", DiagnosticsOff},
    {"NamedGroupFromCommandLine", NamedGroupFromCommandLine},
};

/* Exit status 2 means that no scenario ran, because of a wrong argument count or an unknown name;
   1 means that checks failed, and 0 that all passed. */
int main(int argc, char** argv) {
  const int n = (int)(sizeof kScenarios / sizeof kScenarios[0]);
  int i;
  if (argc != 2) {
    fprintf(stderr, "usage: %s <scenario>\n", argv[0]);
    return 2;
  }
  for (i = 0; i < n; ++i) {
    if (strcmp(argv[1], kScenarios[i].name) == 0) break;
  }
  /* The loop ends with i equal to n only when no name matched, and this must be settled before
     kScenarios[i] is used. */
  if (i == n) {
    fprintf(stderr, "no scenario named %s\n", argv[1]);
    return 2;
  }
  /* The directory has to exist and be set before the scenario runs, since even a single outermost
     stop writes a profile file. */
  dir = kovc_make_temp_dir(kScenarios[i].name);
  kovc_set_env("PROFILEDIR", dir);
  kScenarios[i].run();
  /* The directory goes even after failed checks; the messages on standard error, which include the
     contents of files that differ, are what remains. */
  kovc_remove_tree(dir);
  free(dir);
  if (failures != 0) {
    fprintf(stderr, "%s: %d check(s) failed\n", argv[1], failures);
    return 1;
  }
  return 0;
}
