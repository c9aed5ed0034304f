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
# The daemon may return before it owns its name on the bus. A Secret Service call in that moment has
# the bus start a second daemon by activation, whose keyring is locked and asks for its password
# through a prompt nobody answers: the command starts once ours owns the name and its keyring is open.
if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
  echo "run_with_keyring.sh: the keyring daemon did not come on the session bus" >&2
  exit 1
fi
unlocked=
for _ in $(seq 1 200); do
  if [ "$(gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/aliases/default \
          --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null)" = "(<false>,)" ]; then
    unlocked=1
    break
  fi
  sleep 0.1
done
if [ -z "$unlocked" ]; then
  echo "run_with_keyring.sh: the keyring's default collection is not open" >&2
  exit 1
fi
"$@"
