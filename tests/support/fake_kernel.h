// Knobs of the fake OS backend that tests link in place of the real one: chosen counter
// values and frequencies, and failures on demand.
#ifndef KOV_TESTS_SUPPORT_FAKE_KERNEL_H_
#define KOV_TESTS_SUPPORT_FAKE_KERNEL_H_

#include <cstdint>

namespace fake {

// The counter's frequency as the frequency query reports it (1,000,000 by default, so one
// tick is one microsecond); exists false means the machine has no counter.
void SetFrequency(std::int64_t ticksPerSecond, bool exists = true);
// The counter's current value, and how much it advances after every read.
void SetTicks(std::int64_t ticks);
void AdvanceTicks(std::int64_t ticks);
std::int64_t Ticks();
void SetAutoAdvance(std::int64_t ticksPerRead);
// The next n counter queries fail.
void FailCounterReads(int n);
// The time of day the fallback clock reads.
void SetTimeOfDay(std::int32_t seconds, std::uint16_t milliseconds);
// The next n mutex waits fail (the mutex is not taken).
void FailMutexWaits(int n);
// While set, every thread-local store fails.
void FailTlsSet(bool fail);
// How many files the library has created so far (each written file is created once).
int FilesCreated();
// The name the OS gives the calling thread, as a program that names its threads sets it.
void SetOsThreadName(const char* name);
// The next n renames fail with EACCES.
void FailRenames(int n);
// The next n closes of created files close them but answer error, as when the last of
// what was written did not fit on a full disk (ENOSPC).
void FailFileCloses(int n, int error);
// Runs action once, inside the next creation of a file, before the file is made: what
// another thread does while the library is writing (and holds what it holds to write).
void OnNextFileCreate(void (*action)());
// The id the fake reports for this process (the real one is not portable to ask for).
constexpr std::uint32_t kProcessId = 4242;
// The heap figure the memory samples read.
void SetHeapInUseKB(double kilobytes);

}  // namespace fake

#endif  // KOV_TESTS_SUPPORT_FAKE_KERNEL_H_
