/* One-line instrumentation for C: a timer per site, started and stopped by a macro pair.
 *
 *   void solve(int n) {
 *     KOV_TIMER_BEGIN(solve_timer, "solve", "void (int)", 0xffffffffu, "KOV_DEFAULT");
 *     ...
 *     KOV_TIMER_END(solve_timer);
 *   }
 *
 * KOV_TIMER_BEGIN declares a static KovTimer* named by its first argument, creates the timer
 * into it on the first pass (prof_create_timer_once) and starts it; KOV_TIMER_END stops it.
 * Every return path of the timed stretch needs its KOV_TIMER_END. KOV_FUNCTION_BEGIN names
 * the timer after the function (__func__) with the type " " and the group KOV_DEFAULT.
 * Needs C99 or C++ (the declaration may follow statements). A site's first pass creates its
 * timer without a lock: let one thread make it before others pass the same site.
 *
 * With KOV_DISABLE defined every macro expands to nothing. */
#ifndef KOV_PROF_SCOPE_H_
#define KOV_PROF_SCOPE_H_

#ifdef KOV_DISABLE

#define KOV_TIMER_BEGIN(site, name, type, group, groupName)
#define KOV_FUNCTION_BEGIN(site)
#define KOV_TIMER_END(site)

#else

#include "kov/prof.h"

#define KOV_TIMER_BEGIN(site, name, type, group, groupName)    \
  static KovTimer* site = 0;                                   \
  prof_create_timer_once(&site, name, type, group, groupName); \
  prof_start_timer(site)
#define KOV_FUNCTION_BEGIN(site) KOV_TIMER_BEGIN(site, __func__, " ", 0xffffffffu, "KOV_DEFAULT")
#define KOV_TIMER_END(site) prof_stop_timer(site)

#endif /* KOV_DISABLE */

#endif /* KOV_PROF_SCOPE_H_ */
