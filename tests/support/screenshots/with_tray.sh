#!/bin/bash
# Runs a test binary on the X server of with_xvfb.sh with trayer as the system tray, then ends trayer.
#   with_xvfb.sh with_tray.sh BINARY [ARGS...]
# The binary waits for the tray itself (it polls QSystemTrayIcon::isSystemTrayAvailable()).
set -u
trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x404040 \
  --SetDockType true --expand true &
tray=$!
QT_QPA_PLATFORM=xcb "$@"
status=$?
kill "$tray" 2>/dev/null
wait "$tray" 2>/dev/null
exit "$status"
