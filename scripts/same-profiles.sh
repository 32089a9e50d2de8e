#!/usr/bin/env bash
# Checks that two runs of a program left the same profile files with the same timers: the
# same names, calls, child calls and groups in each file. Left aside are what the run's
# timing decides: the exclusive and inclusive times, the order in which the threads first
# entered their timers (the order of the lines) and which timers a thread that ended early
# had not yet seen (idle lines, and so the count in the header); and CRLF line ends.
#   scripts/same-profiles.sh DIR1 DIR2
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 DIR1 DIR2" >&2
  exit 2
fi

# A timer line ends in `Excl Incl ProfileCalls GROUP="..." `; names may hold blanks, so the
# fields are found from the right.
timers() {
  sed -E -e 's/\r$//' -e '1d' -e 's/ [^ ]+ [^ ]+ ([^ ]+ GROUP="[^"]*" *)$/ EXCL INCL \1/' "$1" |
    grep -v -E '" 0 0 EXCL INCL 0 GROUP="[^"]*" *$' | LC_ALL=C sort
}

names() { (cd "$1" && ls profile.* 2>/dev/null) || true; }
if [ -z "$(names "$1")" ] || [ "$(names "$1")" != "$(names "$2")" ]; then
  echo "$1 and $2 do not hold the same profile files:" >&2
  diff <(names "$1") <(names "$2") >&2 || true
  exit 1
fi
status=0
for file in $(names "$1"); do
  if ! diff -u <(timers "$1/$file") <(timers "$2/$file") >&2; then
    echo "$file: the timers differ (- $1, + $2)" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "same profile files and timers: $1 and $2"
exit $status
