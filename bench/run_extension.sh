#!/usr/bin/env bash
# A "hello" ISAPI extension (the sample hello.so: a few hundred bytes, with the header the server
# completes) against vellod's own static 1 KiB file in the same run, and against nginx answering
# the same bytes from `return 200`: wrk with 2 threads, 64 kept-alive connections, 10 s per run,
# the three taking turns over 3 rounds. No access logs. Prints each round's requests per second,
# the medians, and the ratios extension / static and extension / nginx. A short module call runs
# on its handler's thread, so the first ratio is the price of the extension interface itself.
# Both servers listen on free loopback ports and run from temporary directories; every process the
# script starts is stopped by its pid. Needs a build (scripts/build.sh). Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
threads=2
connections=${CONNECTIONS:-64}

hello_text=$(sed -n '/^static const char kText\[\] =/,/;$/p' extensions/samples/hello.c |
  sed -e '1d' -e 's/^ *"//' -e 's/\\n";\?$//' | tr '\n' '|' | sed 's/|$//')
# nginx answers the same body: the four lines of the sample, each ending in a line break.
nginx_body=$(printf '%s' "$hello_text" | sed 's/|/\\n/g')\\n
export nginx_server_extra="location = /hello { default_type text/plain; return 200 \"$nginx_body\"; }"

source bench/common.sh

docroot="$work/docroot"
mkdir -p "$docroot"
make_fixture "$docroot/1k.bin" 1024
chmod -R 755 "$docroot"

vellod_port=$(free_port)
nginx_port=$(free_port)
start_vellod vellod "$vellod_port" "$docroot"
start_nginx nginx "$nginx_port" 65 "$docroot"
wait_for_port "$vellod_port" vellod
wait_for_port "$nginx_port" nginx
# The same bytes from both.
vellod_body=$(curl -s "http://127.0.0.1:$vellod_port/samples/hello.so")
nginx_reply=$(curl -s "http://127.0.0.1:$nginx_port/hello")
if [ "$vellod_body" != "$nginx_reply" ]; then
  echo "the extension and nginx answer different bodies" >&2
  exit 1
fi

run_wrk() {  # run_wrk url -> requests/s
  wrk -t"$threads" -c"$connections" -d"$duration" "$1" | awk '/^Requests\/sec:/ { printf "%.0f\n", $2 }'
}

declare -A url=(
  [extension]="http://127.0.0.1:$vellod_port/samples/hello.so"
  [static]="http://127.0.0.1:$vellod_port/1k.bin"
  [nginx]="http://127.0.0.1:$nginx_port/hello")
declare -A results=([extension]="" [static]="" [nginx]="")
echo "== hello extension vs static 1 KiB vs nginx return 200, $connections connections, keep-alive"
printf '%-6s %14s %14s %14s\n' round extension static nginx
for round in $(seq 1 "$rounds"); do
  declare -A line=()
  for what in extension static nginx; do
    r=$(run_wrk "${url[$what]}")
    results[$what]+="$r "
    line[$what]=$r
  done
  printf '%-6s %14s %14s %14s\n' "$round" "${line[extension]}" "${line[static]}" "${line[nginx]}"
done
declare -A med=()
for what in extension static nginx; do
  # shellcheck disable=SC2086
  med[$what]=$(median ${results[$what]})
done
printf '%-6s %14.0f %14.0f %14.0f\n' median "${med[extension]}" "${med[static]}" "${med[nginx]}"
printf 'extension / static: %s   extension / nginx: %s   (vellod built %s)\n' \
  "$(calc "${med[extension]} / ${med[static]}")" "$(calc "${med[extension]} / ${med[nginx]}")" \
  "$vellod_built"
