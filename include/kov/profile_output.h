// Profile files, live snapshots, dumps, name listings and the per-thread reset.
#ifndef KOV_PROFILE_OUTPUT_H_
#define KOV_PROFILE_OUTPUT_H_

#include <string>

#include "kov/export.h"

namespace kov {

/// The profile directory: the value of PROFILEDIR, looked up anew, or "." when unset.
KOV_API std::string ProfileDirectory();

/// Writes "<dir>/profile.<node>.<context>.<thread>" with the thread's stored values;
/// 1 on success, 0 (reported on standard error) when the file cannot be created.
KOV_API int WriteProfileFile(int threadId);

/// Writes every profile file whose write is still pending (ends of outermost activations
/// within the write interval of the slot's last write); 1 when all were written, else 0.
KOV_API int FlushProfileFiles();

/// Hands back the running values of the named timers on threadId in malloc'ed,
/// zero-filled arrays the caller frees; a name that matches no timer reads zeros.
/// Requires: threadId is the calling thread's id, or that thread is not timing meanwhile.
KOV_API void GetFunctionValues(const char** names, int n, double*** exclusive, double*** inclusive,
                               int** calls, int** childCalls, const char*** counterNames,
                               int* counterCount, int threadId);

/// Writes the named timers of threadId, with running values, in the profile format;
/// 1 when written, 0 when a file cannot be created or the final rename fails.
KOV_API int DumpSelectedFunctions(const char** names, int n, bool withDate, int threadId,
                                  const char* prefix);

/// Writes every timer of threadId, with running values, in the profile format; 1 or 0.
KOV_API int DumpDatabase(bool withDate, int threadId, const char* prefix);

/// With addName true counts one registration; otherwise returns a malloc'ed array of the
/// registered timers' names (pointers to the timers' own texts) and its length.
KOV_API void ListFunctionNames(const char*** list, int* count, bool addName);

/// Writes "<dir>/dump_functionnames_n,c.<node>.<context>" with every timer name.
KOV_API void DumpFunctionNames();

/// Returns a malloc'ed array holding the one counter name, "default counter", and 1.
KOV_API void ListCounterNames(const char*** list, int* count);

/// Empties the thread's timer values and user-event statistics; its running activations
/// count again as one call each (and one child call for each enclosing one).
/// Note: another thread's timer values are zeroed again by that thread at its next start or
/// stop, so a value it was writing back at that moment does not undo the reset; its
/// user-event statistics are reset once, so an event it records at that very moment may
/// keep values from before.
KOV_API void ResetThreadValues(int threadId);

}  // namespace kov

#endif  // KOV_PROFILE_OUTPUT_H_
