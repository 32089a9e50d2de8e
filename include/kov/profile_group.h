// Profile groups and the size of the per-thread tables.
#ifndef KOV_PROFILE_GROUP_H_
#define KOV_PROFILE_GROUP_H_

#include <cstdint>

namespace kov {

/// An unsigned 32-bit set of group bits; group number n (0 to 31) is the bit 2^(31 - n).
using ProfileGroup = std::uint32_t;

#ifndef KOV_MAX_THREADS
#define KOV_MAX_THREADS 1024
#endif

/// Number of thread ids: ids run from 0 to MaxThreads - 1. Set with the CMake option
/// KOV_MAX_THREADS; a thread's storage is made only when the thread first uses KOV.
constexpr int MaxThreads = KOV_MAX_THREADS;
static_assert(MaxThreads >= 2, "KOV_MAX_THREADS must leave room for the main thread and one more");

/// The thread id of a thread that could not get one (the table was full): every per-thread
/// operation treats it as "no slot" and changes nothing.
constexpr int NoSlot = -1;

/// The predefined groups in use by the library, its demo and its C interface.
constexpr ProfileGroup KOV_USER = 0x80000000u;
constexpr ProfileGroup KOV_USER1 = 0x40000000u;
constexpr ProfileGroup KOV_USER2 = 0x20000000u;
constexpr ProfileGroup KOV_IO = 0x00000010u;
constexpr ProfileGroup KOV_MESSAGE = 0x00000001u;
constexpr ProfileGroup KOV_DEFAULT = 0xffffffffu;

}  // namespace kov

#endif  // KOV_PROFILE_GROUP_H_
