/* Zero-edit instrumentation: link kov-auto into a program compiled with -finstrument-functions
 * and every instrumented function gets a timer named after it. Plain C, C89 comments. */
#ifndef KOV_AUTO_H_
#define KOV_AUTO_H_

#include "kov/prof.h"

/* The hooks are exported from whatever module defines them, so that the program's own shared
 * libraries (DLLs on Windows) reach the one copy of the hooks and of the timers. */
#if defined(_WIN32)
#define KOV_AUTO_HOOK __declspec(dllexport)
#elif defined(__GNUC__)
#define KOV_AUTO_HOOK __attribute__((visibility("default")))
#else
#define KOV_AUTO_HOOK
#endif

#if !defined(KOV_SHARED)
#define KOV_AUTO_API
#elif defined(_WIN32)
#ifdef KOV_AUTO_BUILDING
#define KOV_AUTO_API __declspec(dllexport)
#else
#define KOV_AUTO_API __declspec(dllimport)
#endif
#else
#define KOV_AUTO_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define KOV_NO_INSTRUMENT __attribute__((no_instrument_function))
#else
#define KOV_NO_INSTRUMENT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Puts the timers of functions first entered from now on into this group ("KOV_DEFAULT",
 *  all bits, until called); the label is copied. */
KOV_AUTO_API void KOV_CDECL prof_auto_set_group(KovGroup group,
                                                const char* groupName) KOV_NO_INSTRUMENT;

/** Called by instrumented code on entry to every function: starts the function's timer. */
KOV_AUTO_HOOK void __cyg_profile_func_enter(void* function, void* callSite) KOV_NO_INSTRUMENT;
/** Called by instrumented code on return from every function: stops the function's timer. */
KOV_AUTO_HOOK void __cyg_profile_func_exit(void* function, void* callSite) KOV_NO_INSTRUMENT;

#ifdef __cplusplus
}
#endif

#endif /* KOV_AUTO_H_ */
