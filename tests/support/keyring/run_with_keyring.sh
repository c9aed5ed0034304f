#!/bin/bash
# Runs CMD against a private Secret Service. Use inside a fresh session bus:
#   dbus-run-session -- run_with_keyring.sh CMD...
# Starts gnome-keyring-daemon (secrets component only) with a throwaway HOME, creates and unlocks
# its 'login' collection with a throwaway password, runs CMD and removes the folder afterwards.
# The daemon ends with the session bus when dbus-run-session returns.
set -euo pipefail
keyring_home=$(mktemp -d /tmp/orbis-keyring.XXXXXX)
trap 'rm -rf "$keyring_home"' EXIT
export HOME=$keyring_home
export XDG_DATA_HOME=$keyring_home/.local/share
export XDG_RUNTIME_DIR=$keyring_home/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
eval "$(printf 'throwaway-pw' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
