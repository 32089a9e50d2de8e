#!/usr/bin/env bash
# Runs a Windows program under wine for the cross-built test suites, and runs it once more
# when wine itself was killed by a signal. A fault of the Windows program is never such a
# signal: wine turns it into an exception and the program ends with an exit code (an access
# violation ends with 5). Under a heavily loaded machine wine 8 has been seen to crash on its
# own as a process ends, after the program's output was complete; that crash is the
# emulator's, so it is reported and the run repeated rather than counted against the test.
wine=${KOV_WINE:-wine}
"$wine" "$@"
status=$?
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  echo "wine-run.sh: wine itself ended by signal $((status - 128)); running the program again" >&2
  "$wine" "$@"
  status=$?
fi
exit "$status"
