#!/usr/bin/env bash
# 10,000 active kept-alive connections (CONNECTIONS), every one of them asking all the time for a
# 1 KiB file: requests per second and p99 latency of vellod (one handler per 1,023 connections, at
# least one per CPU), nginx (2 workers) and h2o (2 threads), wrk with 2 threads, taking turns over
# ROUNDS rounds (default 3) of DURATION (default 10s). Raises its own descriptor limit (root may).
# Every process the script starts is stopped by its pid. Needs a build (scripts/build.sh). Never
# part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-10000}

extra_packages="h2o"
source bench/common.sh

raise_file_limit $((connections + 2048))
docroot="$work/docroot"
mkdir -p "$docroot"
make_fixture "$docroot/1k.bin" 1024
chmod -R 755 "$docroot"

handlers=$(( (connections + 1022) / 1023 ))
if [ "$handlers" -lt "$(nproc)" ]; then handlers=$(nproc); fi
declare -A url=()
servers=(vellod nginx h2o)
for server in "${servers[@]}"; do
  port=$(free_port)
  case $server in
    vellod) start_vellod vellod "$port" "$docroot" off "$handlers" ;;
    nginx) start_nginx nginx "$port" 65 "$docroot" off "$((connections / 2 + 1024))" ;;
    h2o) start_h2o h2o "$port" "$docroot" ;;
  esac
  wait_for_port "$port" "$server"
  url[$server]="http://127.0.0.1:$port/1k.bin"
done

echo "== $connections active connections, 1 KiB, keep-alive, requests/s (vellod: $handlers handlers)"
wrk_turns -t2 -c"$connections" -d"$duration" --timeout 10s
