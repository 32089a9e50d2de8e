// The end of a thread, told by a thread-specific key's destructor. Kept apart from the rest
// of the backend so that the tests' fake backend uses the same mechanism.
#include <pthread.h>

#include "platform/kernel.h"

namespace kov {
namespace kernel {

bool ThreadEndNotify(void (*atEnd)(void* value), void* value) {
  // A key's destructor runs with the thread's value as the thread ends. One key for the
  // process, made by the first call (the thread registry's, the one caller).
  static pthread_key_t key;
  static const bool made = pthread_key_create(&key, atEnd) == 0;
  return made && value != nullptr && pthread_setspecific(key, value) == 0;
}

}  // namespace kernel
}  // namespace kov
