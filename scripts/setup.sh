#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks (as root; the package names are
# those of Debian 12 "bookworm"), then configures and builds everything, or
# only the targets named in VAK_TARGETS (blank-separated).
# Usage: [VAK_TARGETS=...] scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev libncurses-dev libcrypt-dev clang libclang-rt-14-dev util-linux iproute2 tmux)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build" ${VAK_TARGETS:+--target $VAK_TARGETS}
