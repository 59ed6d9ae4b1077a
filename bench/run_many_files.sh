#!/usr/bin/env bash
# Many files: 100,000 distinct 1 KiB files (100 directories of 1,000), requested in random order by
# wrk (2 threads, 64 kept-alive connections, a Lua script that picks a file per request), against
# vellod, nginx (its open_file_cache sized for the site, max=FILES, or as large as the descriptor
# limit allows), lighttpd (2 workers) and h2o (2 threads), taking turns over ROUNDS rounds (default
# 3) of DURATION (default 10s). Prints each round's requests per second, the medians and vellod's
# ratio to the best peer, then vellod's resident memory before and after the runs (its file cache
# keeps every file it served: the growth shows what 100,000 files cost it). lighttpd's rows count
# errors where its descriptors run out. FILES changes the number of files. Every process the script
# starts is stopped by its pid. Needs a build (scripts/build.sh). Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
files=${FILES:-100000}

extra_packages="lighttpd h2o"
source bench/common.sh

docroot="$work/docroot"
mkdir -p "$docroot"
echo "making $files files" >&2
python3 - "$docroot" "$files" <<'PY'
import os, sys, time
root, count = sys.argv[1], int(sys.argv[2])
day_ago = time.time() - 86400
for n in range(count):
    directory = os.path.join(root, "f", "%03d" % (n // 1000))
    if n % 1000 == 0:
        os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "%05d.bin" % n)
    with open(path, "wb") as out:
        out.write(os.urandom(1024))
    os.utime(path, (day_ago, day_ago))
PY
chmod -R 755 "$docroot"
cat >"$work/random.lua" <<LUA
math.randomseed(os.time())
request = function()
  local n = math.random(0, $files - 1)
  return wrk.format("GET", string.format("/f/%03d/%05d.bin", math.floor(n / 1000), n))
end
LUA

# Where root may not raise the hard descriptor limit, it bounds nginx's open file cache.
raise_file_limit $((files + 2048))
nginx_cache=$(( $(ulimit -n) - 2048 ))
if [ "$nginx_cache" -gt "$files" ]; then nginx_cache=$files; fi

declare -A url=()
servers=(vellod nginx lighttpd h2o)
for server in "${servers[@]}"; do
  port=$(free_port)
  case $server in
    vellod) start_vellod vellod "$port" "$docroot" ;;
    # Its open file cache keeps a descriptor per file: as many as the descriptor limit allows
    # (a cache larger than the limit makes nginx answer 500 once it is full).
    nginx) nginx_open_file_cache="max=$nginx_cache inactive=60s" \
      start_nginx nginx "$port" 65 "$docroot" off "$((nginx_cache + 1024))" ;;
    lighttpd) start_lighttpd lighttpd "$port" "$docroot" ;;
    h2o) start_h2o h2o "$port" "$docroot" ;;
  esac
  wait_for_port "$port" "$server"
  url[$server]="http://127.0.0.1:$port/f/000/00000.bin"
done
vellod_pid=${pids[0]}
rss_before=$(rss_kib "$vellod_pid")

echo "== $files distinct 1 KiB files in random order, 64 connections, keep-alive, requests/s (nginx: open_file_cache max=$nginx_cache)"
wrk_turns -t2 -c64 -d"$duration" -s "$work/random.lua"
rss_after=$(rss_kib "$vellod_pid")
echo "vellod resident memory: $rss_before KiB before, $rss_after KiB after"
