// Scoped use of the database lock, and the process-wide lists it guards.
#ifndef KOV_SRC_PLATFORM_DATABASE_LOCK_H_
#define KOV_SRC_PLATFORM_DATABASE_LOCK_H_

#include <algorithm>
#include <vector>

#include "kov/platform_layer.h"

namespace kov {
namespace detail {

// Takes the database lock for a scope. A failed wait is reported by LockDatabase and the
// work goes on, as every taker of the lock does; the release happens on every path.
class DatabaseLock {
 public:
  DatabaseLock() { PlatformLayer::LockDatabase(); }
  ~DatabaseLock() { PlatformLayer::UnlockDatabase(); }
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
};

// The lists hold non-owning pointers in creation order. An object that is destroyed while
// listed leaves a null entry behind, so the others keep their places and no walker ever
// reaches the destroyed object.
// The entry is looked for at its place first (objects that keep their index), then from
// the back, where static objects, destroyed in reverse order of construction, are found at
// once.
template <typename T>
void RetireEntry(std::vector<T*>& list, const T* object, std::size_t place = 0) {
  DatabaseLock lock;
  if (place < list.size() && list[place] == object) {
    list[place] = nullptr;
    return;
  }
  auto found = std::find(list.rbegin(), list.rend(), object);
  if (found != list.rend()) *found = nullptr;
}

template <typename T>
int LiveEntries(const std::vector<T*>& list) {
  return static_cast<int>(list.size() -
                          static_cast<std::size_t>(std::count(list.begin(), list.end(), nullptr)));
}

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_DATABASE_LOCK_H_
