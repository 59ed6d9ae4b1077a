#!/usr/bin/env bash
# Builds vellod into build/ (build/vellod, build/testcgi and the default installation build/qor/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
