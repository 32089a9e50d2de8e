#!/usr/bin/env bash
# Runs a Windows program under wine for the cross-built test suites, and runs it again (at
# most twice) when wine itself failed rather than the program:
# - wine was killed by a signal. A fault of the Windows program is never such a signal: wine
#   turns it into an exception and the program ends with an exit code (an access violation
#   ends with 5). Under a heavily loaded machine wine 8 has been seen to crash on its own as a
#   process ends, after the program's output was complete.
# - wine could not start the program at all ("Application could not be started ...",
#   "ShellExecuteEx failed"), which it has been seen to say under load while many tests start
#   at once. The program never ran, so nothing of it is judged.
# The program's standard error still reaches the caller as it is written.
wine=${KOV_WINE:-wine}
err=$(mktemp)
trap 'rm -f "$err"' EXIT

run() {
  "$wine" "$@" 2> >(tee "$err" >&2)
  status=$?
  wait $! 2>/dev/null  # the copy of standard error is complete
}

run "$@"
for attempt in 1 2; do
  if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
    reason="wine itself ended by signal $((status - 128))"
  elif [ "$status" -ne 0 ] && grep -q "ShellExecuteEx failed" "$err"; then
    reason="wine could not start the program"
  else
    break
  fi
  echo "wine-run.sh: $reason; running the program again (retry $attempt)" >&2
  run "$@"
done
exit "$status"
