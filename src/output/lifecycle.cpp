// When profile files are written: at a slot's outermost end (coalesced to one write per
// interval), at a thread's end, at an explicit flush and once at process exit.
#include "platform/lifecycle.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/thread_state.h"
#include "core/timer_stack.h"
#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/user_event.h"
#include "output/profile_writer.h"
#include "output/running_values.h"
#include "platform/clock.h"
#include "platform/database_lock.h"

namespace kov {
namespace detail {
namespace {

constexpr const char* kIntervalVariable = "KOV_WRITE_INTERVAL_MS";
constexpr double kDefaultIntervalMs = 100.0;

// Microseconds between two writes of one slot's file; read once.
double WriteInterval() {
  static const double interval = [] {
    const char* text = std::getenv(kIntervalVariable);
    if (text == nullptr || text[0] == '\0') return kDefaultIntervalMs * 1000.0;
    // Read with the decimal point whatever locale the program chose before its first write.
    const char* const end = text + std::strlen(text);
    double ms = 0.0;
    const auto result = std::from_chars(text, end, ms);
    if (result.ec != std::errc() || result.ptr != end || !(ms >= 0.0)) {
      return kDefaultIntervalMs * 1000.0;
    }
    return ms * 1000.0;
  }();
  return interval;
}

// A due write also waits this many times as long as the slot's last write took, so that a
// program with very many timers spends at most about a twentieth of a thread's time writing
// its file.
constexpr double kWriteCostFactor = 20.0;

std::atomic<bool> exitWritten{false};

// Each due write that fails in a row (a missing directory, a full disk) doubles the wait
// before the next one, up to 2^7 intervals: a long run whose directory is missing reports it
// a few times a minute, not at every interval. A success ends the doubling.
constexpr std::uint32_t kMostFailuresCounted = 7;

// A write of slot s's file, announced by its pending flag. Under the database lock, and only
// while writing is allowed and the exit write has not taken the slot, the flag is taken and
// the file written. The exit write takes each slot under the same lock, so it waits for a
// write under way and finds the flag of one announced before; none follows it, where it
// would be written while the C library ends its streams. A write that failed is tried
// again by the slot's next due write, by a flush and by the exit write; with retryFailed
// false (a thread's end, which the exit write follows) only a due write is made.
// 1 when written or not due, 0 when the write failed.
int WriteWhileAllowed(ThreadState& s, bool retryFailed) {
  DatabaseLock lock;
  if (!FunctionInfo::WritingAllowed().load(std::memory_order_relaxed) || s.exitTaken) return 1;
  const bool due = s.writePending.exchange(false, std::memory_order_acq_rel);
  if (!due && !(retryFailed && s.writeFailed.load(std::memory_order_relaxed))) return 1;
  const int written = WriteThreadProfileLocked(s.id, nullptr);
  s.writeFailed.store(written == 0, std::memory_order_relaxed);
  return written;
}

// Writes the slot's file from its owner, with the name the OS gives the thread now.
void WriteNow(ThreadState& s, double now) {
  s.writePending.store(true, std::memory_order_release);
  if (s.id == PlatformLayer::ThreadId()) RefreshOsThreadName(s.id);
  s.lastWriteAt = now;
  s.everWritten.store(true, std::memory_order_relaxed);
  const int written = WriteWhileAllowed(s, false);
  s.lastWriteCost = ReadClock() - now;
  if (written != 0) {
    s.failedWrites = 0;
  } else if (s.failedWrites < kMostFailuresCounted) {
    ++s.failedWrites;
  }
}

// Whether a due write of some slot's file is under way. A due write that finds one running
// stays pending instead of queueing for the database lock behind it: in a pool whose
// workers all end tasks, the workers would otherwise take turns at writing.
std::atomic<bool> dueWriteRunning{false};

void OnOutermostEnded(int t, double now) {
  ThreadState* s = ExistingState(t);
  if (s == nullptr) return;
  const double interval = WriteInterval();
  // A thread's first end, and every end with no interval, write at once, as promised.
  if (interval <= 0.0 || !s->everWritten.load(std::memory_order_relaxed)) {
    WriteNow(*s, now);
    return;
  }
  const double wait = std::max(interval * static_cast<double>(1u << s->failedWrites),
                               kWriteCostFactor * s->lastWriteCost);
  if (now - s->lastWriteAt < wait || dueWriteRunning.exchange(true, std::memory_order_acquire)) {
    s->writePending.store(true, std::memory_order_relaxed);
    return;
  }
  WriteNow(*s, now);
  dueWriteRunning.store(false, std::memory_order_release);
}

// Writes the slot's file when a write is pending (or, with retryFailed, when the last one
// failed); 0 when that write failed, else 1.
int WritePending(ThreadState& s, bool retryFailed) {
  if (!s.writePending.load(std::memory_order_acquire) &&
      !(retryFailed && s.writeFailed.load(std::memory_order_relaxed))) {
    return 1;
  }
  return WriteWhileAllowed(s, retryFailed);
}

// A thread that ends inside timers (ExitThread or _endthreadex called from a timed routine,
// a C timer left running at the thread's return): its activations end with it, counted until
// now, in its file now and in the exit write.
void EndedRunning(ThreadState& s) {
  const double now = ReadClock();
  RefreshOsThreadName(s.id);
  DatabaseLock lock;
  s.endedRunning = true;
  s.endedAt = now;
  if (!FunctionInfo::WritingAllowed().load(std::memory_order_relaxed) || s.exitTaken) return;
  s.writePending.store(false, std::memory_order_relaxed);
  const RunningValues running(s.id, now);
  s.writeFailed.store(WriteThreadProfileLocked(s.id, &running) == 0, std::memory_order_relaxed);
}

// A slot whose thread ends, or whose activations were all stopped at once, gets its pending
// write now, with the name the OS gives the thread then.
void OnThreadEnded(int t) {
  ThreadState* s = ExistingState(t);
  if (s == nullptr) return;
  const bool own = s->id == PlatformLayer::ThreadId();
  if (own && s->depth.load(std::memory_order_acquire) > 0) return EndedRunning(*s);
  if (!FunctionInfo::WritingAllowed().load(std::memory_order_relaxed)) return;
  if (own && s->writePending.load(std::memory_order_acquire)) RefreshOsThreadName(s->id);
  WritePending(*s, false);
}

// At exit every slot with a pending write or with activations still running gets its file
// once, the running activations counted as if they stopped as the slot is read. Another
// thread may still be timing: its running activations are read from the records its slot
// owns. Each slot is taken under the database lock, and writing ends under it at last, so
// no file is written after this write.
void WriteAtExit() {
  if (exitWritten.exchange(true)) return;
  ForEachThreadState([](ThreadState& s) {
    DatabaseLock lock;
    if (s.exitTaken) return;  // a slot of the process this one was forked from
    s.exitTaken = true;
    const bool pending = s.writePending.exchange(false, std::memory_order_acq_rel) ||
                         s.writeFailed.load(std::memory_order_relaxed);
    if (!pending && s.depth.load(std::memory_order_acquire) == 0) return;
    // The moment each slot is read, not the exit's first: a busy thread's values are
    // copied as they are then, and its activations started meanwhile have run since.
    const RunningValues running(s.id, s.endedRunning ? s.endedAt : ReadClock());
    WriteThreadProfileLocked(s.id, &running);
  });
  DatabaseLock lock;
  FunctionInfo::WritingAllowed().store(false, std::memory_order_relaxed);
}

// Every slot's pending write; 0 when one of them failed, else 1.
int WriteAllPending() {
  int all = 1;
  ForEachThreadState([&all](ThreadState& s) {
    if (WritePending(s, true) == 0) all = 0;
  });
  return all;
}

void OnWritingEnds(bool exiting) {
  if (exiting) {
    WriteAtExit();
  } else {
    WriteAllPending();
  }
}

// A child just forked measures what it does itself, in files of its own context: the
// calling thread's values start again from zero, its running activations restarting now,
// every slot's user events too, and the slots of the parent's other threads, which have no
// thread here, are never written (their files are the parent's to write; their timer values
// are left as they are, so that a child that execs at once copies no more pages than it must).
void OnForked() {
  dueWriteRunning.store(false, std::memory_order_relaxed);
  const int t = PlatformLayer::ThreadId();
  // The clock is read only when it was before: a child that never times (one that execs
  // another program, say) prints no clock line of its own.
  const bool clockRead = clockMode.load(std::memory_order_acquire) != kClockNotReady;
  const double now = clockRead ? ReadClock() : 0.0;
  DatabaseLock lock;
  ForEachThreadState([t, now, clockRead](ThreadState& s) {
    s.writePending.store(false, std::memory_order_relaxed);
    s.writeFailed.store(false, std::memory_order_relaxed);
    if (s.id != t) {
      s.exitTaken = true;
      return;
    }
    s.everWritten.store(false, std::memory_order_relaxed);
    s.lastWriteAt = 0.0;
    s.lastWriteCost = 0.0;
    s.failedWrites = 0;
    ZeroSlotValues(s);
    RecountRunningActivations(s, clockRead ? &now : nullptr);
    // A renumbering still to be caught up with is covered by this restart.
    s.seenRestart.store(timingEpoch.load(std::memory_order_relaxed) & ~kCallPathsBit,
                        std::memory_order_relaxed);
  });
  // The statistics report reads every slot's events: the parent's are the parent's to report.
  for (UserEvent* event : UserEvent::EventDatabase()) {
    if (event == nullptr) continue;
    ForEachThreadState([event](ThreadState& s) { event->ResetThread(s.id); });
  }
}

}  // namespace

const LifecycleActions lifecycle = {&OnOutermostEnded, &OnThreadEnded, &OnThreadEnded,
                                    &OnWritingEnds, &OnForked};

}  // namespace detail

int FlushProfileFiles() {
  if (!FunctionInfo::WritingAllowed().load(std::memory_order_relaxed)) return 1;
  return detail::WriteAllPending();
}

}  // namespace kov
