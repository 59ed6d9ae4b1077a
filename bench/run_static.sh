#!/usr/bin/env bash
# Static files side by side: vellod and nginx serving the same document root (a 1 KiB and a
# 1 MiB file) to wrk (2 threads, 64 kept-alive connections, 10 s per run), the servers taking
# turns over 3 rounds. Neither writes an access log. Prints each round's requests per second and MiB per second, the medians and
# vellod's ratio to nginx. Both listen on free loopback ports and run from temporary directories;
# every process the script starts is stopped by its pid. Installs wrk and nginx from Debian's
# packages when they are missing. Needs a build (scripts/build.sh; VELLOD_BUILD_DIR names another
# build tree). Never part of the tests.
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
make_fixture "$docroot/1m.bin" 1048576
chmod -R 755 "$docroot"

vellod_port=$(free_port)
nginx_port=$(free_port)
start_vellod vellod "$vellod_port" "$docroot"
start_nginx nginx "$nginx_port" 65 "$docroot"
wait_for_port "$vellod_port" vellod
wait_for_port "$nginx_port" nginx

run_wrk() {  # run_wrk port file -> "requests/s MiB/s"
  wrk -t"$threads" -c"$connections" -d"$duration" "http://127.0.0.1:$1/$2" | awk '
    /^Requests\/sec:/ { requests = $2 }
    /^Transfer\/sec:/ {
      rate = $2; unit = substr(rate, length(rate) - 1); value = substr(rate, 1, length(rate) - 2)
      if (unit == "GB") value *= 1024; else if (unit == "KB") value /= 1024; else if (unit != "MB") value /= 1048576
      transfer = value
    }
    END { printf "%.0f %.1f\n", requests, transfer }'
}

declare -A port=([vellod]=$vellod_port [nginx]=$nginx_port)
declare -A med_r=() med_m=()
for file in 1k.bin 1m.bin; do
  echo "== $file, $connections connections, keep-alive"
  printf '%-6s %22s %22s\n' round "vellod req/s (MiB/s)" "nginx req/s (MiB/s)"
  declare -A requests=([vellod]="" [nginx]="") mib=([vellod]="" [nginx]="")
  for round in $(seq 1 "$rounds"); do
    declare -A line=()
    for server in vellod nginx; do
      read -r r m < <(run_wrk "${port[$server]}" "$file")
      requests[$server]+="$r "
      mib[$server]+="$m "
      line[$server]=$(printf '%.0f (%.1f)' "$r" "$m")
    done
    printf '%-6s %22s %22s\n' "$round" "${line[vellod]}" "${line[nginx]}"
  done
  for server in vellod nginx; do
    # shellcheck disable=SC2086
    med_r[$server]=$(median ${requests[$server]})
    # shellcheck disable=SC2086
    med_m[$server]=$(median ${mib[$server]})
  done
  printf '%-6s %22s %22s\n' median "$(printf '%.0f (%.1f)' "${med_r[vellod]}" "${med_m[vellod]}")" \
    "$(printf '%.0f (%.1f)' "${med_r[nginx]}" "${med_m[nginx]}")"
  printf 'vellod / nginx: requests %.2f, MiB/s %.2f\n' \
    "$(calc "${med_r[vellod]} / ${med_r[nginx]}")" "$(calc "${med_m[vellod]} / ${med_m[nginx]}")"
done
