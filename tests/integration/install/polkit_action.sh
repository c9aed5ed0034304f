#!/bin/bash
# What polkit makes of a policy file: polkitd reads it from polkit's actions folder and answers
# `pkaction --action-id ACTION --verbose`, whose output and exit status are this script's.
#   unshare -m --propagation private polkit_action.sh POLICY ACTION
# Root, in a mount namespace of its own: the folder polkit reads is replaced there by one that holds
# the policy alone, and polkitd runs on a private system bus, so nothing outside changes.
set -u
policy=$1
action=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/orbis-polkit.XXXXXX") || exit 1
bus=
authority=
cleanup() {
  [ -n "$authority" ] && kill "$authority" 2>/dev/null && wait "$authority" 2>/dev/null
  [ -n "$bus" ] && kill "$bus" 2>/dev/null && wait "$bus" 2>/dev/null
  umount /usr/share/polkit-1/actions 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# polkitd may read as its own user.
chmod 755 "$dir"
mkdir -m 755 "$dir/actions"
install -m 644 "$policy" "$dir/actions/"
mkdir -p /usr/share/polkit-1/actions
mount --bind "$dir/actions" /usr/share/polkit-1/actions || exit 1

cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
CONF
mkfifo "$dir/address"
dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=3 3>"$dir/address" 2>"$dir/bus.log" &
bus=$!
address=
read -r address <"$dir/address"
if [ -z "$address" ]; then
  echo "polkit_action.sh: the bus did not start:" >&2
  cat "$dir/bus.log" >&2
  exit 1
fi
export DBUS_SYSTEM_BUS_ADDRESS=$address
/usr/lib/polkit-1/polkitd --no-debug >"$dir/polkitd.log" 2>&1 &
authority=$!
if ! gdbus wait --system --timeout 30 org.freedesktop.PolicyKit1; then
  echo "polkit_action.sh: polkitd did not start:" >&2
  cat "$dir/polkitd.log" >&2
  exit 1
fi
pkaction --action-id "$action" --verbose
