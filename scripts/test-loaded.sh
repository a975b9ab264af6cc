#!/usr/bin/env bash
# Runs the whole suite as a loaded CI machine would: pinned to 8 CPUs, eight
# tests at once, two busy loops on the same CPUs, no second chance for a
# failing case. Usage: scripts/test-loaded.sh [runs, default 3]
# Builds build/ and build-asan/ first (as scripts/test.sh does), then runs
# both suites that many times in a row; fails at the first failed run.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
cpus=${VAK_LOADED_CPUS:-0-7}
jobs=${VAK_LOADED_JOBS:-8}

scripts/setup.sh build
scripts/setup.sh build-asan -DVAK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

busy=()
stop_busy() {
  [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null || true
  busy=()
}
trap stop_busy EXIT
for _ in 1 2; do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  busy+=($!)
done

for run in $(seq 1 "$runs"); do
  for dir in build build-asan; do
    start=$(date +%s)
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
         taskset -c "$cpus" ctest --test-dir "$dir" -j"$jobs" --output-on-failure \
         >"$dir/loaded-run-$run.log" 2>&1; then
      echo "loaded run $run, $dir: passed in $(( $(date +%s) - start )) s"
    else
      echo "loaded run $run, $dir: FAILED after $(( $(date +%s) - start )) s (log: $dir/loaded-run-$run.log)" >&2
      grep -E '^\s*[0-9]+ - .*\((Failed|Timeout|Subprocess)' "$dir/loaded-run-$run.log" >&2 || true
      exit 1
    fi
  done
done
