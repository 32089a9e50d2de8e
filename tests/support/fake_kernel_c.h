/* C-callable helpers for the plain-C test of the C interface: the fake backend's knobs,
 * the library state that the C interface keeps hidden, and files and captured output. */
#ifndef KOV_TESTS_SUPPORT_FAKE_KERNEL_C_H_
#define KOV_TESTS_SUPPORT_FAKE_KERNEL_C_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The fake counter (one tick is one microsecond unless the frequency is changed). */
void kovc_set_ticks(int64_t ticks);
void kovc_advance_ticks(int64_t ticks);
/* The heap figure that memory samples read. */
void kovc_set_heap_kb(double kilobytes);

/* The calling thread's running activations: how many, and the innermost one's timer name
 * ("" when none runs). */
int kovc_stack_depth(void);
const char* kovc_innermost_name(void);
/* Keeps every running activation of the calling thread reachable from a global list, for
 * activations the interface deliberately never releases (the leak checker then leaves
 * them alone). */
void kovc_keep_running_activations(void);
/* The memory-tracking switches and interval. */
int kovc_memory_tracking(void);
int kovc_secondary_memory_tracking(void);
/* Sets the second switch, which nothing in the library sets. */
void kovc_set_secondary_memory_tracking(int on);
int kovc_memory_tracking_interval(void);
/* The number of user events registered so far. */
int kovc_event_count(void);

/* A fresh, empty directory (malloc'ed path with forward slashes), and its removal. */
char* kovc_make_temp_dir(const char* tag);
void kovc_remove_tree(const char* path);
/* Sets an environment variable (value null: unsets it). */
void kovc_set_env(const char* name, const char* value);
/* The whole file read in text mode (malloc'ed), or null when it cannot be read. */
char* kovc_read_file(const char* path);
int kovc_file_exists(const char* path);
/* The name (malloc'ed) of the first entry of dir whose name begins with prefix, or null;
 * and the number of entries of dir. */
char* kovc_find_file(const char* dir, const char* prefix);
int kovc_count_files(const char* dir);

/* The lines of the profile format as the format module writes them (malloc'ed): the two
 * header lines, a timer line, the aggregate line, the two lines that open the user-event
 * section, and an event line. */
char* kovc_header_lines(int count);
char* kovc_timer_line(const char* name, const char* type, long calls, long childCalls,
                      double exclusive, double inclusive, const char* groupLabel);
char* kovc_aggregate_line(void);
char* kovc_event_header_lines(int count);
char* kovc_event_line(const char* name, long count, double maximum, double minimum, double mean,
                      double sumOfSquares);

/* Everything written to standard output (or error) between begin and end (malloc'ed). */
void kovc_capture_stdout_begin(void);
char* kovc_capture_stdout_end(void);
void kovc_capture_stderr_begin(void);
char* kovc_capture_stderr_end(void);

#ifdef __cplusplus
}
#endif

#endif /* KOV_TESTS_SUPPORT_FAKE_KERNEL_C_H_ */
