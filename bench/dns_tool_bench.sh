#!/usr/bin/env bash
# The DNS tool's cost at every tunnel up and down: its start-to-exit time against /bin/true, and
# the flushes to disk (fsync and the like) one set and one restore make.
#
# Runs as root inside a network namespace of its own, whose /etc/resolv.conf is
# /etc/netns/<name>/resolv.conf (bind-mounted by ip netns exec; on disk, as the real one is), and
# in a mount namespace of its own whose /run is a fresh tmpfs (as /run is on a real system), so
# neither the host's resolver nor its /run is touched. A veth pair inside the namespace, with a
# default route over one end, plays the primary service. Every process is started the same way
# (posix_spawn from one Python process, then waited for), so the spawning cost is the same on both
# sides; the commands take turns in every round.
#   bench/dns_tool_bench.sh [rounds, default 200]
# Goals: a set starts and ends in about the time of /bin/true, with one flush to disk. A restore
# flushes the resolver file it puts back, as well as the store.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-200}
BUILD_DIR=${BUILD_DIR:-build}
TOOL=$(realpath "$BUILD_DIR/bin/com.talvion.macos.orbis.ovpnDnsManager")
SET=("$TOOL" set dns=10.8.0.1,10.8.0.2 tun0 1500 0 10.8.0.2 255.255.255.0 init)
RESTORE=("$TOOL" restore tun0 1500 0 10.8.0.2 255.255.255.0 init)
SYNC_CALLS=fsync,fdatasync,syncfs,sync,sync_file_range,msync

# Flushes of one tool run, counted by strace over the tool and any child it starts.
count_syncs() {
  local out
  out=$(mktemp /tmp/orbis-dnsbench-strace.XXXXXX)
  strace -f -qq -e trace="$SYNC_CALLS" -o "$out" "$@" 2>/dev/null
  grep -cE "^([0-9]+ +)?($(echo "$SYNC_CALLS" | tr , '|'))\(" "$out" || true
  rm -f "$out"
}

measure() {
  mount -t tmpfs -o mode=0755 tmpfs /run
  local first_set second_set restore
  first_set=$(count_syncs "${SET[@]}")
  second_set=$(count_syncs "${SET[@]}")
  restore=$(count_syncs "${RESTORE[@]}")
  grep -qx 'nameserver 192.0.2.53' /etc/resolv.conf || { echo "restore did not bring the resolver back" >&2; exit 1; }

  python3 - "$ROUNDS" "${SET[@]}" -- "${RESTORE[@]}" <<'EOF'
import os, statistics, sys, time

rounds = int(sys.argv[1])
split = sys.argv.index("--")
tool = sys.argv[2]
# name: (argument vector, expected exit status); "tool start" is the tool refusing a call without
# a command: its start and exit with nothing else.
commands = {
    "/bin/true": (["/bin/true"], 0),
    "tool start": ([tool], 2),
    "tool set": (sys.argv[2:split], 0),
    "tool restore": (sys.argv[split + 1:], 0),
}
devnull = os.open(os.devnull, os.O_WRONLY)

def timed(argv, expected):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, {}, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != expected:
        sys.exit(" ".join(argv[:2]) + " exited with " + str(os.waitstatus_to_exitcode(status)))
    return elapsed

samples = {name: [] for name in commands}
for _ in range(5):  # warm the caches
    for argv, expected in commands.values():
        timed(argv, expected)
for _ in range(rounds):
    for name, (argv, expected) in commands.items():
        samples[name].append(timed(argv, expected))

base = statistics.median(samples["/bin/true"])
print(f"{'command':<14} {'median ms':>10} {'p90 ms':>8} {'ratio to /bin/true':>19}")
for name, values in samples.items():
    median = statistics.median(values)
    p90 = statistics.quantiles(values, n=10)[-1]
    print(f"{name:<14} {median:>10.2f} {p90:>8.2f} {median / base:>19.2f}")
EOF
  echo "flushes to disk: first set $first_set, second set (same servers) $second_set, restore $restore (goal: 1 per set)"
}

if [ "${1:-}" = "--inside" ]; then
  ROUNDS=$2
  measure
  exit 0
fi

[ -x "$TOOL" ] || { echo "build the DNS tool first ($TOOL)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root (network and mount namespaces)" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is missing (scripts/setup --deps)" >&2; exit 1; }

NS="orbis-dnsbench-$$"
cleanup() {
  ip netns del "$NS" 2>/dev/null || true
  rm -rf "/etc/netns/$NS"
}
trap cleanup EXIT
ip netns add "$NS"
mkdir -p "/etc/netns/$NS"
printf '# the namespace'"'"'s own resolver\nnameserver 192.0.2.53\nsearch lab.example\n' >"/etc/netns/$NS/resolv.conf"
ip -n "$NS" link set lo up
ip -n "$NS" link add orbisbench0 type veth peer name orbisbench1
ip -n "$NS" addr add 10.99.0.2/24 dev orbisbench0
ip -n "$NS" link set orbisbench0 up
ip -n "$NS" link set orbisbench1 up
ip -n "$NS" route add default via 10.99.0.1

ip netns exec "$NS" unshare --mount --propagation private "$(realpath "$0")" --inside "$ROUNDS"
