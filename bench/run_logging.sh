#!/usr/bin/env bash
# The cost of access logging: vellod with its combined access log and without any log, against
# nginx with a buffered combined access log (buffer=64k flush=1s) and with access_log off, all four
# serving the same 1 KiB file to wrk (2 threads, 64 kept-alive connections, 10 s per run), taking
# turns over 3 rounds. Prints each round's requests per second, the medians, each server's ratio
# of logging on to off, and vellod's ratio to nginx with logging on and off. Also checks that
# vellod's log holds one line per request wrk counted. Every server listens on a free loopback
# port and runs from a temporary directory; every process the script starts is stopped by its pid.
# Installs wrk and nginx from Debian's packages when they are missing. Needs a build
# (scripts/build.sh; VELLOD_BUILD_DIR names another build tree). Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
threads=2
connections=${CONNECTIONS:-64}

source bench/common.sh

docroot="$work/docroot"
mkdir -p "$docroot"
make_fixture "$docroot/1k.bin" 1024
chmod -R 755 "$docroot"

servers=(vellod_on vellod_off nginx_on nginx_off)
declare -A port=()
for server in "${servers[@]}"; do
  port[$server]=$(free_port)
  case $server in
    vellod_*) start_vellod "$server" "${port[$server]}" "$docroot" "${server#vellod_}" ;;
    nginx_*) start_nginx "$server" "${port[$server]}" 65 "$docroot" "${server#nginx_}" ;;
  esac
done
for server in "${servers[@]}"; do
  wait_for_port "${port[$server]}" "$server"
done

run_wrk() {  # run_wrk port -> "requests/s total-requests"
  wrk -t"$threads" -c"$connections" -d"$duration" "http://127.0.0.1:$1/1k.bin" | awk '
    /requests in/ { total = $1 }
    /^Requests\/sec:/ { requests = $2 }
    END { printf "%.0f %d\n", requests, total }'
}

echo "== 1k.bin, $connections connections, keep-alive, requests per second"
printf '%-6s' round
printf ' %12s' "${servers[@]}"
printf '\n'
declare -A results=() counted=()
for round in $(seq 1 "$rounds"); do
  printf '%-6s' "$round"
  for server in "${servers[@]}"; do
    read -r r total < <(run_wrk "${port[$server]}")
    results[$server]+="$r "
    counted[$server]=$((${counted[$server]:-0} + total))
    printf ' %12s' "$r"
  done
  printf '\n'
done
declare -A med=()
printf '%-6s' median
for server in "${servers[@]}"; do
  # shellcheck disable=SC2086
  med[$server]=$(median ${results[$server]})
  printf ' %12.0f' "${med[$server]}"
done
printf '\n'
printf 'logging on / off: vellod %.2f, nginx %.2f\n' \
  "$(calc "${med[vellod_on]} / ${med[vellod_off]}")" "$(calc "${med[nginx_on]} / ${med[nginx_off]}")"
printf 'vellod / nginx: logging on %.2f, logging off %.2f\n' \
  "$(calc "${med[vellod_on]} / ${med[nginx_on]}")" "$(calc "${med[vellod_off]} / ${med[nginx_off]}")"

# The log is complete once vellod has stopped: its stop writes every buffered line.
vellod_pid=${pids[0]}
kill -TERM "$vellod_pid"
for _ in $(seq 1 200); do
  kill -0 "$vellod_pid" 2>/dev/null || break
  sleep 0.1
done
# wrk counts the requests answered within its run; a few more may be answered as it stops.
lines=$(grep -vc '^#' "$work/vellod_on/logs/access.log" || true)
printf 'vellod log lines: %d for %d requests counted by wrk\n' "$lines" "${counted[vellod_on]}"
