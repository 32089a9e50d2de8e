// The end of a thread, told by a thread-specific key's destructor. Kept apart from the rest
// of the backend so that the tests' fake backend uses the same mechanism.
#include <pthread.h>

#include <atomic>

#include "platform/kernel.h"

namespace kov {
namespace kernel {

namespace {

// One key for the process, made by the first call (the thread registry's, the one caller).
pthread_key_t key;
enum KeyState { kNotMade, kMade, kDeleted };
std::atomic<int> keyState{kNotMade};

// The key goes when this code does (a library unloaded, or the process ending): a thread
// that ends later must not be sent to a destructor that is no longer there.
struct KeyRelease {
  ~KeyRelease() {
    if (keyState.exchange(kDeleted, std::memory_order_acq_rel) == kMade) pthread_key_delete(key);
  }
} keyRelease;

}  // namespace

bool ThreadEndNotify(void (*atEnd)(void* value), void* value) {
  // A key's destructor runs with the thread's value as the thread ends.
  static const bool made = [atEnd] {
    if (pthread_key_create(&key, atEnd) != 0) return false;
    int expected = kNotMade;
    return keyState.compare_exchange_strong(expected, kMade, std::memory_order_acq_rel);
  }();
  return made && keyState.load(std::memory_order_acquire) == kMade && value != nullptr &&
         pthread_setspecific(key, value) == 0;
}

}  // namespace kernel
}  // namespace kov
