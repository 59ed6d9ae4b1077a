#!/usr/bin/env bash
# The whole benchmark in one run, for bench/RESULTS.md: the side-by-side table of
# bench/run_bench.sh (with its targets), then each case of its own script: many files, a large
# configuration, a directory listing of 10,000 entries, 404s, PUT of 1 MiB bodies and 10,000
# active connections. ROUNDS and DURATION go to every script (defaults 3 and 5 s: about 35 minutes
# on a 2-CPU machine); BEFORE_VELLOD and PEERS go to bench/run_bench.sh. Prints Markdown on
# standard output (the other scripts' tables inside code blocks), progress on standard error. Each
# script starts and stops its own servers, in a session of its own: h2o's stop signals its whole
# process group, which would otherwise end this script too. Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

export ROUNDS=${ROUNDS:-3}
export DURATION=${DURATION:-5}

echo "# One run of every case (\`bench/run_all.sh\`, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown))"
echo
setsid -w bench/run_bench.sh
for entry in \
  "run_many_files.sh|100,000 distinct 1 KiB files in random order, 64 connections" \
  "run_large_config.sh|A large configuration: 1,000 hosts, 1,000 access entries, 200 redirects, 100 aliases" \
  "run_listing.sh|A directory listing of 10,000 entries" \
  "run_404.sh|404 for a missing file, 64 kept-alive connections" \
  "run_put.sh|PUT of 1 MiB bodies, 16 connections" \
  "run_active.sh|10,000 active kept-alive connections"; do
  IFS='|' read -r script title <<<"$entry"
  echo "[$(date +%T)] $script" >&2
  echo
  echo "### $title (\`bench/$script\`)"
  echo
  echo '```'
  setsid -w bench/"$script" || echo "$script failed: exit $?"
  echo '```'
done
