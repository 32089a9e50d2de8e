// The one contract for every operating-system service KOV uses.
//
// Exactly one backend implements it: posix/kernel.cpp on Linux, win32/kernel.cpp on
// 32-bit Windows, each with stdio_file.cpp for the file calls, which the C run-time serves
// alike on both. Tests link a fake in its place (tests/support/fake_kernel.cpp), so the
// production hot path carries no test hooks.
//
// Contracts, including what each call answers on failure:
//   TlsAlloc            a fresh thread-local key; never fails visibly (a failed key makes
//                       TlsGetValue answer null and TlsSetValue answer false).
//   TlsGetValue         the calling thread's value for the key; null when never set.
//   TlsSetValue         sets the calling thread's value; false on failure.
//   MutexCreate         an unnamed, process-local, not-owned mutex; null on failure.
//   MutexWait           waits without a time limit; 0 when the caller now owns the mutex,
//                       anything else on failure (a null mutex always fails).
//   MutexRelease        releases a mutex the caller owns; harmless otherwise. In a child just
//                       forked, the forking thread owns what it held across the fork.
//   ForkHandlers        arranges for prepare() to run in the forking thread before a fork,
//                       and parent() or child() after it in each process; false where the OS
//                       has no fork (or refuses), and nothing is arranged.
//   CounterFrequency    false when there is no high-resolution counter; else its ticks per
//                       second (which may be 0 on a broken machine).
//   CounterRead         false when the query fails; else the current tick count.
//   CounterIsCpuTsc     true when CounterRead answers the x86 time-stamp counter, which the
//                       timing path may then read itself; false otherwise.
//   TimeOfDay           whole seconds since 1970-01-01 00:00:00 UTC and the milliseconds
//                       within that second (0 to 999).
//   FileCreate          creates a file, or empties an existing one, for buffered text output
//                       (the C library's mode "w+"); 0 on success with *file set, else an
//                       errno value describing the failure and *file null.
//   FileClose           flushes and closes a file from FileCreate, releasing it in every case;
//                       0 when everything written to it reached the file (no write failed,
//                       nor the flush, nor the close), else an errno value describing the loss.
//   RenameReplace       renames a file, replacing an existing target; 0 on success, else an
//                       errno value describing the failure.
//   ProcessId           the id of the calling process, unique among running processes.
//   HeapInUseKB         the heap in use in KB where the C library reports it cheaply, else 0.0.
//   ThreadStart         starts a thread running fn(arg) with the default stack size; a null
//                       handle on failure.
//   ThreadWait          waits until the thread has ended, then releases the handle; valid
//                       however long ago the thread ended; a null handle returns at once.
//   SleepMilliseconds   suspends the calling thread.
//   ThreadEndNotify     arranges for atEnd(value) to run on the calling thread as it ends
//                       (value not null; a later call replaces the value); false when the
//                       OS refuses.
//   ThreadName          the name the OS gives the calling thread, when the program set one
//                       (at most size - 1 bytes, NUL-terminated); false when it has none.
//   SaveErrors          the calling thread's error numbers a program reads after its own
//                       calls: errno and, on Windows, the last-error value.
//   RestoreErrors       sets them back to what SaveErrors answered.
#ifndef KOV_SRC_PLATFORM_KERNEL_H_
#define KOV_SRC_PLATFORM_KERNEL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kov {
namespace kernel {

using TlsKey = std::uint32_t;
using Mutex = void*;
using Thread = void*;
using ThreadRoutine = void (*)(void* argument);

TlsKey TlsAlloc();
void* TlsGetValue(TlsKey key);
bool TlsSetValue(TlsKey key, void* value);

Mutex MutexCreate();
int MutexWait(Mutex mutex);
void MutexRelease(Mutex mutex);
bool ForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

bool CounterFrequency(std::int64_t* ticksPerSecond);
bool CounterRead(std::int64_t* ticks);
bool CounterIsCpuTsc();
void TimeOfDay(std::int32_t* seconds, std::uint16_t* milliseconds);

int FileCreate(const char* path, std::FILE** file);
int FileClose(std::FILE* file);
int RenameReplace(const char* from, const char* to);
std::uint32_t ProcessId();
double HeapInUseKB();

Thread ThreadStart(ThreadRoutine routine, void* argument);
void ThreadWait(Thread thread);
void SleepMilliseconds(unsigned milliseconds);
bool ThreadEndNotify(void (*atEnd)(void* value), void* value);
bool ThreadName(char* name, std::size_t size);

struct ErrorNumbers {
  int error = 0;
  std::uint32_t system = 0;
};
ErrorNumbers SaveErrors();
void RestoreErrors(const ErrorNumbers& saved);

// Keeps the calling thread's error numbers across work the program did not ask for (a file
// written as its outermost timer stops, a diagnostic line, a thread's first registration), so
// that a program reading errno after its own failed call reads its own.
class KeptErrors {
 public:
  KeptErrors() : saved_(SaveErrors()) {}
  ~KeptErrors() { RestoreErrors(saved_); }
  KeptErrors(const KeptErrors&) = delete;
  KeptErrors& operator=(const KeptErrors&) = delete;

 private:
  ErrorNumbers saved_;
};

}  // namespace kernel
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_KERNEL_H_
