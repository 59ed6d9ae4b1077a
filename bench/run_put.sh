#!/usr/bin/env bash
# PUT of 1 MiB bodies (SIZE bytes) at 16 kept-alive connections (CONNECTIONS): vellod against
# nginx's dav module (dav_methods PUT), both writing into a document root on the same disk with
# their own policies alike (no fsync: neither syncs an upload), each request to one of 1,000 file
# names at random (so that most replace a file, as a site's uploads do after the first minute).
# wrk with 2 threads, taking turns over ROUNDS rounds (default 3) of DURATION (default 10s); prints
# each round, the medians and vellod's ratio to nginx. Every process the script starts is stopped
# by its pid. Needs a build (scripts/build.sh). Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
size=${SIZE:-1048576}
connections=${CONNECTIONS:-16}

export nginx_server_extra="location /up/ { dav_methods PUT; create_full_put_path on;
  client_max_body_size $((size + 1024)); client_body_buffer_size 128k; }"
source bench/common.sh

declare -A url=()
servers=(vellod nginx)
for server in "${servers[@]}"; do
  docroot="$work/docroot-$server"
  mkdir -p "$docroot/up"
  echo hello >"$docroot/index.html"
  chmod -R 777 "$docroot"
  port=$(free_port)
  case $server in
    # Every client may change /up.
    vellod) vellod_config_extra=$'dir_ctrl open\n/dir_ctrl\ndir_access /up open' \
      start_vellod vellod "$port" "$docroot" ;;
    nginx) start_nginx nginx "$port" 65 "$docroot" ;;
  esac
  wait_for_port "$port" "$server"
  url[$server]="http://127.0.0.1:$port/up/"
done
cat >"$work/put.lua" <<LUA
local body = string.rep("v", $size)
math.randomseed(os.time())
request = function()
  return wrk.format("PUT", string.format("/up/file-%03d.bin", math.random(0, 999)), nil, body)
end
LUA
for server in "${servers[@]}"; do
  status=$(curl -s -o /dev/null -w '%{http_code}' -T "$work/put.lua" "${url[$server]}check.bin")
  if [ "$status" != 201 ] && [ "$status" != 200 ] && [ "$status" != 204 ]; then
    echo "$server refuses PUT: $status" >&2
    exit 1
  fi
done

echo "== PUT of $size bytes, $connections connections, keep-alive, requests/s"
wrk_turns -t2 -c"$connections" -d"$duration" -s "$work/put.lua"
