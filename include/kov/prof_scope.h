/* One-line instrumentation for C: a timer per site, started and stopped by a macro pair.
 *
 *   void solve(int n) {
 *     KOV_TIMER_BEGIN(solve_timer, "solve", "void (int)", KOV_GROUP_DEFAULT, "KOV_DEFAULT");
 *     ...
 *     KOV_TIMER_END(solve_timer);
 *   }
 *
 * KOV_TIMER_BEGIN declares a static KovTimer* named by its first argument, creates the timer
 * into it on the first pass (prof_create_timer_once: one timer per site, however many
 * threads arrive together) and starts it; KOV_TIMER_END stops it. Every return path of the
 * timed stretch needs its KOV_TIMER_END. KOV_FUNCTION_BEGIN names the timer after the
 * function (__func__) with the type " " and the group KOV_DEFAULT. Needs C99 or C++ (the
 * declaration may follow statements).
 *
 * On gcc and clang, KOV_TIMER_SCOPE and KOV_FUNCTION_SCOPE take the same arguments and need
 * no end: they also declare a variable with __attribute__((cleanup)), whose clean-up stops
 * the timer on every way out of the enclosing block (return, break, goto, the block's end).
 * Other compilers have only the BEGIN/END pair.
 *
 *   int find(const int* v, int n, int x) {
 *     int i;
 *     KOV_FUNCTION_SCOPE(find_timer);
 *     for (i = 0; i < n; ++i) if (v[i] == x) return i;
 *     return -1;
 *   }
 *
 * The set-up macros of kov/setup.h (KOV_INIT, KOV_SET_NODE, KOV_REGISTER_THREAD) come with
 * this header. With KOV_DISABLE defined every macro expands to nothing. */
#ifndef KOV_PROF_SCOPE_H_
#define KOV_PROF_SCOPE_H_

#include "kov/setup.h"

#ifdef KOV_DISABLE

#define KOV_TIMER_BEGIN(site, name, type, group, groupName)
#define KOV_FUNCTION_BEGIN(site)
#define KOV_TIMER_END(site)
#define KOV_TIMER_SCOPE(site, name, type, group, groupName)
#define KOV_FUNCTION_SCOPE(site)

#else

#include "kov/prof.h"

#define KOV_TIMER_BEGIN(site, name, type, group, groupName)    \
  static KovTimer* site = 0;                                   \
  prof_create_timer_once(&site, name, type, group, groupName); \
  prof_start_timer(site)
#define KOV_FUNCTION_BEGIN(site) \
  KOV_TIMER_BEGIN(site, __func__, " ", KOV_GROUP_DEFAULT, "KOV_DEFAULT")
#define KOV_TIMER_END(site) prof_stop_timer(site)

#if defined(__GNUC__) || defined(__clang__)
/* The clean-up of a scoped site's variable: stops the site's timer. */
static __inline__ void kov_detail_scope_end(KovTimer* const* site) { prof_stop_timer(*site); }

#define KOV_TIMER_SCOPE(site, name, type, group, groupName) \
  KOV_TIMER_BEGIN(site, name, type, group, groupName);      \
  KovTimer* const site##_scope __attribute__((cleanup(kov_detail_scope_end))) = site
#define KOV_FUNCTION_SCOPE(site) \
  KOV_TIMER_SCOPE(site, __func__, " ", KOV_GROUP_DEFAULT, "KOV_DEFAULT")
#endif /* __GNUC__ || __clang__ */

#endif /* KOV_DISABLE */

#endif /* KOV_PROF_SCOPE_H_ */
