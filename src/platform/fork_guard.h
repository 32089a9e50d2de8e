// Locks of the layers above the platform that a child forked from the process must not
// inherit held by a thread that does not exist in it.
#ifndef KOV_SRC_PLATFORM_FORK_GUARD_H_
#define KOV_SRC_PLATFORM_FORK_GUARD_H_

namespace kov {
namespace detail {

// Before a fork, the forking thread calls take() of every guarded lock, in the order they
// were guarded, then takes the database lock and the thread-id lock; after the fork, in
// either process, it gives them back in the reverse order (give() for the guarded locks).
// A layer guards its lock as it makes it; a layer whose lock is held while another's is
// taken guards its own first, so the order is the order the layers nest them. Where the OS
// has no fork this only remembers the lock.
// Requires: take and give are plain functions that never fail; give may run in the child,
// where the forking thread is the only thread.
void GuardAcrossFork(void (*take)(), void (*give)());

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_PLATFORM_FORK_GUARD_H_
