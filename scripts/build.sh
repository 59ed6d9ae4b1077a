#!/usr/bin/env bash
# Builds vellod into build/ (build/vellod, build/testcgi, the pristine copy of dist/ in build/dist/
# and the default installation build/qor/, made from it when it does not exist).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
