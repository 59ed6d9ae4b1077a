# Shared by the benchmark scripts: installs wrk and nginx when missing (and the packages a script
# lists in `extra_packages` before sourcing, e.g. lighttpd and h2o), starts vellod, nginx, lighttpd
# and h2o on free loopback ports from a temporary directory, samples a server's CPU time and
# resident memory from /proc, runs wrk and reads its figures, and stops every process it started
# (by pid) when the script ends. Source it from a script that has `set -euo pipefail` and runs in
# the project's root.

build=${VELLOD_BUILD_DIR:-build}
for needed in "$build/vellod" "$build/dist"; do
  if [ ! -e "$needed" ]; then
    echo "$needed is missing: run scripts/build.sh first" >&2
    exit 1
  fi
done
missing=()
command -v wrk >/dev/null || missing+=(wrk)
[ -x /usr/sbin/nginx ] || missing+=(nginx-light)
for package in ${extra_packages:-}; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  # The server packages would start a system service on port 80: forbid service starts meanwhile
  # (unless the machine has its own policy already).
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
  fi
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
  if [ -n "$policy" ]; then $sudo rm -f "$policy"; fi
  if [ "${status:-0}" -ne 0 ]; then exit "$status"; fi
fi

work=$(mktemp -d /tmp/vellod-bench-XXXXXX)
chmod 755 "$work"
# A copy of the build as it is now: every vellod of the run is the same program even when the
# build is redone meanwhile.
mkdir "$work/build"
cp "$build/vellod" "$work/build/vellod"
# BEFORE_VELLOD names an earlier vellod program to measure as a peer ("before") on the same
# installation, for a before-and-after table of a change.
if [ -n "${BEFORE_VELLOD:-}" ]; then cp "$BEFORE_VELLOD" "$work/build/vellod_before"; fi
# The pristine installation, never the one scripts/run.sh serves and writes to (build/qor/).
cp -r "$build/dist" "$work/build/dist"
vellod_built=$(date -u -r "$build/vellod" '+%Y-%m-%d %H:%M UTC')
pids=()
cleanup() {
  # h2o and lighttpd signal their whole process group when they stop: the script is ending anyway.
  trap '' TERM
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
# A signal (Ctrl-C, a closed pipe) ends the script through its exit, so the servers stop too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

set_key() {  # set_key file key value: replaces the key's line or appends it
  local file=$1 key=$2 value=$3
  if grep -qi "^$key[ ,	]" "$file"; then
    sed -i "s|^$key[ ,	].*|$key $value|I" "$file"
  else
    echo "$key $value" >> "$file"
  fi
}

# start_vellod name port [docroot] [log] [handlers]: vellod on its own copy of the pristine
# installation (under $work/name), 2 handlers unless told, serving `docroot` when given; with log
# "on" it keeps the installation's combined access log, otherwise it has no log at all (like the
# nginx peers), and with `vellod_config_extra` set those lines added to its qorhttp.cfg. The
# program is $work/build/vellod unless `vellod_program` names another, and the installation is
# copied from $work/build/dist unless `vellod_dist` names another.
start_vellod() {
  local name=$1 port=$2 docroot=${3:-} log=${4:-off} handlers=${5:-2} qor="$work/$1"
  cp -r "${vellod_dist:-$work/build/dist}" "$qor"
  local cfg="$qor/config/qorhttp.cfg"
  set_key "$cfg" httplisten "127.0.0.1:$port"
  set_key "$cfg" handlers "$handlers"
  # Every benchmark client comes from 127.0.0.1: no limit per client address, unless the script
  # sets conn_per_client.
  set_key "$cfg" conn_per_client "${conn_per_client:-0}"
  set_key "$qor/config/admin.cfg" httplisten "127.0.0.1:$(free_port)"
  if [ -n "$docroot" ]; then
    set_key "$cfg" doc_root "$docroot"
  fi
  if [ "$log" != on ]; then
    sed -i '/^\(access\|error\|referer\|browser\)_log[ ,	]/Id' "$cfg"
  fi
  if [ -n "${vellod_config_extra:-}" ]; then
    printf '\n%s\n' "$vellod_config_extra" >>"$cfg"
  fi
  QORDIR="$qor" "${vellod_program:-$work/build/vellod}" S >"$qor/vellod.out" 2>&1 &
  pids+=($!)
}

# start_before name port [docroot] [log] [handlers]: the earlier program that BEFORE_VELLOD named,
# started as start_vellod starts the current one.
start_before() { vellod_program="$work/build/vellod_before" start_vellod "$@"; }

# start_nginx name port keepalive_timeout [docroot] [log] [worker_connections]: nginx with 2
# workers (1024 connections each unless told), sendfile, tcp_nopush and an open file cache; with
# log "on" a combined access log written through a 64 KiB buffer flushed every second, otherwise no
# access log. `nginx_server_extra`, when set, is added to its server block (a location);
# `nginx_open_file_cache` replaces the open file cache's settings.
start_nginx() {
  local name=$1 port=$2 keepalive=$3 dir="$work/$1"
  local docroot=${4:-$dir/htdocs} log=${5:-off} connections=${6:-1024}
  mkdir -p "$dir/htdocs" "$dir/temp" "$dir/logs"
  chmod -R 755 "$dir"
  local access_log="access_log off;"
  if [ "$log" = on ]; then
    access_log="access_log $dir/logs/access.log combined buffer=64k flush=1s;"
  fi
  cat >"$dir/nginx.conf" <<CONF
worker_processes 2;
worker_rlimit_nofile $((connections + 64));
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections $connections; }
http {
  $access_log
  sendfile on;
  tcp_nopush on;
  open_file_cache ${nginx_open_file_cache:-max=1000 inactive=60s};
  keepalive_timeout $keepalive;
  keepalive_requests 1000000;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $docroot;
    ${nginx_server_extra:-}
  }
}
CONF
  /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" >"$dir/out" 2>&1 &
  pids+=($!)
}

wait_for_port() {  # wait_for_port port what
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$1/"; then return 0; fi
    sleep 0.1
  done
  echo "$2 did not start" >&2
  exit 1
}

# make_fixture path bytes: a file of random bytes, dated a day back. A site's files are rarely
# written moments before they are asked for, and the servers trust their cached file facts for a
# while: nginx's open_file_cache for 60 s, lighttpd's stat cache for a second, vellod for a share of
# the file's age (cache_factor per cent of it; a day-old file: 14 minutes). A file written just
# before the run would send vellod alone to the disk on every request.
make_fixture() {
  head -c "$2" /dev/urandom >"$1"
  touch -d '1 day ago' "$1"
}

# raise_file_limit count: a server needs a descriptor for each connection; root may raise the
# script's own limit (and so its servers' and wrk's), others get the hard limit at most.
raise_file_limit() {
  if [ "$(ulimit -n)" -lt "$1" ]; then
    ulimit -n "$1" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
  fi
}

calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

# median of the arguments
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# start_lighttpd name port docroot: lighttpd in the foreground with 2 workers
# (server.max-worker), sendfile, long keep-alive, no access log. `lighttpd_extra`, when set, is
# added to its configuration (modules, dir-listing).
start_lighttpd() {
  local name=$1 port=$2 docroot=$3 dir="$work/$1"
  mkdir -p "$dir"
  cat >"$dir/lighttpd.conf" <<CONF
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$docroot"
server.errorlog = "$dir/error.log"
server.network-backend = "sendfile"
server.max-fds = 16384
server.max-connections = 8192
server.max-keep-alive-requests = 65535
server.max-keep-alive-idle = 65
server.max-worker = 2
mimetype.assign = (".bin" => "application/octet-stream", ".html" => "text/html")
${lighttpd_extra:-}
CONF
  /usr/sbin/lighttpd -D -f "$dir/lighttpd.conf" >"$dir/out" 2>&1 &
  pids+=($!)
}

# start_h2o name port docroot: h2o in the foreground with 2 threads, no access log.
start_h2o() {
  local name=$1 port=$2 docroot=$3 dir="$work/$1" user=""
  mkdir -p "$dir"
  # h2o refuses to run as root without a user to switch to.
  if [ "$(id -u)" -eq 0 ]; then user="user: nobody"; fi
  cat >"$dir/h2o.conf" <<CONF
$user
num-threads: 2
max-connections: 16384
error-log: $dir/error.log
http1-request-timeout: 65
listen:
  host: 127.0.0.1
  port: $port
hosts:
  default:
    paths:
      /:
        file.dir: $docroot
CONF
  /usr/bin/h2o -c "$dir/h2o.conf" >"$dir/out" 2>&1 &
  pids+=($!)
}

tree_pids() {  # tree_pids pid: the pid and its descendants (nginx's workers, h2o's helpers)
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v root="$1" '
    { line = $0; sub(/.*\) /, "", line); split(line, field, " "); parent[$1] = field[2] }
    END {
      want[root] = 1
      do {
        grew = 0
        for (pid in parent) if (!(pid in want) && (parent[pid] in want)) { want[pid] = 1; grew = 1 }
      } while (grew)
      for (pid in want) printf "%s ", pid
      print ""
    }'
}

clock_ticks=$(getconf CLK_TCK)

# cpu_seconds pids...: user plus system time of the processes (every thread of each), in seconds.
cpu_seconds() {
  local pid line ticks=0
  for pid in "$@"; do
    line=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    line=${line##*) }
    # utime and stime are fields 14 and 15 of the line, 12 and 13 after the command name.
    ticks=$((ticks + $(echo "$line" | awk '{ print $12 + $13 }')))
  done
  calc "$ticks / $clock_ticks"
}

# rss_kib pids...: the sum of the processes' resident memory (VmRSS), in KiB.
rss_kib() {
  local pid sum=0 kib
  for pid in "$@"; do
    kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || continue
    sum=$((sum + ${kib:-0}))
  done
  echo "$sum"
}

# wrk_figures: reads the output of `wrk --latency` and prints "total_requests requests/s MiB/s
# p50_ms p99_ms errors" (errors: socket errors, timeouts and non-2xx/3xx replies).
wrk_figures() {
  awk '
    function ms(text,   unit, value) {
      match(text, /[a-z]+$/); unit = substr(text, RSTART); value = substr(text, 1, RSTART - 1)
      if (unit == "us") return value / 1000
      if (unit == "s") return value * 1000
      if (unit == "m") return value * 60000
      return value
    }
    /^ +50% / { p50 = ms($2) }
    /^ +99% / { p99 = ms($2) }
    /requests in/ { total = $1 }
    /Socket errors:/ { gsub(/,/, ""); errors += $4 + $6 + $8 + $10 }
    /Non-2xx or 3xx responses:/ { errors += $5 }
    /^Requests\/sec:/ { requests = $2 }
    /^Transfer\/sec:/ {
      rate = $2; unit = substr(rate, length(rate) - 1); value = substr(rate, 1, length(rate) - 2)
      if (unit == "GB") value *= 1024; else if (unit == "KB") value /= 1024; else if (unit != "MB") value /= 1048576
      transfer = value
    }
    END { printf "%d %.0f %.1f %.3f %.3f %d\n", total, requests, transfer, p50, p99, errors }'
}

# wrk_turns wrk-options...: every server named in `servers` (an array; its URL in the associative
# array `url`) is measured with `wrk <options> <its url>` in turn, over `rounds` rounds, after a
# one-second warm-up of each. Prints a row of requests/s per round, then the medians, the median
# p99 latencies, and the ratio of vellod's median requests/s to the best other server's. Errors (socket errors, non-2xx/3xx) are counted
# and shown. The medians are left in the associative array `medians`.
declare -A medians=()
wrk_turns() {
  local server round figures
  declare -A runs=() p99s=() errors=()
  for server in "${servers[@]}"; do
    wrk -t2 -c2 -d1s "${url[$server]}" >/dev/null 2>&1 || true
  done
  printf '%-7s' round
  for server in "${servers[@]}"; do printf ' %14s' "$server"; done
  printf '\n'
  for round in $(seq 1 "$rounds"); do
    printf '%-7s' "$round"
    for server in "${servers[@]}"; do
      figures=$(wrk "$@" --latency "${url[$server]}" | wrk_figures)
      runs[$server]="${runs[$server]:-} $(echo "$figures" | awk '{ print $2 }')"
      p99s[$server]="${p99s[$server]:-} $(echo "$figures" | awk '{ print $5 }')"
      errors[$server]=$(( ${errors[$server]:-0} + $(echo "$figures" | awk '{ print $6 }') ))
      printf ' %14s' "$(echo "$figures" | awk '{ print $2 }')"
    done
    printf '\n'
  done
  printf '%-7s' median
  local best=0
  for server in "${servers[@]}"; do
    # shellcheck disable=SC2086
    medians[$server]=$(median ${runs[$server]})
    printf ' %14s' "${medians[$server]}"
    if [ "$server" != vellod ] && awk "BEGIN { exit !(${medians[$server]} > $best) }"; then
      best=${medians[$server]}
    fi
  done
  printf '\n%-7s' "p99 ms"
  for server in "${servers[@]}"; do
    # shellcheck disable=SC2086
    printf ' %14s' "$(median ${p99s[$server]})"
  done
  printf '\n%-7s' errors
  for server in "${servers[@]}"; do printf ' %14s' "${errors[$server]}"; done
  printf '\n'
  if [ "$best" != 0 ]; then
    printf 'vellod / best other: %s\n' "$(calc "${medians[vellod]} / $best")"
  fi
}
