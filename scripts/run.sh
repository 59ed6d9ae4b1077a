#!/usr/bin/env bash
# Builds vellod and runs it on the default installation (build/qor/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/vellod --check-config "$@"
