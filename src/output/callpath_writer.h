// The call-path file of one thread slot, beside its profile file or its dump.
#ifndef KOV_SRC_OUTPUT_CALLPATH_WRITER_H_
#define KOV_SRC_OUTPUT_CALLPATH_WRITER_H_

#include <string>

namespace kov {
namespace detail {

class RunningValues;

// Writes slot t's calling-context tree to "<dir>/<name>.<node>.<context>.<t>" when the
// slot has one; with running, the running activations count as if they stopped at the
// moment running was read. 1 when written or when there is no tree, 0 when it failed.
// Requires: the database lock is held.
int WriteCallPathFile(int t, const std::string& name, const RunningValues* running);

}  // namespace detail
}  // namespace kov

#endif  // KOV_SRC_OUTPUT_CALLPATH_WRITER_H_
