#!/usr/bin/env bash
# Slow clients against vellod with its shipped settings (2 handlers): slowhttptest's slowloris
# (headers that never end), slow body (a POST body a byte at a time), slow read (replies read a
# few bytes at a time through a tiny window) and range attack (requests for many overlapping
# ranges), each for ATTACK_SECONDS (default 60) with CONNECTIONS (default 1000) attacking
# connections from 127.0.0.1. Meanwhile a probe asks for a small file every 2 s from another
# address (127.0.0.2, so that the limit of connections per client address does not count it
# with the attacker); the slowest probe of each attack is what a client saw at worst. A probe that
# gets no answer within 10 s counts as 10 s and as failed. Prints one line per attack. Installs
# slowhttptest, wrk and nginx from Debian's packages when they are missing. Takes minutes: never
# part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

attack_seconds=${ATTACK_SECONDS:-60}
connections=${CONNECTIONS:-1000}
extra_packages="slowhttptest"
source bench/common.sh

docroot="$work/docroot"
mkdir -p "$docroot"
make_fixture "$docroot/small.bin" 1024
make_fixture "$docroot/big.bin" 1048576
chmod -R 755 "$docroot"

port=$(free_port)
conn_per_client=256  # the shipped default, where the other benchmarks lift the limit
start_vellod vellod "$port" "$docroot"
wait_for_port "$port" vellod

# probe_loop file: one probe every 2 s until killed, each line "seconds status".
probe_loop() {
  while true; do
    curl -s -o /dev/null --interface 127.0.0.2 --max-time 10 \
      -w '%{time_total} %{http_code}\n' "http://127.0.0.1:$port/small.bin" >>"$1" || true
    sleep 2
  done
}

# attack name slowhttptest-arguments...: runs one attack with the probe beside it.
attack() {
  local name=$1
  shift
  local probes="$work/probes-$name"
  : >"$probes"
  probe_loop "$probes" &
  local probe_pid=$!
  slowhttptest -c "$connections" -r 200 -l "$attack_seconds" -p 10 "$@" \
    >"$work/$name.out" 2>&1 || true
  kill "$probe_pid" 2>/dev/null || true
  wait "$probe_pid" 2>/dev/null || true
  # slowhttptest ends an attack early once the server has closed every attacking connection.
  local ended
  ended=$(tr '\r' '\n' <"$work/$name.out" | sed 's/\x1b\[[0-9;]*m//g' |
    grep -a -o 'Exit status: .*' | tail -n 1 | cut -c 14- || true)
  awk -v name="$name" -v ended="${ended:-unknown}" '
    { n++; t = $1 + 0; if ($2 != "200") { failed++; t = (t < 10 ? 10 : t) } if (t > worst) worst = t; sum += t }
    END { printf "%-12s probes %3d  failed %3d  slowest %6.3f s  mean %6.3f s  (attack: %s)\n",
                 name, n, failed, worst, n ? sum / n : 0, ended }' "$probes"
  if ! kill -0 "${pids[-1]}" 2>/dev/null; then
    echo "vellod ended during $name" >&2
    exit 1
  fi
}

url="http://127.0.0.1:$port"
echo "vellod built $vellod_built; $connections attacking connections, $attack_seconds s each"
attack slowloris -H -i 10 -s 8192 -u "$url/small.bin"
attack slow-body -B -i 10 -s 8192 -u "$url/small.bin"
attack slow-read -X -k 3 -n 5 -w 1 -y 2 -z 1 -u "$url/big.bin"
attack range -R -a 10 -b 3000 -u "$url/big.bin"
