#!/usr/bin/env bash
# The DNS responder against nsd (server-count 1), both serving the same 1,000 names under "test."
# (A and AAAA with TTL 0, SOA minimum 1), each pinned to the same core while dnsperf, on other
# cores, sends a mix of 80% known A/AAAA names, 15% unknown .test names and 5% names outside.
# Three rounds alternate the two servers; each round measures queries per second at full load
# and the average latency at a fixed 50,000 queries per second. Prints each run and the median
# ratios (ours / nsd). Run through bench/run dns [--quick].
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
if [[ "${1:-}" == "--quick" ]]; then
  seconds=5
elif (($# > 0)); then
  echo "usage: bench/run dns [--quick]" >&2
  exit 2
fi

for program in nsd dnsperf taskset; do
  command -v "$program" >/dev/null || { echo "$program is missing: run scripts/install-deps" >&2; exit 1; }
done

build=build-release
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIERWICK_BENCHMARKS=ON \
    -DPIERWICK_TESTS=OFF >/dev/null
fi
cmake --build $build --target dns-responder-bench >/dev/null

# Servers on the last core, dnsperf on the others (all of them on a two-core machine).
last=$(($(nproc) - 1))
server_core=$last
client_cores=0-$((last > 1 ? last - 1 : last))

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_udp_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The names, the zone and the query file.
for i in $(seq 1 1000); do
  echo "web$i.app$((i % 50)).test"
done >"$work/names.txt"
{
  echo '$ORIGIN test.'
  echo '$TTL 0'
  echo '@ 1 IN SOA ns.pierwick.test. hostmaster.pierwick.test. 1 3600 600 86400 1'
  echo '@ 1 IN NS ns.pierwick.test.'
  while read -r name; do
    echo "$name. 0 IN A 127.0.0.1"
    echo "$name. 0 IN AAAA ::1"
  done <"$work/names.txt"
} >"$work/test.zone"
python3 - "$work/names.txt" >"$work/queries.txt" <<'PY'
import random, sys
random.seed(7)
names = open(sys.argv[1]).read().split()
for _ in range(100_000):
    draw = random.random()
    if draw < 0.80:
        print(random.choice(names), random.choice(["A", "AAAA"]))
    elif draw < 0.95:
        print(f"missing{random.randrange(100_000)}.app{random.randrange(50)}.test", "A")
    else:
        print(f"host{random.randrange(1000)}.example.com", random.choice(["A", "AAAA"]))
PY

# nsd answers for ns.pierwick.test as a name of its zone; the query file never asks for it.
nsd_port=$(free_udp_port)
cat >"$work/nsd.conf" <<CONF
server:
  server-count: 1
  ip-address: 127.0.0.1@$nsd_port
  do-ip6: no
  username: ""
  chroot: ""
  zonesdir: "$work"
  database: ""
  zonelistfile: "$work/zone.list"
  xfrdfile: "$work/xfrd.state"
  xfrdir: "$work"
  pidfile: "$work/nsd.pid"
  logfile: "$work/nsd.log"
  verbosity: 0
  # Response rate limiting would drop most of a benchmark's queries, all from one address.
  rrl-ratelimit: 0
  rrl-whitelist-ratelimit: 0
remote-control:
  control-enable: no
zone:
  name: "test."
  zonefile: "$work/test.zone"
CONF
taskset -c "$server_core" nsd -d -c "$work/nsd.conf" &
pids+=($!)

our_port=$(free_udp_port)
taskset -c "$server_core" "$build/bin/dns-responder-bench" "$our_port" "$work/names.txt" &
pids+=($!)

# Both answer before any run starts: each gets up to 10 seconds to reply to one query.
for port in "$nsd_port" "$our_port"; do
  if ! python3 - "$port" <<'PY'; then
import socket, sys
query = bytes([0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4]) + b"web1" + bytes([4]) + b"app1" + bytes([4]) + b"test" + bytes([0, 0, 1, 0, 1])
client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
client.settimeout(0.2)
for _ in range(50):
    client.sendto(query, ("127.0.0.1", int(sys.argv[1])))
    try:
        client.recv(512)
        sys.exit(0)
    except socket.timeout:
        pass
sys.exit(1)
PY
    echo "the server on port $port never answered; nsd's log:" >&2
    cat "$work/nsd.log" >&2 || true
    exit 1
  fi
done

# dnsperf's figures of one run: queries per second, average latency in seconds, queries lost.
measure() {
  local port=$1
  shift
  taskset -c "$client_cores" dnsperf -s 127.0.0.1 -p "$port" -d "$work/queries.txt" -c 8 -T 2 \
    -q 500 -l "$seconds" "$@" 2>&1 |
    awk '/Queries per second:/ {qps = $4}
         /Average Latency \(s\):/ {latency = $4}
         /Queries lost:/ {lost = $3}
         END {print qps, latency, lost}'
}

printf '%-6s %-6s %14s %6s %16s %6s\n' round server "queries/s" lost "latency@50k(s)" lost
for round in 1 2 3; do
  for server in nsd ours; do
    port=$nsd_port
    [[ $server == ours ]] && port=$our_port
    read -r qps _ lost <<<"$(measure "$port")"
    read -r _ latency fixed_lost <<<"$(measure "$port" -Q 50000)"
    printf '%-6s %-6s %14s %6s %16s %6s\n' "$round" "$server" "$qps" "$lost" "$latency" "$fixed_lost"
    echo "$round $server $qps $latency $lost $fixed_lost" >>"$work/results.txt"
  done
done

python3 - "$work/results.txt" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
by = {(r[0], r[1]): r for r in rows}
rounds = sorted({r[0] for r in rows})
qps = statistics.median(float(by[n, "ours"][2]) / float(by[n, "nsd"][2]) for n in rounds)
latency = statistics.median(float(by[n, "ours"][3]) / float(by[n, "nsd"][3]) for n in rounds)
lost = sum(int(r[4]) + int(r[5]) for r in rows if r[1] == "ours")
print(f"\nmedian queries/s ratio (ours / nsd): {qps:.2f}  goal >= 1.0: {'met' if qps >= 1.0 else 'missed'}")
print(f"median latency ratio at 50,000 q/s (ours / nsd): {latency:.2f}  goal <= 1.0: {'met' if latency <= 1.0 else 'missed'}")
print(f"queries lost by ours: {lost}  goal 0: {'met' if lost == 0 else 'missed'}")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
