#!/usr/bin/env bash
# Builds and runs the column model benchmark. Usage: bench/model/run.sh [build-dir] [parameter-file]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench_model >/dev/null
exec "$build/bin/bench_model" "${@:2}"
