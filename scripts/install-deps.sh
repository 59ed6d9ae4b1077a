#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running vellod need, and the npm
# packages of the browser test (pinned in tests/browser/package-lock.json). Safe to run again: it
# only calls apt-get and npm when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# qt6-base-dev builds the control panel; chromium and nodejs run the administration site's
# browser test (tests/browser/); clang and its libFuzzer runtime build the fuzz targets (fuzz/);
# python3-h11 reads every reply of the conformance tests strictly.
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libcrypt-dev curl python3 python3-h11
  ca-certificates qt6-base-dev chromium nodejs clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# Debian's nodejs comes without npm; other builds of nodejs bring their own.
if ! command -v npm >/dev/null 2>&1 && ! dpkg -s npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

browser=tests/browser
pinned=$(node -p "require('./$browser/package.json').dependencies['playwright-core']")
installed=$(node -p "try { require('./$browser/node_modules/playwright-core/package.json').version } catch (e) { '' }")
if [ "$pinned" != "$installed" ]; then
  npm ci --prefix "$browser" --no-audit --no-fund
fi
