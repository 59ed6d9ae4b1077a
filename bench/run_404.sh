#!/usr/bin/env bash
# A first benchmark: requests per second of vellod and nginx answering 404 for a missing file,
# measured with wrk (2 threads, 64 kept-alive connections, 10 s per run), the two servers taking
# turns over 3 rounds. Both listen on free loopback ports and run from temporary directories;
# every process the script starts is stopped by its pid. Installs wrk and nginx from Debian's
# packages when they are missing. Needs a build (scripts/build.sh; VELLOD_BUILD_DIR names another
# build tree). Never part of the tests.
#
# vellod answers every status of 400 and above with "Connection: Close", so each of its 404s costs
# a new connection while nginx keeps its connections; the third row (nginx closing every
# connection too) shows what that difference alone is worth.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
threads=2
connections=64

build=${VELLOD_BUILD_DIR:-build}
if [ ! -x "$build/vellod" ]; then
  echo "$build/vellod is missing: run scripts/build.sh first" >&2
  exit 1
fi
missing=()
command -v wrk >/dev/null || missing+=(wrk)
[ -x /usr/sbin/nginx ] || missing+=(nginx-light)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  # The nginx package would start a system service on port 80: forbid service starts meanwhile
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
pids=()
cleanup() {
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

# vellod on a copy of the default installation.
vellod_port=$(free_port)
cp -r "$build/qor" "$work/qor"
set_key "$work/qor/config/qorhttp.cfg" httplisten "127.0.0.1:$vellod_port"
set_key "$work/qor/config/qorhttp.cfg" handlers 2
set_key "$work/qor/config/admin.cfg" httplisten "127.0.0.1:$(free_port)"
QORDIR="$work/qor" "$build/vellod" S >"$work/vellod.out" 2>&1 &
pids+=($!)

# nginx: 2 workers, no access log, an empty document root; a second one closes every connection.
start_nginx() {  # start_nginx name port keepalive_timeout
  local name=$1 port=$2 keepalive=$3 dir="$work/$1"
  mkdir -p "$dir/htdocs" "$dir/temp"
  chmod -R 755 "$dir"
  cat >"$dir/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout $keepalive;
  keepalive_requests 1000000;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $dir/htdocs;
  }
}
CONF
  /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" >"$dir/out" 2>&1 &
  pids+=($!)
}
nginx_port=$(free_port)
nginx_close_port=$(free_port)
start_nginx nginx "$nginx_port" 65
start_nginx nginx-close "$nginx_close_port" 0

wait_for_port() {  # wait_for_port port what
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$1/"; then return 0; fi
    sleep 0.1
  done
  echo "$2 did not start" >&2
  exit 1
}
wait_for_port "$vellod_port" vellod
wait_for_port "$nginx_port" nginx
wait_for_port "$nginx_close_port" "nginx (closing)"

run_wrk() {  # run_wrk port -> requests per second
  wrk -t"$threads" -c"$connections" -d"$duration" "http://127.0.0.1:$1/missing.html" |
    awk '/^Requests\/sec:/ { print $2 }'
}

calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

declare -A total=([vellod]=0 [nginx]=0 [nginx-close]=0)
declare -A port=([vellod]=$vellod_port [nginx]=$nginx_port [nginx-close]=$nginx_close_port)
printf '%-6s %14s %14s %20s\n' round vellod nginx "nginx (closing)"
for round in $(seq 1 "$rounds"); do
  declare -A result=()
  for server in vellod nginx nginx-close; do
    result[$server]=$(run_wrk "${port[$server]}")
    total[$server]=$(calc "${total[$server]} + ${result[$server]}")
  done
  printf '%-6s %14.0f %14.0f %20.0f\n' "$round" "${result[vellod]}" "${result[nginx]}" \
    "${result[nginx-close]}"
done
mean() { calc "${total[$1]} / $rounds"; }
printf '%-6s %14.0f %14.0f %20.0f\n' mean "$(mean vellod)" "$(mean nginx)" "$(mean nginx-close)"
printf 'vellod / nginx: %.2f   vellod / nginx (closing): %.2f\n' \
  "$(calc "$(mean vellod) / $(mean nginx)")" "$(calc "$(mean vellod) / $(mean nginx-close)")"
