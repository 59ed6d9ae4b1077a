#!/usr/bin/env bash
# vellod side by side with nginx, lighttpd and h2o, each on its own free loopback port, serving the
# same document root (files of 1 KiB, 20 KiB, 1 MiB and 10 MiB) without access logs, plus one
# vellod and one nginx that write one.
#
# Every case runs wrk (2 threads, DURATION seconds, default 10) against each server in turn,
# A B C D A B C D ..., over ROUNDS rounds (default 3), after a one-second warm-up of each. The
# server's CPU time (user + system of its process and its children, from /proc/<pid>/stat) is read
# before and after every wrk run. The medians of the rounds are printed as Markdown on standard
# output: requests/s, MiB/s, p50 and p99 latency, the server's CPU use, requests per second of
# server CPU, each as a ratio of vellod's figure to the best peer's, then vellod's resident memory
# with 10,000 idle kept-alive connections against nginx's, and the targets vellod meets or misses.
# The 1 KiB keep-alive cases also measure bench/canned_server.c (built here with cc): every request
# answered with the same 1 KiB, the ceiling that vellod's requests per CPU-second are held against.
# Progress goes to standard error. The default run takes about 20 minutes. PER_HANDLER (default
# 1023) is how many connections one vellod handler holds; the handler counts follow from it.
#
# Installs wrk, nginx, lighttpd and h2o from Debian's packages when missing (no service is started).
# Needs a build (scripts/build.sh; VELLOD_BUILD_DIR names another build tree). Every process the
# script starts is stopped by its pid. Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-3}
duration=${DURATION:-10}
duration=${duration%s}
idle_connections=${IDLE_CONNECTIONS:-10000}
threads=2

extra_packages="lighttpd h2o"
source bench/common.sh

progress() { echo "[$(date +%T)] $*" >&2; }

raise_file_limit $((idle_connections + 1024))

docroot="$work/docroot"
mkdir -p "$docroot"
make_fixture "$docroot/1k.bin" 1024
make_fixture "$docroot/20k.bin" 20480
make_fixture "$docroot/1m.bin" 1048576
make_fixture "$docroot/10m.bin" 10485760
chmod -R 755 "$docroot"

# vellod's handlers: one per CPU, more when the connections need them (a handler holds at most
# PER_HANDLER connections: 1023 since handlers wait on the kernel's readiness set, 63 before).
per_handler=${PER_HANDLER:-1023}
handlers_for() {  # handlers_for connections
  local need=$(( ($1 + per_handler - 1) / per_handler )) cpus
  cpus=$(nproc)
  if [ "$need" -lt "$cpus" ]; then need=$cpus; fi
  if [ "$need" -gt 256 ]; then need=256; fi
  echo "$need"
}
# name | file | connections | keep-alive or close | vellod's handlers
cases=(
  "1k-64|1k.bin|64|keep-alive|$(handlers_for 64)"
  "1k-512|1k.bin|512|keep-alive|$(handlers_for 512)"
  "20k-64|20k.bin|64|keep-alive|$(handlers_for 64)"
  "20k-512|20k.bin|512|keep-alive|$(handlers_for 512)"
  "1m-64|1m.bin|64|keep-alive|$(handlers_for 64)"
  "1m-512|1m.bin|512|keep-alive|$(handlers_for 512)"
  "10m-64|10m.bin|64|keep-alive|$(handlers_for 64)"
  "close-64|1k.bin|64|close|$(handlers_for 64)"
)
# PEERS chooses the peers (default: nginx lighttpd h2o); "before" is the program BEFORE_VELLOD
# names, run with vellod's handler counts.
read -ra peers <<<"${PEERS:-nginx lighttpd h2o}"
has_peer() { [[ " ${peers[*]} " == *" $1 "* ]]; }
# The case whose runs also take the two servers with access logs.
log_case=1k-64

declare -A port=() pid=()
start() {  # start instance kind args...: starts a server and records its port and pid
  local instance=$1 kind=$2
  shift 2
  port[$instance]=$(free_port)
  "start_$kind" "$instance" "${port[$instance]}" "$@"
  pid[$instance]=${pids[-1]}
}
for entry in "${cases[@]}"; do
  IFS='|' read -r _ _ _ _ handlers <<<"$entry"
  if [ -z "${port[vellod_h$handlers]:-}" ]; then start "vellod_h$handlers" vellod "$docroot" off "$handlers"; fi
  if has_peer before && [ -z "${port[before_h$handlers]:-}" ]; then
    start "before_h$handlers" before "$docroot" off "$handlers"
  fi
done
# The canned-reply limit (bench/canned_server.c), measured in the 1 KiB keep-alive cases: not a
# peer, the ceiling of this machine for such a reply.
start_canned() {
  cc -O2 -o "$work/canned_server" bench/canned_server.c -lpthread
  "$work/canned_server" "$2" >"$work/canned.out" 2>&1 &
  pids+=($!)
}
start canned canned
start vellod_log vellod "$docroot" on "$(handlers_for 64)"
start nginx_log nginx 65 "$docroot" on
for peer in nginx lighttpd h2o; do
  if has_peer "$peer"; then
    if [ "$peer" = nginx ]; then start nginx nginx 65 "$docroot"; else start "$peer" "$peer" "$docroot"; fi
  fi
done
for instance in "${!port[@]}"; do
  wait_for_port "${port[$instance]}" "$instance"
done

# The machine's user and system time (interrupts left out) in seconds, all CPUs together.
machine_seconds() { awk -v ticks="$clock_ticks" '/^cpu / { printf "%.2f", ($2 + $3 + $4) / ticks }' /proc/stat; }
# children_seconds variable: sets the variable to the user and system time of this shell's
# finished children (wrk), in seconds. `times` has to run in this shell, not in a subshell.
children_seconds() {
  local file="$work/times.$BASHPID"
  times >"$file"
  printf -v "$1" '%s' "$(awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, part, "m"); total += part[1] * 60 + part[2] }
    printf "%.2f", total }' "$file")"
}

# measure instance file connections mode seconds: one wrk run; prints "total requests/s MiB/s
# p50 p99 errors cpu-seconds wall-seconds wrk-seconds others-seconds", the last being the CPU time
# of every other process of the machine meanwhile (a build, say), which disturbs the figures.
measure() {
  local instance=$1 file=$2 connections=$3 mode=$4 seconds=$5 header=() tree before after start end
  local figures machine_before machine_after wrk_before wrk_after server wrk_cpu others
  if [ "$mode" = close ]; then header=(-H "Connection: close"); fi
  tree=$(tree_pids "${pid[$instance]}")
  # shellcheck disable=SC2086
  before=$(cpu_seconds $tree)
  machine_before=$(machine_seconds)
  children_seconds wrk_before
  start=$(date +%s.%N)
  figures=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 5s --latency "${header[@]}" \
    "http://127.0.0.1:${port[$instance]}/$file" | wrk_figures)
  end=$(date +%s.%N)
  children_seconds wrk_after
  machine_after=$(machine_seconds)
  # shellcheck disable=SC2086
  after=$(cpu_seconds $tree)
  server=$(calc "$after - $before")
  wrk_cpu=$(calc "$wrk_after - $wrk_before")
  others=$(calc "$machine_after - $machine_before - $server - $wrk_cpu")
  echo "$figures $server $(calc "$end - $start") $wrk_cpu $(calc "($others > 0) ? $others : 0")"
}

case_servers() {  # case_servers case: the servers measured in the case
  local servers=(vellod "${peers[@]}")
  if [ "$1" = "$log_case" ]; then servers+=(vellod_log nginx_log); fi
  case $1 in 1k-*) servers+=(canned) ;; esac
  echo "${servers[@]}"
}
instance_of() {  # instance_of server handlers
  if [ "$1" = vellod ] || [ "$1" = before ]; then echo "${1}_h$2"; else echo "$1"; fi
}

runs=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name _ _ _ _ <<<"$entry"
  runs=$((runs + $(case_servers "$name" | wc -w)))
done
progress "$runs wrk runs of ${duration} s per round, $rounds rounds: about $(( (runs * ((duration + 1) * rounds + 2) + 60) / 60 )) minutes, then the idle connections"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Medians, by "case|server|figure".
declare -A median_of=()
figure_names=(rps mib p50 p99 cpu per_cpu errors wrk others)
case_number=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name file connections mode handlers <<<"$entry"
  case_number=$((case_number + 1))
  read -ra servers <<<"$(case_servers "$name")"
  declare -A samples=()
  for server in "${servers[@]}"; do
    measure "$(instance_of "$server" "$handlers")" "$file" "$connections" "$mode" 1 >/dev/null
  done
  for round in $(seq 1 "$rounds"); do
    for server in "${servers[@]}"; do
      read -r total rps mib p50 p99 errors cpu wall wrk_cpu others < <(measure "$(instance_of "$server" "$handlers")" \
        "$file" "$connections" "$mode" "$duration")
      samples[$server|rps]+="$rps "
      samples[$server|mib]+="$mib "
      samples[$server|p50]+="$p50 "
      samples[$server|p99]+="$p99 "
      samples[$server|cpu]+="$(calc "100 * $cpu / $wall") "
      samples[$server|per_cpu]+="$(calc "$total / ($cpu > 0 ? $cpu : 0.01)") "
      samples[$server|errors]+="$errors "
      samples[$server|wrk]+="$(calc "100 * $wrk_cpu / $wall") "
      samples[$server|others]+="$(calc "100 * $others / $wall") "
      progress "case $case_number/${#cases[@]} $name, round $round/$rounds, $server: $rps req/s, $mib MiB/s, p99 $p99 ms, CPU $cpu s (wrk $wrk_cpu s, others $others s), $errors errors"
    done
  done
  for server in "${servers[@]}"; do
    for figure in "${figure_names[@]}"; do
      # shellcheck disable=SC2086
      median_of[$name|$server|$figure]=$(median ${samples[$server|$figure]})
    done
  done
  unset samples
done

# Resident memory with idle kept-alive connections: vellod with enough handlers for them, nginx
# with enough worker connections; each round opens the connections (one request each), waits a
# second and reads the server's resident memory while it holds them (and before the first round,
# fresh from its start).
idle_handlers=$(handlers_for $((idle_connections + idle_connections / 8)))
start vellod_idle vellod "$docroot" off "$idle_handlers"
start nginx_idle nginx 65 "$docroot" off $((idle_connections + 256))
wait_for_port "${port[vellod_idle]}" vellod_idle
wait_for_port "${port[nginx_idle]}" nginx_idle
declare -A idle_samples=()
for round in $(seq 1 "$rounds"); do
  for server in vellod nginx; do
    instance=${server}_idle
    if [ "$round" -eq 1 ]; then
      # shellcheck disable=SC2046
      idle_samples[$server|base]=$(rss_kib $(tree_pids "${pid[$instance]}"))
    fi
    coproc holder { python3 bench/hold_idle.py "${port[$instance]}" "$idle_connections" /1k.bin; }
    read -r _ held failed <&"${holder[0]}"
    sleep 1
    # shellcheck disable=SC2046
    rss=$(rss_kib $(tree_pids "${pid[$instance]}"))
    echo >&"${holder[1]}"
    read -r _ still_open <&"${holder[0]}"
    # shellcheck disable=SC1083,SC2093
    exec {holder[1]}>&-
    # shellcheck disable=SC2154
    wait "$holder_PID" || true
    idle_samples[$server|rss]+="$rss "
    idle_samples[$server|held]+="$still_open "
    progress "idle round $round/$rounds, $server: $held held, $failed failed, $still_open open when measured, $rss KiB resident"
    sleep 1
  done
done
for server in vellod nginx; do
  for figure in base rss held; do
    # shellcheck disable=SC2086
    median_of[idle|$server|$figure]=$(median ${idle_samples[$server|$figure]})
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- Report ----

case_title() {
  IFS='|' read -r name file connections mode handlers <<<"$1"
  local size
  case $file in
    1k.bin) size="1 KiB" ;; 20k.bin) size="20 KiB" ;; 1m.bin) size="1 MiB" ;; 10m.bin) size="10 MiB" ;;
  esac
  if [ "$mode" = close ]; then
    echo "$size, one request per connection (Connection: close), $connections connections (vellod: handlers $handlers)"
  else
    echo "$size, keep-alive, $connections connections (vellod: handlers $handlers)"
  fi
}
server_label() {
  case $1 in
    vellod_log) echo "vellod, access log" ;;
    nginx_log) echo "nginx, buffered access log" ;;
    canned) echo "canned reply (the limit)" ;;
    *) echo "$1" ;;
  esac
}
# best name figure: the best peer's figure and its name ("value peer"); lower is better for
# latency and CPU use. The program of before is vellod too, never a peer.
best() {
  local name=$1 figure=$2 peer value best_value="" best_peer=""
  for peer in "${peers[@]}"; do
    if [ "$peer" = before ]; then continue; fi
    value=${median_of[$name|$peer|$figure]}
    if [ -z "$best_value" ] || awk -v v="$value" -v b="$best_value" -v f="$figure" \
      'BEGIN { exit !((f == "p50" || f == "p99" || f == "cpu") ? v < b : v > b) }'; then
      best_value=$value
      best_peer=$peer
    fi
  done
  echo "$best_value $best_peer"
}
ratio() {  # ratio name figure: vellod's figure over the best peer's
  local value peer
  read -r value peer < <(best "$1" "$2")
  awk -v a="${median_of[$1|vellod|$2]}" -v b="$value" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'
}

describe_machine() {
  local cpu vellod_rev build_type
  cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
  vellod_rev=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
  build_type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt" 2>/dev/null || true)
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- Machine: $(nproc) CPUs ($cpu), $(awk '/^MemTotal:/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory, kernel $(uname -r), Debian $(cat /etc/debian_version 2>/dev/null || echo '?'); servers and wrk share the CPUs"
  echo "- Load average before: $load_before; after: $load_after"
  echo "- vellod: the build of $vellod_built (the working tree then; the last commit at the run: $vellod_rev), ${build_type:-unknown build type}; no access log unless said, handlers as each case says ($per_handler connections per handler assumed)"
  echo "- nginx $(/usr/sbin/nginx -v 2>&1 | sed 's|.*nginx/||'): 2 workers, sendfile, tcp_nopush, open_file_cache, keepalive_requests 1000000"
  echo "- lighttpd $(/usr/sbin/lighttpd -v | sed -n 's|^lighttpd/\([^ ]*\).*|\1|p'): 2 workers (server.max-worker), sendfile, max-keep-alive-requests 65535"
  echo "- h2o $(/usr/bin/h2o --version | sed -n 's/^h2o version //p'): 2 threads"
  echo "- wrk $(wrk -v 2>&1 | sed -n 's|^wrk \([^ ]*\).*|\1|p'): 2 threads, ${duration} s per run, --latency, $rounds rounds (servers taking turns), medians shown"
}

echo "## Side by side: vellod, nginx, lighttpd, h2o (\`bench/run_bench.sh\`)"
echo
describe_machine
echo
echo "CPU: the server's user + system time over the run's wall time (200 % is both CPUs)."
echo "req/CPU-s: requests answered per second of server CPU. The last row divides vellod's"
echo "figure by the best peer's (the peer named); for latency and CPU lower is better. The canned"
echo "reply (bench/canned_server.c: every request answered with the same 1 KiB, nothing parsed)"
echo "is no peer: it is the ceiling of this machine for a 1 KiB reply."
echo "wrk %, others %: the CPU use of wrk and of every other process of the machine during the"
echo "runs (above a few per cent, something else disturbed the figures)."
for entry in "${cases[@]}"; do
  IFS='|' read -r name _ _ _ _ <<<"$entry"
  echo
  echo "### $(case_title "$entry")"
  echo
  echo "| server | req/s | MiB/s | p50 ms | p99 ms | CPU % | req/CPU-s | errors | wrk % | others % |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  read -ra servers <<<"$(case_servers "$name")"
  for server in "${servers[@]}"; do
    printf '| %s | %.0f | %.1f | %.2f | %.2f | %.0f | %.0f | %.0f | %.0f | %.0f |\n' \
      "$(server_label "$server")" \
      "${median_of[$name|$server|rps]}" "${median_of[$name|$server|mib]}" \
      "${median_of[$name|$server|p50]}" "${median_of[$name|$server|p99]}" \
      "${median_of[$name|$server|cpu]}" "${median_of[$name|$server|per_cpu]}" \
      "${median_of[$name|$server|errors]}" "${median_of[$name|$server|wrk]}" \
      "${median_of[$name|$server|others]}"
  done
  row="| vellod / best peer"
  for figure in rps mib p50 p99 cpu per_cpu; do
    read -r _ peer < <(best "$name" "$figure")
    row+=" | $(ratio "$name" "$figure") ($peer)"
  done
  echo "$row | | | |"
  if has_peer before; then
    row="| vellod / before"
    for figure in rps mib p50 p99 cpu per_cpu; do
      row+=" | $(awk -v a="${median_of[$name|vellod|$figure]}" -v b="${median_of[$name|before|$figure]}" \
        'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')"
    done
    echo "$row | | | |"
  fi
done

echo
echo "### $idle_connections idle kept-alive connections (one request each, then held)"
echo
echo "vellod: handlers $idle_handlers; nginx: 2 workers of $((idle_connections + 256)) connections each."
echo
echo "| server | resident KiB, fresh | resident KiB, holding them | KiB per connection | connections still open |"
echo "|---|---:|---:|---:|---:|"
for server in vellod nginx; do
  printf '| %s | %.0f | %.0f | %.2f | %.0f |\n' "$server" "${median_of[idle|$server|base]}" \
    "${median_of[idle|$server|rss]}" \
    "$(calc "(${median_of[idle|$server|rss]} - ${median_of[idle|$server|base]}) / $idle_connections")" \
    "${median_of[idle|$server|held]}"
done

# ---- Targets ----
echo
echo "### Targets (vellod's ratio to the best peer of this run)"
echo
echo "| target | figure | wanted | met |"
echo "|---|---:|---|---|"
met=0
missed=0
target() {  # target text value comparison limit
  local ok
  if awk -v v="$2" -v l="$4" -v c="$3" 'BEGIN { exit !((c == ">=") ? v >= l : v <= l) }'; then
    ok=yes
    met=$((met + 1))
  else
    ok=no
    missed=$((missed + 1))
  fi
  echo "| $1 | $2 | $3 $4 | $ok |"
}
for name in 1k-64 1k-512 20k-64 20k-512; do
  size=${name%-*}
  target "${size/k/ KiB} keep-alive, ${name#*-} connections: requests/s" "$(ratio "$name" rps)" ">=" 1.0
  target "${size/k/ KiB} keep-alive, ${name#*-} connections: requests per server-CPU-second" \
    "$(ratio "$name" per_cpu)" ">=" 1.1
done
for name in 1m-64 1m-512; do
  target "1 MiB keep-alive, ${name#*-} connections: MiB/s" "$(ratio "$name" mib)" ">=" 1.0
done
target "Connection: close, 64 connections: requests/s" "$(ratio close-64 rps)" ">=" 1.0
for name in 1k-64 1k-512; do
  target "1 KiB keep-alive, ${name#*-} connections: requests per CPU-second, vellod / canned reply" \
    "$(calc "${median_of[$name|vellod|per_cpu]} / ${median_of[$name|canned|per_cpu]}")" ">=" 0.9
done
target "1 KiB keep-alive, 512 connections: p99 latency" "$(ratio 1k-512 p99)" "<=" 1.0
target "$idle_connections idle connections: resident memory, vellod / nginx" \
  "$(calc "${median_of[idle|vellod|rss]} / ${median_of[idle|nginx|rss]}")" "<=" 1.0
# The cost of the access log: 1 - (with log / without), for requests/s; vellod's may be at most nginx's.
vellod_cost=$(calc "1 - ${median_of[$log_case|vellod_log|rps]} / ${median_of[$log_case|vellod|rps]}")
nginx_cost=$(calc "1 - ${median_of[$log_case|nginx_log|rps]} / ${median_of[$log_case|nginx|rps]}")
target "access log, 1 KiB keep-alive 64: requests/s lost, vellod (nginx: $nginx_cost)" "$vellod_cost" "<=" "$nginx_cost"
vellod_cpu_cost=$(calc "1 - ${median_of[$log_case|vellod_log|per_cpu]} / ${median_of[$log_case|vellod|per_cpu]}")
nginx_cpu_cost=$(calc "1 - ${median_of[$log_case|nginx_log|per_cpu]} / ${median_of[$log_case|nginx|per_cpu]}")
echo
echo "Access log cost in requests per server-CPU-second (not a target, the server's own share):"
echo "vellod $vellod_cpu_cost, nginx $nginx_cpu_cost."
echo
echo "vellod meets $met of $((met + missed)) targets."
progress "done: vellod meets $met of $((met + missed)) targets"
