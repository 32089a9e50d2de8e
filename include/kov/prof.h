/* The C interface of KOV: named timers, groups, user events, dumps and reports for C code.
 * Every entry point acts on the calling thread's slot. Compiles as C89, C99 and C++.
 * No entry point crashes on a null argument: a null text reads as the empty text, a null
 * handle makes the call do nothing, and a null output argument is not written. */
#ifndef KOV_PROF_H_
#define KOV_PROF_H_

#include <stdint.h>

#include "kov/export.h"

/* The C calling convention (the caller removes the arguments) on 32-bit Windows, whatever
 * the compiler's default convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define KOV_CDECL __cdecl
#else
#define KOV_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A timer created by prof_create_timer; it lives until the process ends. */
typedef struct KovTimer KovTimer;
/** A user event created by prof_create_event; it lives until the process ends. */
typedef struct KovEvent KovEvent;
/** Unsigned 32-bit group bits; group number n (0 to 31) is the bit 2^(31 - n). */
typedef uint32_t KovGroup;

/* The predefined groups (the same bits as kov::KOV_USER ... in kov/profile_group.h). A group
 * of your own that "--profile NAME" selects is the bit prof_group_for_name("NAME"). */
/** Group 0, selected by "--profile 0". */
#define KOV_GROUP_USER ((KovGroup)0x80000000u)
/** Group 1, selected by "--profile 1". */
#define KOV_GROUP_USER1 ((KovGroup)0x40000000u)
/** Group 2, selected by "--profile 2". */
#define KOV_GROUP_USER2 ((KovGroup)0x20000000u)
/** Group 27: the library's own timers (dumps and value read-outs). */
#define KOV_GROUP_IO ((KovGroup)0x00000010u)
/** Group 31; a timer of exactly this group named "KOV_MESSAGE" is labelled "MPI". */
#define KOV_GROUP_MESSAGE ((KovGroup)0x00000001u)
/** Every bit: measured whatever "--profile" selects. */
#define KOV_GROUP_DEFAULT ((KovGroup)0xffffffffu)

/* Timers */
/** A new timer; a group of exactly 1 named "KOV_MESSAGE" is labelled "MPI". Null when out of
 *  memory. A null name, type or group name is taken as the empty text. */
KOV_API KovTimer* KOV_CDECL prof_create_timer(const char* name, const char* type, KovGroup group,
                                              const char* groupName);
/** Creates a timer into *slot unless it holds one; the name is cut at its first byte outside
 *  32..126 (the caller's text is left as it is). Threads reaching an empty slot together
 *  make one timer; once the slot is filled the call is one read. A null slot does nothing. */
KOV_API void KOV_CDECL prof_create_timer_once(KovTimer** slot, const char* name, const char* type,
                                              KovGroup group, const char* groupName);
/** Starts an activation of the timer when its group is measured; a null timer does nothing. */
KOV_API void KOV_CDECL prof_start_timer(KovTimer* timer);
/** Stops the innermost activation when the timer's group is measured, reporting an overlap
 *  when it is another timer's; when no activation runs, reports the unbalanced stop and
 *  changes nothing. A null timer does nothing. */
KOV_API void KOV_CDECL prof_stop_timer(KovTimer* timer);
/** Stops every running activation of the thread, innermost first; the outermost writes
 *  its profile file. The message is not used; the activations are not released. */
KOV_API void KOV_CDECL prof_exit(const char* message);
/** Starts a new ".KOV application" timer when the thread runs no activation. */
KOV_API void KOV_CDECL prof_start_default_timer(void);
/** Stops the ".KOV application" timer when it is the thread's only running activation. */
KOV_API void KOV_CDECL prof_stop_default_timer(void);

/* Initialisation and identity */
/** Removes a "--profile" option and its group list from the caller's arguments; *argv then
 *  points to a new malloc'ed list the caller may free. Null arguments do nothing. */
KOV_API void KOV_CDECL prof_init_ref(int* argc, char*** argv);
/** Applies a "--profile" option; the caller's arguments stay as they are. A null list with
 *  a count above 0 does nothing. */
KOV_API void KOV_CDECL prof_init(int argc, char** argv);
/** Sets the node id that names the output files. */
KOV_API void KOV_CDECL prof_set_node(int node);
/** Sets the context id that names the output files. */
KOV_API void KOV_CDECL prof_set_context(int context);
/** Gives the calling thread the next thread id; returns 0. */
KOV_API int KOV_CDECL prof_register_thread(void);
/** Sets the node id; keepData 0 also discards everything measured so far.
 *  Note: meant for a moment when other threads are not timing. */
KOV_API void KOV_CDECL prof_renumber_node(int node, int keepData);

/* Output, values and names */
/** Writes every timer of the thread, with running values, to "dump.<node>.<context>.<thread>";
 *  1 when written, 0 when the file cannot be created. */
KOV_API int KOV_CDECL prof_dump(void);
/** prof_dump under the caller's prefix instead of "dump"; a null prefix means "dump". */
KOV_API int KOV_CDECL prof_dump_prefix(const char* prefix);
/** prof_dump with the date in the name: "dump__<date>__.<node>.<context>.<thread>". */
KOV_API int KOV_CDECL prof_dump_dated(void);
/** Writes the named timers of the thread to "dump.<node>.<context>.<thread>"; 1 or 0. A
 *  null list selects no timer; null names in it match none. */
KOV_API int KOV_CDECL prof_dump_selected(const char** names, int n);
/** prof_dump_selected with the date: "sel_dump__<date>__.<node>.<context>.<thread>". */
KOV_API int KOV_CDECL prof_dump_selected_dated(const char** names, int n);
/** The running values of the named timers; every array is malloc'ed and freed by the caller.
 *  A null list of names reads zeros; an output left null is not written. */
KOV_API void KOV_CDECL prof_get_timer_values(const char** names, int n, double*** exclusive,
                                             double*** inclusive, int** calls, int** childCalls,
                                             const char*** counterNames, int* counterCount);
/** A malloc'ed array of the registered timers' names (the timers' own texts) and its
 *  length; the caller frees the array. An output left null is not written. */
KOV_API void KOV_CDECL prof_timer_names(const char*** list, int* count);
/** Writes every timer name to "dump_functionnames_n,c.<node>.<context>". */
KOV_API void KOV_CDECL prof_dump_timer_names(void);
/** A malloc'ed array holding "default counter", and the count 1; an output left null is not
 *  written. */
KOV_API void KOV_CDECL prof_counter_names(const char*** list, int* count);
/** Empties the thread's timer values and event statistics; running timers count again. */
KOV_API void KOV_CDECL prof_reset_thread(void);

/* Groups and the instrumentation switch */
/** Switches measurement on (it is on at start). */
KOV_API void KOV_CDECL prof_enable_instrumentation(void);
/** Switches all measurement off; timers still start and stop, unmeasured. */
KOV_API void KOV_CDECL prof_disable_instrumentation(void);
/** The same as prof_disable_instrumentation. */
KOV_API void KOV_CDECL prof_shutdown(void);
/** Switches the group's bits on; returns the new group mask. */
KOV_API KovGroup KOV_CDECL prof_enable_group(KovGroup group);
/** Switches the group's bits off; returns the new group mask. */
KOV_API KovGroup KOV_CDECL prof_disable_group(KovGroup group);
/** Switches the named group on; returns the new group mask. A null name is the empty name. */
KOV_API KovGroup KOV_CDECL prof_enable_group_name(const char* groupName);
/** Switches the named group off; returns the new group mask. A null name is the empty name. */
KOV_API KovGroup KOV_CDECL prof_disable_group_name(const char* groupName);
/** The bit of a group name, handed out the first time the name is seen (also by "--profile
 *  NAME"). A null name is the empty name. */
KOV_API KovGroup KOV_CDECL prof_group_for_name(const char* groupName);
/** Switches every group on; returns 0xFFFFFFFF. */
KOV_API KovGroup KOV_CDECL prof_enable_all_groups(void);
/** Switches every group off; returns 0. */
KOV_API KovGroup KOV_CDECL prof_disable_all_groups(void);

/* User events */
/** A new user event with a copy of the name (a null name: the empty name); null when out of
 *  memory. The event entry points below do nothing for a null event. */
KOV_API KovEvent* KOV_CDECL prof_create_event(const char* name);
/** Records one value of the event on the calling thread. */
KOV_API void KOV_CDECL prof_record_event(KovEvent* event, double value);
/** Gives the event a copy of the new name; a null name is the empty name. */
KOV_API void KOV_CDECL prof_rename_event(KovEvent* event, const char* name);
/** From now on the event's minimum is no longer kept. */
KOV_API void KOV_CDECL prof_event_minimum_off(KovEvent* event);
/** From now on the event's maximum is no longer kept. */
KOV_API void KOV_CDECL prof_event_maximum_off(KovEvent* event);
/** From now on the event's sum (and so its mean) is no longer kept. */
KOV_API void KOV_CDECL prof_event_sum_off(KovEvent* event);
/** From now on the event's sum of squares is no longer kept. */
KOV_API void KOV_CDECL prof_event_sum_of_squares_off(KovEvent* event);
/** Prints every event's statistics over all threads on standard output. */
KOV_API void KOV_CDECL prof_report_statistics(void);
/** prof_report_statistics with a block per thread before each event's totals. */
KOV_API void KOV_CDECL prof_report_statistics_per_thread(void);

/* Memory tracking */
/** Records a heap sample; the first call also switches tracking on. */
KOV_API void KOV_CDECL prof_sample_memory(void);
/** Switches memory tracking on; returns 1. */
KOV_API int KOV_CDECL prof_enable_memory_tracking(void);
/** Switches memory tracking off; returns 0. */
KOV_API int KOV_CDECL prof_disable_memory_tracking(void);
/** Clears the second memory-tracking switch. */
KOV_API void KOV_CDECL prof_disable_secondary_memory_tracking(void);
/** Stores the memory-tracking interval; returns it. */
KOV_API int KOV_CDECL prof_set_memory_tracking_interval(int interval);
/** The three set-up steps of memory tracking; they do nothing on these platforms. */
KOV_API void KOV_CDECL prof_set_up_memory_tracking(void);
KOV_API void KOV_CDECL prof_set_up_memory_tracking_signal(void);
KOV_API void KOV_CDECL prof_set_up_memory_tracking_thread(void);

/* Shared integer */
/** Stores value when set is exactly 1; always returns the shared integer (1 at start). */
KOV_API int* KOV_CDECL prof_shared_integer(int set, int value);

/* Threads, files and call paths */
/** Writes every profile file whose write is still pending; 1 when all were written. */
KOV_API int KOV_CDECL prof_flush(void);
/** Names the calling thread in the output; null or "" clears the name. */
KOV_API void KOV_CDECL prof_set_thread_name(const char* name);
/** Switches call-path accounting (non-zero: on) for activations started from now on. */
KOV_API void KOV_CDECL prof_set_call_paths(int on);

#ifdef __cplusplus
}
#endif

#endif /* KOV_PROF_H_ */
