#!/usr/bin/env bash
# vellod's log analysis against GoAccess on the same access log: LINES (default 1,000,000) lines
# in the form vellod's combined format writes (blanks of the request line, agent and referrer as
# "+"), spread over 30 days, 2,000 files, 60 browsers, 300 referrers and 25 users. vellod analyses
# through its administration port, one report per request on its single administration handler
# thread; GoAccess 1.7 (single-threaded) parses the same lines and writes its whole JSON report.
# Both read the file from the page cache (it is read once before the rounds). Prints, per round,
# the seconds of GoAccess, of one vellod chart (requests per day), of one vellod top list
# (browsers) and of the seven reports the site's log analysis page asks for; then the medians and
# the ratios GoAccess / vellod (above 1: vellod is faster). Installs goaccess from Debian's
# packages when it is missing. Needs a build (scripts/build.sh; VELLOD_BUILD_DIR names another
# build tree). Never part of the tests; every process it starts is stopped by its pid.
set -euo pipefail
cd "$(dirname "$0")/.."

lines=${LINES:-1000000}
rounds=${ROUNDS:-3}
build=${VELLOD_BUILD_DIR:-build}
for needed in "$build/vellod" "$build/dist"; do
  if [ ! -e "$needed" ]; then
    echo "$needed is missing: run scripts/build.sh first" >&2
    exit 1
  fi
done
if ! command -v goaccess >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends goaccess
fi

work=$(mktemp -d /tmp/vellod-analysis-XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
set_key() {  # set_key file key value: replaces the key's line or appends it
  local file=$1 key=$2 value=$3
  if grep -qi "^$key[ ,	]" "$file"; then
    sed -i "s|^$key[ ,	].*|$key $value|I" "$file"
  else
    echo "$key $value" >> "$file"
  fi
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
seconds() { python3 -c 'import time; print(f"{time.monotonic():.6f}")'; }

# The log, generated the same way on every run.
python3 - "$work/lines.log" "$lines" <<'PY'
import random, sys
path, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240601)
months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
files = ["/section%d/page%d.html" % (i % 40, i) for i in range(2000)]
agents = ["Mozilla/5.0+(X11;+Linux+x86_64;+rv:%d.0)+Gecko/20100101+Firefox/%d.0" % (v, v) for v in range(60)]
referers = ["http://site%d.example/links/%d.html" % (i % 50, i) for i in range(300)] + ["-"] * 100
users = ["user%d" % i for i in range(25)] + ["-"] * 75
with open(path, "w", newline="") as out:
    for n in range(count):
        day = 1 + n * 30 // count
        hour, minute, second = rng.randrange(24), rng.randrange(60), rng.randrange(60)
        target = rng.choice(files)
        if rng.random() < 0.2:
            target += "?q=%d" % rng.randrange(1000)
        out.write('10.%d.%d.%d - %s [%02d/Mar/2024:%02d:%02d:%02d +0000] "GET+%s+HTTP/1.1" %d %d "%s" "%s"\r\n' % (
            rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.choice(users), day,
            hour, minute, second, target, 200 if rng.random() < 0.95 else 404,
            rng.randrange(200, 90000), rng.choice(referers), rng.choice(agents)))
PY

# A copy of the pristine installation, never the one scripts/run.sh serves and writes to.
qor="$work/qor"
cp -r "$build/dist" "$qor"
port=$(free_port)
admin_port=$(free_port)
set_key "$qor/config/qorhttp.cfg" httplisten "127.0.0.1:$port"
set_key "$qor/config/qorhttp.cfg" access_log "combined %QORDIR%/logs/bench.log"
set_key "$qor/config/admin.cfg" httplisten "127.0.0.1:$admin_port"
printf '\nuser_group administrators\nbench bench-password\n/user_group\n' >> "$qor/config/admin.cfg"
{
  echo '#%h %l %u %t "%r" %s %b "%{Referer}i" "%{User-agent}i"'
  cat "$work/lines.log"
} > "$qor/logs/bench.log"
QORDIR="$qor" "$build/vellod" S >"$work/vellod.out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  if curl -s -o /dev/null "http://127.0.0.1:$admin_port/"; then break; fi
  sleep 0.1
done
cat "$work/lines.log" "$qor/logs/bench.log" > /dev/null

report() {  # report option: runs one analysis, fails unless it answered with data
  local page
  page=$(curl -s -u bench:bench-password "http://127.0.0.1:$admin_port/qorcfg?p0=blank.htm&p1=logstat&p2=$1")
  case $page in
    *'var hdrstr = ""'*) echo "the analysis failed: ${page:0:300}" >&2; exit 1 ;;
  esac
}
time_of() {  # time_of command...: seconds the command takes
  local start end
  start=$(seconds)
  "$@"
  end=$(seconds)
  calc "$end - $start"
}
site_reports() {
  for option in 0 1 2 21 23 25 27; do report "$option"; done
}
run_goaccess() {
  goaccess "$work/lines.log" --no-global-config --date-format=%d/%b/%Y --time-format=%T \
    --log-format='%h %^ %e [%d:%t %^] "%m+%U+%H" %s %b "%R" "%u"' -o "$work/report.json" \
    >/dev/null 2>"$work/goaccess.err"
}

echo "log analysis of $lines lines ($(du -m "$work/lines.log" | cut -f1) MB), $(nproc) CPUs"
printf '%-6s %10s %14s %14s %14s\n' round goaccess vellod_chart vellod_top vellod_site
goaccess_times=() chart_times=() top_times=() site_times=()
for round in $(seq 1 "$rounds"); do
  g=$(time_of run_goaccess)
  c=$(time_of report 0)
  t=$(time_of report 23)
  s=$(time_of site_reports)
  goaccess_times+=("$g") chart_times+=("$c") top_times+=("$t") site_times+=("$s")
  printf '%-6s %10s %14s %14s %14s\n' "$round" "$g" "$c" "$t" "$s"
done
g=$(median "${goaccess_times[@]}")
c=$(median "${chart_times[@]}")
t=$(median "${top_times[@]}")
s=$(median "${site_times[@]}")
printf '%-6s %10s %14s %14s %14s\n' median "$g" "$c" "$t" "$s"
echo "goaccess / vellod: one chart $(calc "$g / $c"), one top list $(calc "$g / $t"), the site's seven reports $(calc "$g / $s")"
