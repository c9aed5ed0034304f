#!/bin/bash
# Runs a command on an X server of its own (Xvfb, 1280x1024 at 24 bits), then ends the server.
#   with_xvfb.sh COMMAND [ARGS...]
# The server runs on the first display number from 100 on that is free (xvfb_display.sh: its
# lock, which the server holds until it has ended, and no other X server on it), so runs started
# together never meet on one display, as they can with xvfb-run -a, and no run takes a number whose
# server is still ending and would remove the new server's socket file.
# The server does not reset when its last client leaves (see xvfb_display.sh).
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
# One that comes while the server starts ends the search for a display.
signalled=
trap 'signalled=1' TERM INT HUP

export XAUTHORITY=$dir/Xauthority
cookie=$(mcookie)
# The server reads every cookie of its file whatever display the entry names; the entry for the
# clients is added once the display is known.
touch "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
mkfifo "$dir/displayfd"
display=
for number in $(seq 100 199); do
  # The server writes its number to the pipe once it accepts connections; a run that failed (the
  # number taken) closes the pipe without a word.
  "$(dirname "$0")/xvfb_display.sh" "$number" -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp \
    -screen 0 1280x1024x24 3>"$dir/displayfd" 2>"$dir/xvfb.log" &
  server=$!
  read -r display <"$dir/displayfd"
  [ -n "$display" ] || [ -n "$signalled" ] && break
  wait "$server"
  server=
done
if [ -z "$display" ] && [ -n "$signalled" ]; then
  echo "with_xvfb.sh: a signal came while Xvfb started" >&2
  exit 1
elif [ -z "$display" ]; then
  echo "with_xvfb.sh: Xvfb did not start on any display from :100 to :199; the last try:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$display" . "$cookie"
export DISPLAY=:$display
"$@"
status=$?
exit "$status"
