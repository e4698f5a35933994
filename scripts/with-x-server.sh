#!/usr/bin/env bash
# with-x-server.sh SCREEN COMMAND [ARG...]
#
# Runs COMMAND on a virtual X server of its own (Xvfb with one screen of SCREEN, such as
# 1280x1024x24) and exits with COMMAND's status; the server's own messages are shown only when
# COMMAND fails or the server cannot start.
#
# Why not `xvfb-run -a`: it picks the display number in the shell, from the lock files present at
# that moment, before its server starts, and when its command ends it signals the server without
# waiting for it. A run that starts while another's server is still going away can then be given
# the same number and talk to the dying server ("could not connect to display :99"). Here the
# server chooses the number itself (-displayfd): it takes the number's lock file and sockets, moves
# on to the next number while they are held, and reports the one it got once it accepts clients.
# The server is waited for before this script returns, so its number is free again by then.
#
# And it never resets: by default an X server resets itself whenever its last client disconnects,
# and drops any client that connected meanwhile before its setup was answered. Under the
# accessibility bus that is routine: its launcher connects to the display, sets a property and
# leaves just as the window under test connects, and the window then fails to start.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 SCREEN COMMAND [ARG...]" >&2
  exit 2
fi
screen=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/zort-x.XXXXXX")
server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Local clients only: nothing outside this machine reaches a test's display.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$screen" 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
# The number is written with a line end once the server accepts connections.
reported() { [ "$(wc -l <"$dir/display")" -ge 1 ] && grep -q '^[0-9][0-9]*$' "$dir/display"; }
for _ in $(seq 300); do
  if reported; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "the virtual X server did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! reported; then
  echo "the virtual X server gave no display number within 30 s:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
display=":$(cat "$dir/display")"

status=0
DISPLAY=$display "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "(the command failed with status $status on the virtual X server $display, whose messages follow)" >&2
  cat "$dir/server.log" >&2
fi
exit "$status"
