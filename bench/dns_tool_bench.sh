#!/usr/bin/env bash
# The DNS tool's cost at every tunnel up and down: its start-to-exit time against /bin/true, and
# the flushes to disk (fsync and the like) one set and one restore make.
#
# Runs as root inside a network namespace of its own, whose /etc/resolv.conf is
# /etc/netns/<name>/resolv.conf (bind-mounted by ip netns exec) and whose /run is a private
# folder, so neither the host's resolver nor its /run is touched. A dummy device with a default
# route plays the primary service. Every process is started the same way (posix_spawn from one
# Python process, waited for), so the spawning cost is the same on both sides; rounds alternate.
#   bench/dns_tool_bench.sh [rounds, default 200]
# Goals: set and restore each within about the time of /bin/true; one fsync per set.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-200}
BUILD_DIR=${BUILD_DIR:-build}
TOOL=$(realpath "$BUILD_DIR/bin/com.talvion.macos.orbis.ovpnDnsManager")
[ -x "$TOOL" ] || { echo "build the DNS tool first ($TOOL)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root (network and mount namespaces)" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is missing (scripts/setup --deps)" >&2; exit 1; }

NS="orbis-dnsbench-$$"
RUN_DIR=$(mktemp -d /tmp/orbis-dnsbench-run.XXXXXX)
cleanup() {
  ip netns del "$NS" 2>/dev/null || true
  rm -rf "/etc/netns/$NS" "$RUN_DIR"
}
trap cleanup EXIT

ip netns add "$NS"
mkdir -p "/etc/netns/$NS"
printf '# the namespace'"'"'s own resolver\nnameserver 192.0.2.53\nsearch lab.example\n' >"/etc/netns/$NS/resolv.conf"
ip -n "$NS" link set lo up
ip -n "$NS" link add orbisbench0 type dummy
ip -n "$NS" addr add 10.99.0.2/24 dev orbisbench0
ip -n "$NS" link set orbisbench0 up
ip -n "$NS" route add default via 10.99.0.1

# Inside the namespace, with a private /run.
inside() {
  ip netns exec "$NS" unshare --mount --propagation private \
    sh -c 'mount --bind "$0" /run && exec "$@"' "$RUN_DIR" "$@"
}

SET=("$TOOL" set dns=10.8.0.1,10.8.0.2 tun0 1500 0 10.8.0.2 255.255.255.0 init)
RESTORE=("$TOOL" restore tun0 1500 0 10.8.0.2 255.255.255.0 init)

# Flushes per set and per restore, counted by strace over the tool and any child it starts.
SYNC_CALLS=fsync,fdatasync,syncfs,sync,sync_file_range,msync
count_syncs() {
  local out
  out=$(mktemp /tmp/orbis-dnsbench-strace.XXXXXX)
  inside strace -f -qq -e trace="$SYNC_CALLS" -o "$out" "$@" 2>/dev/null
  grep -cE "^([0-9]+ +)?($(echo "$SYNC_CALLS" | tr , '|'))\(" "$out" || true
  rm -f "$out"
}
first_set=$(count_syncs "${SET[@]}")
second_set=$(count_syncs "${SET[@]}")
restore=$(count_syncs "${RESTORE[@]}")
inside cat /etc/resolv.conf | grep -q '^nameserver 192.0.2.53$' || { echo "restore did not bring the resolver back" >&2; exit 1; }

inside python3 - "$ROUNDS" "$TOOL" <<'EOF'
import os, statistics, sys, time

rounds, tool = int(sys.argv[1]), sys.argv[2]
commands = {
    "/bin/true": ["/bin/true"],
    "tool set": [tool, "set", "dns=10.8.0.1,10.8.0.2", "tun0", "1500", "0", "10.8.0.2", "255.255.255.0", "init"],
    "tool restore": [tool, "restore", "tun0", "1500", "0", "10.8.0.2", "255.255.255.0", "init"],
}
devnull = os.open(os.devnull, os.O_WRONLY)

def timed(argv):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, {}, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} {argv[1] if len(argv) > 1 else ''} failed")
    return elapsed

samples = {name: [] for name in commands}
for _ in range(5):  # warm the caches
    for argv in commands.values():
        timed(argv)
for _ in range(rounds):
    for name, argv in commands.items():
        samples[name].append(timed(argv))

base = statistics.median(samples["/bin/true"])
print(f"{'command':<14} {'median ms':>10} {'p90 ms':>8} {'ratio to /bin/true':>19}")
for name, values in samples.items():
    median = statistics.median(values)
    p90 = statistics.quantiles(values, n=10)[-1]
    print(f"{name:<14} {median:>10.2f} {p90:>8.2f} {median / base:>19.2f}")
EOF
echo "flushes to disk: first set $first_set, second set $second_set, restore $restore (goal: 1 per set)"
