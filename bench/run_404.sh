#!/usr/bin/env bash
# A first benchmark: requests per second of vellod and nginx answering 404 for a missing file,
# measured with wrk (2 threads, 64 kept-alive connections, 10 s per run), the two servers taking
# turns over 3 rounds. Both listen on free loopback ports and run from temporary directories;
# every process the script starts is stopped by its pid. Installs wrk and nginx from Debian's
# packages when they are missing. Needs a build (scripts/build.sh; VELLOD_BUILD_DIR names another
# build tree). Never part of the tests.
#
# Both keep their connections after a 404, as after a 200; the third column (nginx closing every
# connection) shows what a new connection per 404 would cost, as vellod's 404s once did.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
threads=2
connections=64

source bench/common.sh

vellod_port=$(free_port)
start_vellod vellod "$vellod_port"

nginx_port=$(free_port)
nginx_close_port=$(free_port)
start_nginx nginx "$nginx_port" 65
start_nginx nginx-close "$nginx_close_port" 0

wait_for_port "$vellod_port" vellod
wait_for_port "$nginx_port" nginx
wait_for_port "$nginx_close_port" "nginx (closing)"

run_wrk() {  # run_wrk port -> requests per second
  wrk -t"$threads" -c"$connections" -d"$duration" "http://127.0.0.1:$1/missing.html" |
    awk '/^Requests\/sec:/ { print $2 }'
}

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
