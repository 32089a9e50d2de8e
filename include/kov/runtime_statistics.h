// The runtime statistics report of every user event.
#ifndef KOV_RUNTIME_STATISTICS_H_
#define KOV_RUNTIME_STATISTICS_H_

#include "kov/export.h"

namespace kov {

/// Prints every user event's cumulative statistics over all threads to standard output,
/// each preceded, with perThread, by one block per thread slot that recorded values.
KOV_API void PrintRuntimeStatistics(bool perThread);

}  // namespace kov

#endif  // KOV_RUNTIME_STATISTICS_H_
