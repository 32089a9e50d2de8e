/* Tests kov/prof.h as strict C99 and C90: each entry point is taken with its exact type (a
 * changed declaration no longer compiles here; the targets build with -Werror). */
#include "prof_header_test.h"

#include <stddef.h>

#define KOV_TYPED(name, result, params) static result(*const typed_##name) params = name;
KOV_PROF_ENTRIES(KOV_TYPED)

#define KOV_ROW(name, result, params) {#name, (KovAnyEntry)typed_##name},
static const struct {
  const char* name;
  KovAnyEntry entry;
} kEntries[] = {KOV_PROF_ENTRIES(KOV_ROW)};

KovAnyEntry kov_c_entry(int index, const char** name) {
  if (index < 0 || (size_t)index >= sizeof kEntries / sizeof kEntries[0]) {
    *name = NULL;
    return NULL;
  }
  *name = kEntries[index].name;
  return kEntries[index].entry;
}

int kov_c_group_size(void) { return (int)sizeof(KovGroup); }
