#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running vellod need. Safe to run again:
# it only calls apt-get when a package is missing.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libcrypt-dev curl python3 ca-certificates
  qt6-base-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
