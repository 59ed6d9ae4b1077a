# Shared by the benchmark scripts: installs wrk and nginx when missing, starts vellod and nginx on
# free loopback ports from a temporary directory, and stops every process it started (by pid) when
# the script ends. Source it from a script that has `set -euo pipefail` and runs in the project's
# root.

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

# start_vellod name port [docroot] [log]: vellod on its own copy of the default installation
# (under $work/name), 2 handlers, serving `docroot` when given; with log "on" it keeps the
# installation's combined access log, otherwise it has no log at all (like the nginx peers).
start_vellod() {
  local name=$1 port=$2 docroot=${3:-} log=${4:-off} qor="$work/$1"
  cp -r "$build/qor" "$qor"
  local cfg="$qor/config/qorhttp.cfg"
  set_key "$cfg" httplisten "127.0.0.1:$port"
  set_key "$cfg" handlers 2
  set_key "$qor/config/admin.cfg" httplisten "127.0.0.1:$(free_port)"
  if [ -n "$docroot" ]; then
    set_key "$cfg" doc_root "$docroot"
  fi
  if [ "$log" != on ]; then
    sed -i '/^\(access\|error\|referer\|browser\)_log[ ,	]/Id' "$cfg"
  fi
  QORDIR="$qor" "$build/vellod" S >"$qor/vellod.out" 2>&1 &
  pids+=($!)
}

# start_nginx name port keepalive_timeout [docroot] [log]: nginx with 2 workers, sendfile,
# tcp_nopush and an open file cache; with log "on" a combined access log written through a 64 KiB
# buffer flushed every second, otherwise no access log.
start_nginx() {
  local name=$1 port=$2 keepalive=$3 dir="$work/$1"
  local docroot=${4:-$dir/htdocs} log=${5:-off}
  mkdir -p "$dir/htdocs" "$dir/temp" "$dir/logs"
  chmod -R 755 "$dir"
  local access_log="access_log off;"
  if [ "$log" = on ]; then
    access_log="access_log $dir/logs/access.log combined buffer=64k flush=1s;"
  fi
  cat >"$dir/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  $access_log
  sendfile on;
  tcp_nopush on;
  open_file_cache max=1000 inactive=60s;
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

calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

# median of the arguments
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
