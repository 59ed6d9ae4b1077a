#!/usr/bin/env bash
# A directory listing of 10,000 entries (ENTRIES changes it): requests per second of vellod's index
# page against nginx's autoindex and lighttpd's dir-listing (2 workers), wrk with 2 threads and
# 16 kept-alive connections (CONNECTIONS), taking turns over ROUNDS rounds (default 3) of DURATION
# (default 10s). Prints each round, the medians, vellod's ratio to the best peer and the size of
# each server's page. Every process the script starts is stopped by its pid. Needs a build
# (scripts/build.sh). Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
entries=${ENTRIES:-10000}
connections=${CONNECTIONS:-16}

extra_packages="lighttpd"
export nginx_server_extra="location /big/ { autoindex on; }"
export lighttpd_extra='server.modules += ("mod_dirlisting")
dir-listing.activate = "enable"'
source bench/common.sh

docroot="$work/docroot"
mkdir -p "$docroot/big"
python3 - "$docroot/big" "$entries" <<'PY'
import os, sys, time
root, count = sys.argv[1], int(sys.argv[2])
day_ago = time.time() - 86400
for n in range(count):
    path = os.path.join(root, "entry-%05d.txt" % n)
    with open(path, "wb") as out:
        out.write(b"x" * (n % 4096))
    os.utime(path, (day_ago, day_ago))
PY
chmod -R 755 "$docroot"

declare -A url=()
servers=(vellod nginx lighttpd)
for server in "${servers[@]}"; do
  port=$(free_port)
  case $server in
    vellod) start_vellod vellod "$port" "$docroot" ;;
    nginx) start_nginx nginx "$port" 65 "$docroot" ;;
    lighttpd) start_lighttpd lighttpd "$port" "$docroot" ;;
  esac
  wait_for_port "$port" "$server"
  url[$server]="http://127.0.0.1:$port/big/"
done
for server in "${servers[@]}"; do
  status=$(curl -s -o "$work/$server.page" -w '%{http_code}' "${url[$server]}")
  echo "$server: status $status, page $(wc -c <"$work/$server.page") bytes"
  if [ "$status" != 200 ]; then
    echo "$server does not list the directory" >&2
    exit 1
  fi
done

echo "== listing of $entries entries, $connections connections, keep-alive, requests/s"
wrk_turns -t2 -c"$connections" -d"$duration"
