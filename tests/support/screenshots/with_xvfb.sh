#!/bin/bash
# Runs a command on an X server of its own (Xvfb, 1280x1024 at 24 bits), then ends the server.
#   with_xvfb.sh COMMAND [ARGS...]
# The server runs on the first display number from 100 on that is free (xvfb_display.sh: its
# lock, which the server holds until it has ended, and no other X server on it), and reports it once
# it accepts connections, so runs started together never meet on one display, as they can with
# xvfb-run -a, and no run takes a number whose server is still ending and would remove the new
# server's socket file. The server does not reset when its last client leaves (see xvfb_display.sh).
# The command gets DISPLAY and XAUTHORITY (a cookie of this run only); its exit code is returned.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/orbis-xvfb.XXXXXX") || exit 1
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
# A signal to the process group reaches the command, which decides; the server ends after it.
trap : TERM INT HUP

export XAUTHORITY=$dir/Xauthority
cookie=$(mcookie)
# The server reads every cookie of its file whatever display the entry names; the entry for the
# clients is added once the display is known.
touch "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
mkfifo "$dir/displayfd"
"$(dirname "$0")/xvfb_display.sh" -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x1024x24 \
  3>"$dir/displayfd" 2>"$dir/xvfb.log" &
server=$!
display=
read -r display <"$dir/displayfd"
if [ -z "$display" ]; then
  echo "with_xvfb.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$display" . "$cookie"
export DISPLAY=:$display
"$@"
status=$?
exit "$status"
