// Profile groups and the size of the per-thread tables.
#ifndef KOV_PROFILE_GROUP_H_
#define KOV_PROFILE_GROUP_H_

#include <cstdint>

namespace kov {

/// An unsigned 32-bit set of group bits; group number n (0 to 31) is the bit 2^(31 - n).
using ProfileGroup = std::uint32_t;

/// Number of thread slots of every per-thread table: thread ids run from 0 to 127.
constexpr int MaxThreads = 128;

/// The predefined groups in use by the library, its demo and its C interface.
constexpr ProfileGroup KOV_USER = 0x80000000u;
constexpr ProfileGroup KOV_USER1 = 0x40000000u;
constexpr ProfileGroup KOV_USER2 = 0x20000000u;
constexpr ProfileGroup KOV_IO = 0x00000010u;
constexpr ProfileGroup KOV_MESSAGE = 0x00000001u;
constexpr ProfileGroup KOV_DEFAULT = 0xffffffffu;

}  // namespace kov

#endif  // KOV_PROFILE_GROUP_H_
