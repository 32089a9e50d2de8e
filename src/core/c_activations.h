// Activations started and stopped by explicit calls from C, kept in the slot's own spare
// activations so that a start allocates nothing (the heap serves only runaway depth).
#ifndef KOV_SRC_CORE_C_ACTIVATIONS_H_
#define KOV_SRC_CORE_C_ACTIVATIONS_H_

#include "kov/function_info.h"
#include "kov/profiler.h"

namespace kov {
namespace detail {

// Starts an activation of info (explicitStart, the timer's own group) on the calling
// thread's slot; nothing happens while the timer's group is off.
void StartCActivation(FunctionInfo* info);

// Stops the activation on slot t and releases it when a C start made it.
void StopCActivation(Profiler* activation, int t);

// Stops the calling thread's innermost activation, whichever timer it belongs to; when that
// is not expected, misfit is told first. On an empty stack only misfit is told, with a null
// innermost (a thread without a slot is told nothing); nothing happens while expected's
// group is off.
void StopInnermostCActivation(const FunctionInfo* expected,
                              void (*misfit)(const Profiler* innermost,
                                             const FunctionInfo& expected));

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_CORE_C_ACTIVATIONS_H_
