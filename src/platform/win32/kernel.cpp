// The real kernel32 and C run-time calls behind kernel.h on 32-bit Windows.
#include "platform/kernel.h"

#include <process.h>
#include <sys/timeb.h>
#include <windows.h>

#include <cerrno>
#include <new>

namespace kov {
namespace kernel {
namespace {

// Heap-allocated because ThreadStart can return before the new thread has read it; once the thread
// exists, RunThread owns the block.
struct ThreadStartBlock {
  ThreadRoutine routine;
  void* argument;
};

unsigned __stdcall RunThread(void* raw) {
  // Copied and freed before the routine runs, so a routine that ends the thread without returning
  // leaks no block.
  ThreadStartBlock block = *static_cast<ThreadStartBlock*>(raw);
  delete static_cast<ThreadStartBlock*>(raw);
  block.routine(block.argument);
  return 0;
}

// A code not listed becomes EIO, so a failure never comes out as 0, which RenameReplace uses for
// success.
int ErrnoFromLastError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

}  // namespace

TlsKey TlsAlloc() { return static_cast<TlsKey>(::TlsAlloc()); }

void* TlsGetValue(TlsKey key) { return ::TlsGetValue(static_cast<DWORD>(key)); }

bool TlsSetValue(TlsKey key, void* value) {
  return ::TlsSetValue(static_cast<DWORD>(key), value) != 0;
}

// Nobody owns it at first, and without a name it stays private to this process. The owning thread
// may take it again, with one release due for each take.
Mutex MutexCreate() { return ::CreateMutexA(nullptr, FALSE, nullptr); }

// Only 0 (WAIT_OBJECT_0) means the caller holds the mutex. An abandoned one answers 128, and a
// null or failed wait answers -1; neither may be followed by a release.
int MutexWait(Mutex mutex) {
  if (mutex == nullptr) return static_cast<int>(WAIT_FAILED);
  const DWORD result = ::WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE);
  // An abandoned mutex is owned by the caller now, but counts as a failed wait: give it
  // back so that the next taker is not blocked for good.
  if (result == WAIT_ABANDONED) ::ReleaseMutex(static_cast<HANDLE>(mutex));
  return static_cast<int>(result);
}

void MutexRelease(Mutex mutex) {
  if (mutex != nullptr) ::ReleaseMutex(static_cast<HANDLE>(mutex));
}

// Windows has no fork: a new process never inherits a held lock.
bool ForkHandlers(void (*)(), void (*)(), void (*)()) { return false; }

bool CounterFrequency(std::int64_t* ticksPerSecond) {
  LARGE_INTEGER frequency;
  frequency.QuadPart = 0;
  const BOOL exists = ::QueryPerformanceFrequency(&frequency);
  *ticksPerSecond = frequency.QuadPart;
  return exists != 0;
}

bool CounterIsCpuTsc() { return false; }

// A failed read leaves *ticks untouched.
bool CounterRead(std::int64_t* ticks) {
  LARGE_INTEGER count;
  if (::QueryPerformanceCounter(&count) == 0) return false;
  *ticks = count.QuadPart;
  return true;
}

void TimeOfDay(std::int32_t* seconds, std::uint16_t* milliseconds) {
  struct _timeb timebuffer;
  _ftime(&timebuffer);
  *seconds = static_cast<std::int32_t>(timebuffer.time);
  *milliseconds = static_cast<std::uint16_t>(timebuffer.millitm);
}

// Without the replace flag an existing target would make the move fail. Copying is not allowed
// either, so a target on another volume fails and comes back as EIO.
int RenameReplace(const char* from, const char* to) {
  if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return 0;
  return ErrnoFromLastError(::GetLastError());
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

// Two separate per-thread values, kept together because a successful call can disturb them:
// TlsGetValue resets the last error even when it succeeds.
ErrorNumbers SaveErrors() { return ErrorNumbers{errno, ::GetLastError()}; }
void RestoreErrors(const ErrorNumbers& saved) {
  errno = saved.error;
  ::SetLastError(saved.system);
}

double HeapInUseKB() { return 0.0; }

Thread ThreadStart(ThreadRoutine routine, void* argument) {
  auto* block = new (std::nothrow) ThreadStartBlock{routine, argument};
  if (block == nullptr) return nullptr;
  // Unlike _beginthread, this leaves the handle open after the thread ends, so ThreadWait can wait
  // on it.
  const uintptr_t handle = ::_beginthreadex(nullptr, 0, RunThread, block, 0, nullptr);
  if (handle == 0) {
    // No thread started, so RunThread will never free the block.
    delete block;
    return nullptr;
  }
  return reinterpret_cast<Thread>(handle);
}

// Closes the handle as well, so a thread may be waited for only once.
void ThreadWait(Thread thread) {
  if (thread == nullptr) return;
  ::WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
  ::CloseHandle(static_cast<HANDLE>(thread));
}

bool ThreadName(char* /*name*/, std::size_t /*size*/) { return false; }

void SleepMilliseconds(unsigned milliseconds) { ::Sleep(milliseconds); }

}  // namespace kernel
}  // namespace kov
