#!/usr/bin/env bash
# What a large configuration costs a request: vellod on the default configuration and on one with
# 1,000 virtual hosts, 1,000 directory access entries, 200 redirect rules and 100 aliases, both
# answering the same request: a 1 KiB file in the deepest protected directory of the host that a
# walk of the hosts (newest first) would reach last, with valid Basic credentials and a Host header
# with its port, as browsers send it. A third, small configuration protects only that directory
# (one group, one entry): large / small is what the size of the configuration costs, large /
# default adds what signing in costs. wrk (2 threads, 64 kept-alive connections, 10 s per run), the
# configurations taking turns over 3 rounds; prints each round, the medians and the ratios. Then,
# unless INSTRUCTIONS=0, the user-space instructions per request of each (callgrind, as
# bench/instructions.sh counts them: one handler, REQUESTS requests on one kept-alive connection),
# a figure that other load on the machine does not disturb.
# BEFORE_VELLOD names an earlier vellod program, measured the same way in the same run.
# Needs a build (scripts/build.sh; VELLOD_BUILD_DIR names another build tree). Never part of the
# tests.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
threads=2
connections=${CONNECTIONS:-64}
requests=${REQUESTS:-2000}
hosts=1000
entries=1000
redirects=200
aliases=100
groups=20

if [ "${INSTRUCTIONS:-1}" != 0 ]; then extra_packages="valgrind"; fi
source bench/common.sh

# The site: the deepest protected directory holds the file; every host serves the same root.
docroot="$work/docroot"
deep="deep/l1/l2/l3/l4/l5"
mkdir -p "$docroot/$deep" "$docroot/aliased"
make_fixture "$docroot/$deep/1k.bin" 1024
chmod -R 755 "$docroot"
path="/$deep/1k.bin"
# The host read first: the walk of the hosts, newest first, reaches it last.
host_name="host0001.test"
credentials="Authorization: Basic $(printf 'user0001:pass0001' | base64)"

# large_config file: appends the large configuration's lines to `file`. The lists come before the
# virtual hosts, which take them from the main record as they stand at each "/virtualhost".
large_config() {
  {
    for g in $(seq -f '%03g' 0 $((groups - 1))); do
      echo "user_group group$g"
      for u in $(seq -f '%04g' 1 10); do echo "user$u pass$u"; done
      echo "/user_group"
    done
    # The protected control names the group read first, which a walk of the groups reaches last.
    printf 'dir_ctrl open\ndir_index yes\n/dir_ctrl\n'
    printf 'dir_ctrl locked\ngroup group000\n/dir_ctrl\n'
    # The deepest protected directory is read first (a walk of the entries, newest first, reaches
    # it last), then its open parents, then further directories, half of them protected.
    echo "dir_access /$deep locked"
    local dir="" part
    for part in deep l1 l2 l3 l4; do
      dir="$dir/$part"
      echo "dir_access $dir open"
    done
    for i in $(seq -f '%04g' 1 $((entries - 6))); do
      if [ $((10#$i % 2)) -eq 0 ]; then echo "dir_access /area$i locked"; else echo "dir_access /area$i open"; fi
    done
    for i in $(seq -f '%03g' 1 "$redirects"); do echo "redirect old$i /moved$i.html"; done
    for i in $(seq -f '%03g' 1 "$aliases"); do echo "alias alias$i $docroot/aliased"; done
    for i in $(seq -f '%04g' 1 "$hosts"); do
      printf 'virtualhost host%s.test\ndoc_root %s\n/virtualhost\n' "$i" "$docroot"
    done
  } >>"$1"
}

# small_config file: appends the small configuration's lines to `file`: the protected directory
# alone.
small_config() {
  printf 'user_group group000
user0001 pass0001
/user_group
' >>"$1"
  printf 'dir_ctrl locked
group group000
/dir_ctrl
dir_access /%s locked
' "$deep" >>"$1"
}

# The pristine installation with the large configuration, and with the small one.
large_dist="$work/dist-large"
cp -r "$work/build/dist" "$large_dist"
large_config "$large_dist/config/qorhttp.cfg"
small_dist="$work/dist-small"
cp -r "$work/build/dist" "$small_dist"
small_config "$small_dist/config/qorhttp.cfg"

# Servers: "default", "small" and "large" run the current program; with BEFORE_VELLOD also
# "before-default", "before-small" and "before-large".
servers=(default small large)
if [ -n "${BEFORE_VELLOD:-}" ]; then servers+=(before-default before-small before-large); fi
declare -A port=()
for server in "${servers[@]}"; do
  port[$server]=$(free_port)
  dist="$work/build/dist"
  if [[ $server == *large ]]; then dist="$large_dist"; fi
  if [[ $server == *small ]]; then dist="$small_dist"; fi
  if [[ $server == before-* ]]; then
    vellod_dist="$dist" start_before "$server" "${port[$server]}" "$docroot"
  else
    vellod_dist="$dist" start_vellod "$server" "${port[$server]}" "$docroot"
  fi
done
for server in "${servers[@]}"; do
  wait_for_port "${port[$server]}" "$server"
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "Host: $host_name:${port[$server]}" \
    -H "$credentials" "http://127.0.0.1:${port[$server]}$path")
  unauthorised=$(curl -s -o /dev/null -w '%{http_code}' -H "Host: $host_name:${port[$server]}" \
    "http://127.0.0.1:${port[$server]}$path")
  echo "$server: $status with credentials, $unauthorised without"
  if [ "$status" != 200 ]; then
    echo "$server does not answer 200" >&2
    exit 1
  fi
done

run_wrk() {  # run_wrk port -> requests per second
  wrk -t"$threads" -c"$connections" -d"$duration" -H "Host: $host_name:$1" -H "$credentials" \
    "http://127.0.0.1:$1$path" | awk '/^Requests\/sec:/ { printf "%.0f\n", $2 }'
}

echo
echo "== $path on $host_name, $connections connections, keep-alive, with credentials"
printf '%-6s' round
for server in "${servers[@]}"; do printf ' %16s' "$server"; done
echo
declare -A results=()
for round in $(seq 1 "$rounds"); do
  printf '%-6s' "$round"
  for server in "${servers[@]}"; do
    r=$(run_wrk "${port[$server]}")
    results[$server]+="$r "
    printf ' %16s' "$r"
  done
  echo
done
declare -A med=()
printf '%-6s' median
for server in "${servers[@]}"; do
  # shellcheck disable=SC2086
  med[$server]=$(median ${results[$server]})
  printf ' %16.0f' "${med[$server]}"
done
echo
ratios() {  # ratios prefix figures-array-name what
  local -n of=$2
  local label=${1%-}
  printf '%slarge / default (%s): %.3f   large / small: %.3f\n' "${label:+$label: }" "$3" \
    "$(calc "${of[${1}large]} / ${of[${1}default]}")" "$(calc "${of[${1}large]} / ${of[${1}small]}")"
}
ratios "" med "requests per second"
if [ -n "${BEFORE_VELLOD:-}" ]; then ratios before- med "requests per second"; fi

# Every server of the wrk runs stops before callgrind runs, so that it counts undisturbed.
for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
pids=()
if [ "${INSTRUCTIONS:-1}" = 0 ]; then exit 0; fi

# count server: instructions per request on one kept-alive connection, one handler.
count() {
  local server=$1 qor="$work/count-$1" port pid program="$work/build/vellod"
  if [[ $server == before-* ]]; then program="$work/build/vellod_before"; fi
  case $server in
    *large) cp -r "$large_dist" "$qor" ;;
    *small) cp -r "$small_dist" "$qor" ;;
    *) cp -r "$work/build/dist" "$qor" ;;
  esac
  port=$(free_port)
  set_key "$qor/config/qorhttp.cfg" httplisten "127.0.0.1:$port"
  set_key "$qor/config/qorhttp.cfg" handlers 1
  set_key "$qor/config/qorhttp.cfg" conn_per_client 0
  set_key "$qor/config/qorhttp.cfg" doc_root "$docroot"
  sed -i '/^\(access\|error\|referer\|browser\)_log[ ,	]/Id' "$qor/config/qorhttp.cfg"
  set_key "$qor/config/admin.cfg" httplisten "127.0.0.1:$(free_port)"
  QORDIR="$qor" valgrind --tool=callgrind --instr-atstart=no \
    --callgrind-out-file="$qor/callgrind.%p" "$program" S >"$qor/vellod.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 1 600); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then break; fi
    sleep 0.1
  done
  local headers=("Host: $host_name:$port" "$credentials")
  python3 bench/request_loop.py "$port" "$path" 200 keep "${headers[@]}"  # warm-up
  callgrind_control --zero "$pid" >/dev/null 2>&1
  callgrind_control --instr=on "$pid" >/dev/null 2>&1
  python3 bench/request_loop.py "$port" "$path" "$requests" keep "${headers[@]}"
  callgrind_control --instr=off "$pid" >/dev/null 2>&1
  rm -f "$qor"/callgrind.*
  callgrind_control --dump "$pid" >/dev/null 2>&1
  sleep 0.5
  cat "$qor"/callgrind.* | awk -v n="$requests" '/^totals:/ { s += $2 } END { printf "%d\n", s / n }'
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
}

echo
echo "== instructions per request (callgrind, $requests requests, one kept-alive connection)"
declare -A instructions=()
for server in "${servers[@]}"; do
  instructions[$server]=$(count "$server")
  printf '%-16s %12s\n' "$server" "${instructions[$server]}"
done
ratios "" instructions instructions
if [ -n "${BEFORE_VELLOD:-}" ]; then ratios before- instructions instructions; fi
