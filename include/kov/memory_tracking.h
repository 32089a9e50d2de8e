// The library's own user event for memory use, and the switches that govern sampling.
#ifndef KOV_MEMORY_TRACKING_H_
#define KOV_MEMORY_TRACKING_H_

#include <atomic>
#include <cstdint>

#include "kov/export.h"
#include "kov/user_event.h"

namespace kov {

/// The event "Memory Utilization (heap, in KB)", constructed on the first call.
KOV_API UserEvent& MemoryUtilizationEvent();
/// Records one heap sample on the calling thread's slot while MemoryTracking is true.
/// Note: the sample is the heap in use in KB where the C library reports it (Linux), else 0.0.
KOV_API void SampleMemory();
/// The first call switches tracking on; every call then samples while tracking is on.
KOV_API void SampleMemoryAndTrack();
/// Switches tracking on; returns 1.
KOV_API int MemoryTrackingOn();
/// Switches tracking off; returns 0.
KOV_API int MemoryTrackingOff();
/// Whether samples are recorded (false at start).
KOV_API std::atomic<bool>& MemoryTracking();
/// Clears the second tracking switch.
KOV_API void ClearSecondaryMemoryTracking();
/// The second tracking switch: stored only, nothing acts on it.
KOV_API std::atomic<bool>& SecondaryMemoryTracking();
/// Stores the tracking interval and returns it; nothing acts on it.
KOV_API int SetMemoryTrackingInterval(int interval);
/// The tracking interval (10 at start).
KOV_API std::atomic<std::int32_t>& MemoryTrackingInterval();
/// The three set-up operations of memory tracking; they do nothing on these platforms.
KOV_API void SetUpMemoryTracking();
KOV_API void SetUpMemoryTrackingSignal();
KOV_API void SetUpMemoryTrackingThread();

}  // namespace kov

#endif  // KOV_MEMORY_TRACKING_H_
