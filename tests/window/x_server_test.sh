#!/usr/bin/env bash
# The virtual X server the window tests run on (scripts/with-x-server.sh), as they use it:
#  - clients that connect while others disconnect are all served (a resetting server drops some,
#    which is how the accessibility test's window once failed to start);
#  - two servers started at once get displays of their own, each serving its own command;
#  - the command's exit status comes back, and no server outlives its run.
# Exits 1 naming what failed.
set -euo pipefail
wrapper=$1
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Four clients at once, each connecting and disconnecting 100 times.
churn='
  loop() { refused=0; for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 || refused=$((refused + 1)); done; echo "$refused"; }
  total=0
  for n in $( (loop & loop & loop & loop & wait) ); do total=$((total + n)); done
  echo "$total"'
refused=$("$wrapper" 640x480x24 bash -c "$churn")
[ "$refused" = 0 ] || fail "$refused of 400 connections were refused while other clients came and went"

# Two runs at once: each sees its own server, and for the whole of its command.
dir=$(mktemp -d "${TMPDIR:-/tmp}/zort-x-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
watch='echo "$DISPLAY" >"$1"; for _ in $(seq 20); do xdpyinfo >/dev/null || exit 1; sleep 0.05; done'
"$wrapper" 640x480x24 bash -c "$watch" _ "$dir/a" &
first=$!
"$wrapper" 640x480x24 bash -c "$watch" _ "$dir/b" &
second=$!
wait "$first" || fail "the first of two servers started at once lost its client"
wait "$second" || fail "the second of two servers started at once lost its client"
if [ -s "$dir/a" ] && [ "$(cat "$dir/a")" = "$(cat "$dir/b")" ]; then
  fail "two runs started at once shared the display $(cat "$dir/a")"
fi

# The status of the command is the run's, and its server is gone once the run returns.
status=0
"$wrapper" 640x480x24 bash -c 'echo "$DISPLAY" >"$1"; exit 7' _ "$dir/c" 2>/dev/null || status=$?
[ "$status" = 7 ] || fail "a command that exited with 7 made the run exit with $status"
number=$(tr -d : <"$dir/c")
if [ -e "/tmp/.X$number-lock" ] || xdpyinfo -display ":$number" >/dev/null 2>&1; then
  fail "the server of display :$number still runs after its run returned"
fi

exit $((failures > 0))
