/*
 * Samples the heap in use, in KB, into one user event under the calling thread's id, and only
 * while the tracking flag is on. The flags, the interval and the event are function-local statics
 * made at first use, so code running during static initialization can already call these
 * functions.
 */
#include "kov/memory_tracking.h"

#include "kov/platform_layer.h"
#include "platform/kernel.h"

namespace kov {
namespace {

constexpr const char* kMemoryEventName = "Memory Utilization (heap, in KB)";

void RecordSample() {
  const int threadId = PlatformLayer::ThreadId();
  MemoryUtilizationEvent().RecordValue(kernel::HeapInUseKB(), threadId);
}

}  // namespace

UserEvent& MemoryUtilizationEvent() {
  static UserEvent event(kMemoryEventName);
  return event;
}

void SampleMemory() {
  if (MemoryTracking().load(std::memory_order_relaxed)) RecordSample();
}

void SampleMemoryAndTrack() {
  // The initializer runs once per process, so only the first call turns tracking on: after a later
  // MemoryTrackingOff, further calls here sample nothing until it is turned on again.
  static const bool switchedOn = [] {
    MemoryTracking().store(true, std::memory_order_relaxed);
    return true;
  }();
  (void)switchedOn;
  SampleMemory();
}

int MemoryTrackingOn() {
  MemoryTracking().store(true, std::memory_order_relaxed);
  return 1;
}

int MemoryTrackingOff() {
  MemoryTracking().store(false, std::memory_order_relaxed);
  return 0;
}

std::atomic<bool>& MemoryTracking() {
  static std::atomic<bool> tracking{false};
  return tracking;
}

void ClearSecondaryMemoryTracking() {
  SecondaryMemoryTracking().store(false, std::memory_order_relaxed);
}

std::atomic<bool>& SecondaryMemoryTracking() {
  static std::atomic<bool> tracking{false};
  return tracking;
}

int SetMemoryTrackingInterval(int interval) {
  MemoryTrackingInterval().store(interval, std::memory_order_relaxed);
  return interval;
}

std::atomic<std::int32_t>& MemoryTrackingInterval() {
  static std::atomic<std::int32_t> interval{10};
  return interval;
}

void SetUpMemoryTracking() {}
void SetUpMemoryTrackingSignal() {}
void SetUpMemoryTrackingThread() {}

}  // namespace kov
