#!/usr/bin/env bash
# Fan-out benchmark of vak2 against Debian's MQTT broker on loopback TCP, in a
# private mount and network namespace. Needs root: it installs the broker
# with apt-get when missing and enters the namespaces.
# Usage: bench/server/run.sh [build-dir] [--quick] [--station-s S] [--sat-s S] [--window W]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "bench/server/run.sh: run as root (apt-get, private namespaces)" >&2
  exit 1
fi
broker=/usr/sbin/mosquitto
if [ ! -x "$broker" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends mosquitto >/dev/null ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends mosquitto >/dev/null; }
fi
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target vak2 bench_server >/dev/null
exec "$build/bin/bench_server" --broker "$broker" "$@"
