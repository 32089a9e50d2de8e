// Tests the function registry: FunctionInfo construction, FunctionDatabase and WritingAllowed.
#include "kov/function_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_state.h"
#include "fake_kernel.h"
#include "kov/platform_layer.h"
#include "kov/profile_output.h"
#include "kov/profiler.h"
#include "test_support.h"

namespace {

using kov::FunctionInfo;
using kov::MaxThreads;
using kov::PlatformLayer;
using kov::Profiler;

// All 32 bits are set, so a timer in this group shares a bit with whatever nonzero mask is in
// force.
constexpr kov::ProfileGroup kAllGroups = 0xffffffffu;

// A copy of FunctionDatabase, taken under the database lock.
std::vector<FunctionInfo*> DatabaseCopy() {
  // The vector is copied but the timers are not: entries are the same pointers, so tests compare
  // them by address, and an entry in an older copy dangles once its timer is deleted. The caller
  // must not already hold the database lock.
  PlatformLayer::LockDatabase();
  std::vector<FunctionInfo*> copy = FunctionInfo::FunctionDatabase();
  PlatformLayer::UnlockDatabase();
  return copy;
}

// The count is read in a locked section of its own, separate from DatabaseCopy, so the two figures
// agree only while no other thread registers a timer in between.
std::int32_t Registrations() {
  PlatformLayer::LockDatabase();
  const std::int32_t count = FunctionInfo::RegistrationCount();
  PlatformLayer::UnlockDatabase();
  return count;
}

TEST(FunctionRegistry, EveryConstructionAppendsInOrderEvenWithTheSameName) {
  // The database is shared by the whole process, so the checks count from its present size. With 5
  // entries before, the new timers must sit at 5, 6 and 7 and the size must be 8.
  const std::size_t before = DatabaseCopy().size();
  const std::int32_t registrationsBefore = Registrations();
  // Heap timers that stay alive: destroying one would end profile writing for the process.
  auto* a = new FunctionInfo("A", " ", kAllGroups, "G", false, 0);
  auto* b = new FunctionInfo("B", " ", kAllGroups, "G", false, 0);
  // Repeats the name, type and group of the first timer: it must get an entry of its own instead
  // of being merged with it.
  auto* again = new FunctionInfo("A", " ", kAllGroups, "G", false, 0);
  const std::vector<FunctionInfo*> after = DatabaseCopy();
  // Fatal on failure, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(after.size(), before + 3);
  EXPECT_EQ(after[before], a);
  EXPECT_EQ(after[before + 1], b);
  EXPECT_EQ(after[before + 2], again);
  EXPECT_EQ(Registrations(), registrationsBefore + 3);
  EXPECT_TRUE(FunctionInfo::WritingAllowed().load());
}

TEST(FunctionRegistry, RegistrationGoesOnWhenTheLockCannotBeTaken) {
  const std::size_t before = DatabaseCopy().size();
  const std::int32_t registrationsBefore = Registrations();
  // Armed only after both baseline reads, which take the database lock themselves, so that the
  // failed wait falls on the constructor.
  fake::FailMutexWaits(1);
  kovtest::StartCapturingStdout();
  auto* timer = new FunctionInfo("Unlocked", " ", kAllGroups, "G", false, 0);
  EXPECT_EQ(kovtest::StopCapturingStdout(), "The mutex was abandoned\n");
  // Taking the lock works again here: one failed wait affects that one registration, which still
  // has to add both its entry and its count.
  const std::vector<FunctionInfo*> after = DatabaseCopy();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), timer);
  EXPECT_EQ(Registrations(), registrationsBefore + 1);
}

TEST(FunctionRegistry, InitialiseZeroesEverySlotOfDirtyStorage) {
  // Storage full of garbage, as a heap block handed out again would be.
  alignas(FunctionInfo) static unsigned char storage[sizeof(FunctionInfo)];
  // Static storage starts out zeroed, which would hide a slot the constructor forgot. The nonzero
  // pattern makes such a slot show up in the loop below.
  std::memset(storage, 0xA5, sizeof storage);
  // The timer is never destroyed, and its storage is static because the database keeps pointing at
  // it after the test returns. The thread id is 7, yet every slot has to be cleared, not just that
  // one.
  auto* timer = new (storage) FunctionInfo("Fresh", " ", kAllGroups, "G", true, 7);
  for (int t = 0; t < MaxThreads; ++t) {
    SCOPED_TRACE("slot " + std::to_string(t));
    EXPECT_EQ(timer->callCount(t), 0);
    EXPECT_EQ(timer->childCallCount(t), 0);
    EXPECT_EQ(timer->exclusiveTime(t), 0.0);
    EXPECT_EQ(timer->inclusiveTime(t), 0.0);
    EXPECT_FALSE(timer->onStack(t));
  }
  EXPECT_EQ(DatabaseCopy().back(), timer);
}

TEST(FunctionRegistry, GroupLabelIsStoredUnchangedAndTheMaskIsLeftAlone) {
  // The mask lacks the timer's bit 0x40000000, so a constructor that merged its group in would
  // leave 0x52345678 and fail the check below.
  PlatformLayer::GroupMask().store(0x12345678u);
  auto* timer = new FunctionInfo("Labelled", " ", 0x40000000u, "KOV_USER1", false, 0);
  EXPECT_STREQ(timer->groupLabel(), "KOV_USER1");
  EXPECT_EQ(timer->group(), 0x40000000u);
  EXPECT_EQ(PlatformLayer::GroupMask().load(), 0x12345678u);
  // The label is never looked up as a group name.
  EXPECT_EQ(PlatformLayer::GroupMap().count("KOV_USER1"), 0u);
  EXPECT_EQ(PlatformLayer::LastGroupBit(), 1u);
}

// The four constructor variants differ only in how name and type are passed.
enum class Variant { kTextText, kTextString, kStringText, kStringString };

// Texts are held as plain C strings; Build turns them into std::string where the variant asks for
// it.
struct TextCase {
  Variant variant;
  const char* name;
  const char* type;
};

// The result is a heap timer that the test leaves alive, since deleting it would switch off
// profile writing.
FunctionInfo* Build(const TextCase& c, kov::ProfileGroup group, const char* label) {
  switch (c.variant) {
    case Variant::kTextText:
      return new FunctionInfo(c.name, c.type, group, label, false, 0);
    case Variant::kTextString:
      // The temporary string is gone by the time the test reads the type back, so the timer needs
      // its own copy of the text. The same goes for the name in the two variants below.
      return new FunctionInfo(c.name, std::string(c.type), group, label, false, 0);
    case Variant::kStringText:
      return new FunctionInfo(std::string(c.name), c.type, group, label, false, 0);
    case Variant::kStringString:
      return new FunctionInfo(std::string(c.name), std::string(c.type), group, label, false, 0);
  }
  // Reached only with a value outside the enumerators, as each of the four cases returns.
  return nullptr;
}

class ConstructorVariants : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConstructorVariants, StoreTheTextsAsGivenAndRegister) {
  const TextCase& c = GetParam();
  const std::size_t before = DatabaseCopy().size();
  FunctionInfo* timer = Build(c, 0x00400000u, "KOV_USER9");
  // Wrapping the result in std::string makes the comparison one of text, not of pointers.
  EXPECT_EQ(std::string(timer->timerName()), c.name);
  EXPECT_EQ(std::string(timer->timerType()), c.type);
  EXPECT_STREQ(timer->groupLabel(), "KOV_USER9");
  EXPECT_EQ(timer->group(), 0x00400000u);
  const std::vector<FunctionInfo*> after = DatabaseCopy();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), timer);
}

// Spaces, quotes and empty texts are included because they must come back exactly: no trimming, no
// escaping, and no default put in for an empty name or type.
INSTANTIATE_TEST_SUITE_P(FunctionRegistry, ConstructorVariants,
                         ::testing::Values(TextCase{Variant::kTextText, "int foo(int, int)", " "},
                                           TextCase{Variant::kTextString, "ThreadProc",
                                                    "void (void*)"},
                                           TextCase{Variant::kStringText, "empty type", ""},
                                           TextCase{Variant::kStringString, "say \"hi\"", " "},
                                           TextCase{Variant::kTextText, "", ""},
                                           TextCase{Variant::kStringString, "two words", "  "}));

TEST(FunctionRegistry, DestructionLeavesANullEntryAndEndsProfileWriting) {
  kovtest::TempDir dir;
  // A profile would be written to this directory, which is where the last check looks. Being
  // declared after dir, the setting is destroyed before it.
  kovtest::ScopedEnv profileDir("PROFILEDIR", dir.path().c_str());
  kovtest::StartCapturingStdout();
  PlatformLayer::CurrentTime(0);  // the clock's announcement line
  kovtest::StopCapturingStdout();
  auto* kept = new FunctionInfo("Kept", " ", kAllGroups, "G", false, 0);
  auto* doomed = new FunctionInfo("Doomed", " ", kAllGroups, "G", false, 0);
  // Taken with both timers registered, so an equal size after the delete means the entry stayed in
  // place and was not erased.
  const std::vector<FunctionInfo*> before = DatabaseCopy();
  ASSERT_TRUE(FunctionInfo::WritingAllowed().load());
  delete doomed;
  const std::vector<FunctionInfo*> after = DatabaseCopy();
  ASSERT_EQ(after.size(), before.size());
  // Kept and Doomed were the last two registered. Only the second entry may turn null; the first
  // must keep its position.
  EXPECT_EQ(after[after.size() - 2], kept);
  EXPECT_EQ(after.back(), nullptr);
  EXPECT_FALSE(FunctionInfo::WritingAllowed().load());
  { Profiler outermost(kept, kAllGroups, false, 0); }
  EXPECT_EQ(kept->callCount(0), 1);  // still timed, just not written
  // Ending an outermost timer writes this file while writing is allowed, as the test of the later
  // directory relies on, so its absence shows the flag was obeyed.
  EXPECT_FALSE(kovtest::FileExists(dir.File("profile.-1.0.0")));
}

// The first timer past the values table says so, once: it and every later timer keep their
// place in the list but measure nothing, while the timers before them measure as ever.
TEST(FunctionRegistry, TimersPastTheTableSayItOnceAndMeasureNothing) {
  constexpr std::size_t kCapacity = kov::detail::TimerTable::kCapacity;
  FunctionInfo* last = nullptr;
  // Starts from the current size, so it fills the table however many timers exist already. It has
  // to run at least once, because last is dereferenced below.
  for (std::size_t n = DatabaseCopy().size(); n < kCapacity; ++n) {
    last = new FunctionInfo("filler", " ", kAllGroups, "G", false, 0);
  }
  ASSERT_EQ(DatabaseCopy().size(), kCapacity);
  kovtest::StartCapturingStdout();
  // Read once inside a discarded capture, so that the announcement does not end up in the output
  // compared below.
  PlatformLayer::CurrentTime(0);  // the clock's announcement line
  kovtest::StopCapturingStdout();
  kovtest::StartCapturingStdout();
  auto* first = new FunctionInfo("first past the table", " ", kAllGroups, "G", false, 0);
  auto* second = new FunctionInfo("second past the table", " ", kAllGroups, "G", false, 0);
  // Each pair starts and stops within its own iteration, so the three timers run one after another
  // and are not nested.
  for (FunctionInfo* timer : {last, first, second}) Profiler pair(timer, kAllGroups, false, 0);
  const std::string output = kovtest::StopCapturingStdout();
  // Comparing the whole output proves that the second timer adds no message and that running
  // unmeasured timers prints nothing.
  EXPECT_EQ(output, "Timer table full: at most " + std::to_string(kCapacity) +
                        " timers are measured; \"first past the table\" and every later timer "
                        "are not\n");
  EXPECT_EQ(last->callCount(0), 1);
  EXPECT_EQ(first->callCount(0), 0);
  EXPECT_EQ(second->callCount(0), 0);
}

// A program with more timers than a slot's first directory covers (a large code base under
// kov-auto): the later ones are timed, read and reset like the first.
TEST(FunctionRegistry, TimersPastTheFirstDirectoryAreTimedReadAndReset) {
  constexpr std::uint32_t kFirstDirectory = 65536;
  kovtest::TempDir dir;
  kovtest::ScopedEnv profileDir("PROFILEDIR", dir.path().c_str());
  FunctionInfo* near = new FunctionInfo("near", " ", kAllGroups, "G", false, 0);
  // Stops at 65837 entries or more, which puts the next timer beyond the bound of 65792 asserted
  // below.
  while (DatabaseCopy().size() <= kFirstDirectory + 300) {
    new FunctionInfo("filler", " ", kAllGroups, "G", false, 0);
  }
  FunctionInfo* far = new FunctionInfo("far", " ", kAllGroups, "G", false, 0);
  ASSERT_GT(far->index(), kFirstDirectory + 256);  // in a chunk of the later directory
  kovtest::StartCapturingStdout();
  PlatformLayer::CurrentTime(0);  // the clock's announcement line
  kovtest::StopCapturingStdout();
  // Different counts, one and two, would reveal values mixed up between the two directories.
  for (FunctionInfo* timer : {near, far, far}) Profiler pair(timer, kAllGroups, false, 0);
  EXPECT_EQ(near->callCount(0), 1);
  EXPECT_EQ(far->callCount(0), 2);
  kov::ResetThreadValues(0);
  EXPECT_EQ(near->callCount(0), 0);
  EXPECT_EQ(far->callCount(0), 0);
  { Profiler again(far, kAllGroups, false, 0); }
  EXPECT_EQ(far->callCount(0), 1);
  // Written when the outermost timer above ended. The line must show one call, not three: the two
  // made before the reset are gone.
  const std::string profile = kovtest::ReadFile(dir.File("profile.-1.0.0"));
  EXPECT_NE(profile.find(kovtest::TimerLine("far", " ", 1, 0, 0, 0, "G")), std::string::npos);
}

// The routine whose static timer many threads reach for the first time together.
FunctionInfo* SharedRoutineTimer() {
  // The language lets one thread run this constructor while the others wait for it, and all then
  // see the same object.
  static FunctionInfo timer("SharedRoutine", " ", kAllGroups, "G", false,
                            PlatformLayer::ThreadId());
  return &timer;
}

TEST(FunctionRegistry, AStaticTimerEnteredByManyThreadsIsBuiltOnce) {
  constexpr int kThreads = 8;
  const std::size_t before = DatabaseCopy().size();
  const std::int32_t registrationsBefore = Registrations();
  std::vector<FunctionInfo*> seen(kThreads, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // Holding the database lock keeps the first constructor inside its registration while
  // the other threads arrive at the static.
  PlatformLayer::LockDatabase();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, &ready, i] {
      // Counted before the call, since a thread blocked at the static could not report itself.
      ++ready;
      seen[i] = SharedRoutineTimer();
    });
  }
  while (ready.load() != kThreads) std::this_thread::yield();
  // The counter only says that the threads are about to make the call; the pause gives them time
  // to reach the static. A shorter one would make the race milder, not change the expected result.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Must come before the joins: the constructing thread waits for this lock and the others wait
  // for that thread.
  PlatformLayer::UnlockDatabase();
  for (auto& thread : threads) thread.join();
  for (FunctionInfo* timer : seen) EXPECT_EQ(timer, seen[0]);
  const std::vector<FunctionInfo*> after = DatabaseCopy();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), seen[0]);
  EXPECT_STREQ(after.back()->timerName(), "SharedRoutine");
  // One registration for eight callers; a constructor run per thread would have added eight.
  EXPECT_EQ(Registrations(), registrationsBefore + 1);
}

}  // namespace
