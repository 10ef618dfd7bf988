#!/bin/sh
# retry.sh PROGRAM ARGS...: runs the Wine tests, stopping at the first
# failure, and runs what is left (the failed test and those after it) in a
# fresh process, with a new Wine session, up to three times in all.  A
# module that ends at a random point leaves the session without windows,
# and every test after it would fail for that alone; a test that fails
# every time still fails the run.  Every retry is named.
prog=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
passed=""
attempt=1
while :; do
  filter=""
  [ -n "$passed" ] && filter="--gtest_filter=-$passed"
  "$prog" "$@" --gtest_fail_fast $filter 2>&1 | tee "$log"
  # The program's own status does not pass the pipe: the summary tells.
  if grep -q '^\[  PASSED  \]' "$log" && ! grep -q '^\[  FAILED  \]' "$log"; then exit 0; fi
  if grep -q '^Wine tests skipped' "$log"; then exit 77; fi
  for name in $(sed -n 's/^\[       OK \] \([A-Za-z0-9_.\/]*\) (.*/\1/p' "$log"); do
    passed="${passed:+$passed:}$name"
  done
  failed=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_.\/]*\) (.*/\1/p' "$log" | head -n 1)
  if [ "$attempt" -ge 3 ] || [ -z "$failed" ]; then
    echo "retry.sh: failed after $attempt runs${failed:+ (last: $failed)}"
    exit 1
  fi
  attempt=$((attempt + 1))
  echo "retry.sh: $failed failed; run $attempt of 3 goes on from it in a new session"
done
