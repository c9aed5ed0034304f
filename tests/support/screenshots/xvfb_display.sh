#!/bin/sh
# Runs Xvfb, with the given arguments, on the first display number from 100 to 199 that is free,
# holding the lock of that number for as long as the server runs. -displayfd among the arguments
# has the server report its number once it accepts connections.
#   xvfb_display.sh [XVFB ARGUMENTS...]
# An X server that ends closes its sockets and only then removes its socket file /tmp/.X11-unix/XN.
# A server started on the same number in between loses its file to the ending one, and clients in
# another network namespace, which cannot reach the abstract socket, cannot open the display. The
# lock is a file of the number under /tmp/.orbis-x-displays; the server inherits it and keeps it
# until it has ended, so the X servers started through here (with_xvfb.sh, the demo world's) never
# meet an ending one on their number. A number whose abstract socket another X server holds is
# passed over.
# The server does not reset when its last client leaves (-noreset): a reset drops the connections
# still being set up, so a client that connects just as another one ends (a test's xdotool) would
# find the display closed.
set -u
locks=/tmp/.orbis-x-displays
if [ ! -d "$locks" ]; then
  mkdir -p "$locks" 2>/dev/null && chmod 1777 "$locks" 2>/dev/null
fi
for number in $(seq 100 199); do
  lock=$locks/$number
  # Read access suffices for flock, so the files of other users serve as well.
  if [ ! -e "$lock" ]; then
    (umask 0111 && : >>"$lock") 2>/dev/null
  fi
  [ -r "$lock" ] || continue
  exec 9<"$lock"
  if flock -n 9 && ! grep -q "@/tmp/.X11-unix/X$number\$" /proc/net/unix; then
    exec Xvfb ":$number" -noreset "$@"
  fi
  exec 9<&-
done
echo "xvfb_display.sh: no display from :100 to :199 is free" >&2
exit 1
