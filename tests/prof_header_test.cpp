// Tests kov/prof.h as C++: the same entry points, with C linkage, as the C translation unit.
#include "prof_header_test.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "kov/profile_group.h"

namespace {

// The parameter list keeps its own parentheses, so the prof_dump row becomes a comparison with
// int(*)(void). is_same allows no conversion: a changed const, result or parameter fails the
// build, with the entry's name as the message.
#define KOV_CHECK_TYPE(name, result, params) \
  static_assert(std::is_same<decltype(&name), result(*) params>::value, #name);
KOV_PROF_ENTRIES(KOV_CHECK_TYPE)

#define KOV_ROW(name, result, params) {#name, reinterpret_cast<KovAnyEntry>(&name)},
const struct {
  const char* name;
  KovAnyEntry entry;
} kEntries[] = {KOV_PROF_ENTRIES(KOV_ROW)};

static_assert(sizeof(KovGroup) == 4, "groups are 32 bits");

// The C names of the predefined groups are the C++ ones.
static_assert(KOV_GROUP_USER == kov::KOV_USER, "KOV_GROUP_USER");
static_assert(KOV_GROUP_USER1 == kov::KOV_USER1, "KOV_GROUP_USER1");
static_assert(KOV_GROUP_USER2 == kov::KOV_USER2, "KOV_GROUP_USER2");
static_assert(KOV_GROUP_IO == kov::KOV_IO, "KOV_GROUP_IO");
static_assert(KOV_GROUP_MESSAGE == kov::KOV_MESSAGE, "KOV_GROUP_MESSAGE");
static_assert(KOV_GROUP_DEFAULT == kov::KOV_DEFAULT, "KOV_GROUP_DEFAULT");

}  // namespace

int main() {
  int failures = 0;
  const int n = static_cast<int>(sizeof kEntries / sizeof kEntries[0]);
  const char* name = nullptr;
  int i = 0;
  // Only a null name together with a null entry ends the loop, so a named row with a null pointer
  // is still compared.
  for (; kov_c_entry(i, &name) != nullptr || name != nullptr; ++i) {
    // The bound is tested first, which keeps kEntries[i] from being read past its end when the C
    // table is longer.
    if (i >= n || std::strcmp(name, kEntries[i].name) != 0 ||
        kov_c_entry(i, &name) != kEntries[i].entry) {
      std::fprintf(stderr, "entry %d (%s): C and C++ see different functions\n", i, name);
      ++failures;
    }
  }
  // Here i is the number of C rows. A shorter C table ends the loop without a mismatch, so only
  // this test catches it.
  if (i != n) {
    std::fprintf(stderr, "C lists %d entries, C++ %d\n", i, n);
    ++failures;
  }
  // The static_assert above covers the C++ size alone; the C size is known only through this call.
  if (kov_c_group_size() != static_cast<int>(sizeof(KovGroup))) {
    std::fprintf(stderr, "KovGroup is %d bytes in C\n", kov_c_group_size());
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
