#!/usr/bin/env bash
# Builds vellod and runs it in the foreground on the default installation build/qor/, the build's
# working copy of dist/: everything the run writes (logs, sessions, dumps, configuration edits)
# stays there. The tests and benchmarks never read it; they copy the pristine build/dist/.
# Extra arguments go to vellod (for example D2 for reply dumps into build/qor/temp.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cat <<'TEXT'
vellod serves http://127.0.0.1:8080/ (the administration site listens on 127.0.0.1:8081).
It runs on build/qor/ and writes only there; its messages go to build/qor/admin/qorserver.log.
Press Ctrl-C to stop it.
TEXT
exec build/vellod S "$@"
