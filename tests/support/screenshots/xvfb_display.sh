#!/bin/sh
# Runs Xvfb on display :N with the rest of the arguments, holding the lock of that number for as
# long as the server runs; fails at once when the lock is held already.
#   xvfb_display.sh N [XVFB ARGUMENTS...]
# An X server that ends closes its sockets and only then removes its socket file /tmp/.X11-unix/XN.
# A server started on the same number in between loses its file to the ending one, and clients in
# another network namespace, which cannot reach the abstract socket, cannot open the display. The
# lock is a file of the number under /tmp/.orbis-x-displays; the server inherits it and keeps it
# until it has ended, so the X servers started through here (with_xvfb.sh, the demo world's) never
# meet an ending one on their number. Numbers that another X server holds make Xvfb fail.
# The server does not reset when its last client leaves (-noreset): a reset drops the connections
# still being set up, so a client that connects just as another one ends (a test's xdotool) would
# find the display closed.
set -u
number=$1
shift
locks=/tmp/.orbis-x-displays
if [ ! -d "$locks" ]; then
  mkdir -p "$locks" 2>/dev/null && chmod 1777 "$locks" 2>/dev/null
fi
lock=$locks/$number
# Read access suffices for flock, so the files of other users serve as well.
if [ ! -e "$lock" ]; then
  (umask 0111 && : >>"$lock") 2>/dev/null
fi
exec 9<"$lock" || exit 1
flock -n 9 || exit 1
exec Xvfb ":$number" -noreset "$@"
