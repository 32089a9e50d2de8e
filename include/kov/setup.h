/* Process and thread set-up in macro form, for C and C++: with KOV_DISABLE defined each
 * expands to an expression that does nothing (its arguments are not evaluated), so a
 * program instrumented with the macros needs neither KOV nor an #ifdef to build without it.
 *
 *   int main(int argc, char** argv) {
 *     KOV_INIT(argc, argv);   applies and removes a "--profile" option (prof_init_ref)
 *     KOV_SET_NODE(0);        the node id of the output files (prof_set_node)
 *     ...
 *   }
 *   void* worker(void* arg) {
 *     KOV_REGISTER_THREAD();  the thread's own id and profile file (prof_register_thread)
 *     ...
 *   }
 *
 * After KOV_INIT, argv points to a new malloc'ed list, which the program may free. */
#ifndef KOV_SETUP_H_
#define KOV_SETUP_H_

#ifdef KOV_DISABLE

#define KOV_INIT(argc, argv) ((void)sizeof(argc), (void)sizeof(argv))
#define KOV_SET_NODE(node) ((void)sizeof(node))
#define KOV_REGISTER_THREAD() ((void)0)

#else

#include "kov/prof.h"

#define KOV_INIT(argc, argv) prof_init_ref(&(argc), &(argv))
#define KOV_SET_NODE(node) prof_set_node(node)
#define KOV_REGISTER_THREAD() ((void)prof_register_thread())

#endif /* KOV_DISABLE */

#endif /* KOV_SETUP_H_ */
