#!/usr/bin/env bash
# The user-space instructions vellod executes per request, counted by callgrind: a figure that
# other work on the machine does not disturb, for comparing two builds where the requests/s of
# bench/run_bench.sh are within their noise. Each program given (default: build/vellod; e.g.
# `bench/instructions.sh old/vellod build/vellod`) runs under callgrind on its own copy of the
# pristine installation with one handler and no access log; after a warm-up, REQUESTS (default
# 2000) GETs of a 1 KiB file on one kept-alive connection, then as many on a connection each, are
# counted (every thread of the server, the kernel's work left out: see strace -c for that); with
# ACCESS_LOG=on the installation's access log stays, and its writer's work is counted too. Prints
# a Markdown table. With PROFILE_DIR set, the callgrind files are kept there
# (<program index>-<keep|close>.<pid>; read them with callgrind_annotate --inclusive=yes). Installs
# valgrind when missing. Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

requests=${REQUESTS:-2000}
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then programs=(build/vellod); fi
for program in "${programs[@]}"; do
  if [ ! -x "$program" ]; then
    echo "$program is not a program" >&2
    exit 1
  fi
done

extra_packages="valgrind"
source bench/common.sh

docroot="$work/docroot"
mkdir -p "$docroot"
make_fixture "$docroot/1k.bin" 1024

# count program index: prints "keep-alive close" instructions per request.
count() {
  local program=$1 index=$2 qor="$work/run$2" port pid figures=()
  cp -r "$work/build/dist" "$qor"
  port=$(free_port)
  set_key "$qor/config/qorhttp.cfg" httplisten "127.0.0.1:$port"
  set_key "$qor/config/qorhttp.cfg" handlers 1
  set_key "$qor/config/qorhttp.cfg" doc_root "$docroot"
  if [ "${ACCESS_LOG:-off}" != on ]; then
    sed -i '/^\(access\|error\|referer\|browser\)_log[ ,	]/Id' "$qor/config/qorhttp.cfg"
  fi
  set_key "$qor/config/admin.cfg" httplisten "127.0.0.1:$(free_port)"
  QORDIR="$qor" valgrind --tool=callgrind --instr-atstart=no \
    --callgrind-out-file="$qor/callgrind.%p" "$program" S >"$qor/vellod.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for_port "$port" "$program"
  for mode in keep close; do
    python3 bench/request_loop.py "$port" /1k.bin 200 "$mode"  # warm-up: the cache, the pools
    callgrind_control --zero "$pid" >/dev/null 2>&1
    callgrind_control --instr=on "$pid" >/dev/null 2>&1
    python3 bench/request_loop.py "$port" /1k.bin "$requests" "$mode"
    callgrind_control --instr=off "$pid" >/dev/null 2>&1
    rm -f "$qor"/callgrind.*
    callgrind_control --dump "$pid" >/dev/null 2>&1
    sleep 0.5
    figures+=("$(cat "$qor"/callgrind.* | awk -v n="$requests" '/^totals:/ { s += $2 } END { printf "%d", s / n }')")
    if [ -n "${PROFILE_DIR:-}" ]; then
      mkdir -p "$PROFILE_DIR"
      for file in "$qor"/callgrind.*; do cp "$file" "$PROFILE_DIR/$index-$mode.${file##*.}"; done
    fi
  done
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  echo "${figures[@]}"
}

echo "## Instructions per request (\`bench/instructions.sh\`, callgrind, $requests requests of 1 KiB each)"
echo
echo "| program | built | keep-alive | Connection: close |"
echo "|---|---|---:|---:|"
index=0
for program in "${programs[@]}"; do
  index=$((index + 1))
  read -r keep close < <(count "$program" "$index")
  echo "| $program | $(date -u -r "$program" '+%Y-%m-%d %H:%M UTC') | $keep | $close |"
done
