#!/bin/sh
# Runs a test in a mount namespace of its own with two small file systems for it: a read-only one
# (ORBIS_TEST_READONLY_DIR) and one of 64 KiB the test may fill (ORBIS_TEST_SMALL_DIR). Needs root;
# the mounts end with the namespace, their folders are removed afterwards.
set -eu
# Without root there are no mounts to make: the test is skipped (77), as a test program skips.
[ "$(id -u)" -eq 0 ] || { echo "with_small_mounts.sh: makes mounts: run as root" >&2; exit 77; }
if [ -z "${ORBIS_TEST_MOUNT_NS:-}" ]; then
  ORBIS_TEST_MOUNT_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/orbis-mounts.XXXXXX")
mkdir "$root/readonly" "$root/small"
mount -t tmpfs -o ro,size=64k,mode=0755 orbis-readonly "$root/readonly"
mount -t tmpfs -o size=64k,mode=0700 orbis-small "$root/small"
status=0
ORBIS_TEST_READONLY_DIR="$root/readonly" ORBIS_TEST_SMALL_DIR="$root/small" "$@" || status=$?
umount "$root/readonly" "$root/small"
rmdir "$root/readonly" "$root/small" "$root"
exit "$status"
