/*
 * Writes a text report of the registered user events. PrintRuntimeStatistics holds the database
 * lock while it walks the event list, and for each event merges the thread slots into one
 * cumulative block, preceded on request by a block for each thread that recorded something. The
 * slots are read with relaxed loads while their threads may still be recording, so the figures of
 * one block can come from slightly different moments.
 */
#include "kov/runtime_statistics.h"

#include <iostream>
#include <string>

#include "kov/platform_layer.h"
#include "kov/user_event.h"
#include "platform/database_lock.h"
#include "platform/diagnostics.h"

namespace kov {
namespace {

constexpr const char* kTitle = "KOV Runtime Statistics";
constexpr const char* kStars = "*************************************************************";
constexpr const char* kDashes = "-------------------------------------------------------------";
constexpr const char* kThreadLine = "n,c,t ";
constexpr const char* kEventWord = " : Event : ";
constexpr const char* kNumber = " Number : ";
constexpr const char* kMin = " Min    : ";
constexpr const char* kMax = " Max    : ";
constexpr const char* kMean = " Mean   : ";
constexpr const char* kSum = " Sum    : ";
constexpr const char* kCumulative = "Cumulative Statistics over all threads for Node: ";
constexpr const char* kContext = " Context: ";
constexpr const char* kEventName = "Event Name     = ";
constexpr const char* kTotalNumber = "Total Number   = ";
constexpr const char* kTotalValue = "Total Value    = ";
constexpr const char* kMinimumValue = "Minimum Value  = ";
constexpr const char* kMaximumValue = "Maximum Value  = ";

using detail::FormatDefault;
using detail::WriteReportLine;

// Requires count > 0, since the mean divides by it; PrintEvent skips the other threads before it
// calls this.
void PrintThreadBlock(const UserEvent& event, int t, std::int64_t count, double minimum,
                      double maximum, double sum) {
  const std::string ids = std::to_string(PlatformLayer::NodeId()) + "," +
                          std::to_string(PlatformLayer::ContextId()) + "," + std::to_string(t);
  WriteReportLine(kThreadLine + ids + kEventWord + event.Name());
  WriteReportLine(kNumber + std::to_string(count));
  WriteReportLine(kMin + FormatDefault(minimum));
  WriteReportLine(kMax + FormatDefault(maximum));
  WriteReportLine(kMean + FormatDefault(sum / static_cast<double>(count)));
  WriteReportLine(kSum + FormatDefault(sum));
  WriteReportLine("");
}

// Merges the slots in one pass. If thread 0 recorded 3 and 5 and thread 2 recorded 1, the totals
// go from 2 and 8 to 3 and 9, the minimum from 3 to 1, and the maximum stays 5.
void PrintEvent(const UserEvent& event, bool perThread) {
  double totalNumber = 0.0;
  double totalValue = 0.0;
  // Both stay 0 when no thread recorded a value or the event has that statistic off, and the
  // report then shows 0.
  double minimum = 0.0;
  double maximum = 0.0;
  bool first = true;
  for (int t = 0; t < MaxThreads; ++t) {
    const detail::EventSlot& slot = event.slot(t);
    const std::int64_t count = slot.count.load(std::memory_order_relaxed);
    if (count <= 0) continue;
    const double slotMinimum = slot.minimum.load(std::memory_order_relaxed);
    const double slotMaximum = slot.maximum.load(std::memory_order_relaxed);
    const double slotSum = slot.sum.load(std::memory_order_relaxed);
    totalNumber += static_cast<double>(count);
    totalValue += slotSum;
    // The first thread with values sets the minimum outright; compared with the starting 0, a
    // smallest value of 3 would be lost. The maximum needs the same for values that are all
    // negative.
    if (!event.MinimumOff() && (first || slotMinimum < minimum)) minimum = slotMinimum;
    if (!event.MaximumOff() && (first || slotMaximum > maximum)) maximum = slotMaximum;
    first = false;
    if (perThread) PrintThreadBlock(event, t, count, slotMinimum, slotMaximum, slotSum);
  }
  WriteReportLine(kStars);
  WriteReportLine(kCumulative + std::to_string(PlatformLayer::NodeId()) + kContext +
                  std::to_string(PlatformLayer::ContextId()));
  WriteReportLine(kStars);
  WriteReportLine(std::string(kEventName) + event.Name());
  WriteReportLine(kTotalNumber + FormatDefault(totalNumber));
  WriteReportLine(kTotalValue + FormatDefault(totalValue));
  WriteReportLine(kMinimumValue + FormatDefault(minimum));
  WriteReportLine(kMaximumValue + FormatDefault(maximum));
  WriteReportLine(kDashes);
  WriteReportLine("");
}

}  // namespace

void PrintRuntimeStatistics(bool perThread) {
  // Held for the whole report, so that registering or renaming an event cannot change the list or
  // a name while they are read.
  detail::DatabaseLock lock;
  WriteReportLine(kTitle);
  WriteReportLine(kStars);
  for (const UserEvent* event : UserEvent::EventDatabase()) {
    if (event != nullptr) PrintEvent(*event, perThread);
  }
}

}  // namespace kov
