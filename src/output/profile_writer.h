// The profile file of one thread slot, with its stored or its running values.
#ifndef KOV_SRC_OUTPUT_PROFILE_WRITER_H_
#define KOV_SRC_OUTPUT_PROFILE_WRITER_H_

namespace kov {
namespace detail {

class RunningValues;

// Writes "<dir>/profile.<node>.<context>.<t>"; with running, the values as if every running
// activation stopped at the moment running was read. 1 when written, 0 otherwise (reported).
int WriteThreadProfile(int t, const RunningValues* running);
// As WriteThreadProfile, for a caller that holds the database lock.
int WriteThreadProfileLocked(int t, const RunningValues* running);

// Reads the name the OS gives the calling thread into slot t, for its files to carry.
// Requires: the calling thread owns slot t.
void RefreshOsThreadName(int t);

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_OUTPUT_PROFILE_WRITER_H_
