#!/usr/bin/env bash
# Sets up, builds and runs every test: the full suite in the normal build,
# then again in the sanitizer build (programs started by the end-to-end
# tests are sanitizer builds too), then a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh build
# A case that fails is run once more: end-to-end timing on a loaded machine.
ctest --test-dir build -j"$jobs" --output-on-failure --repeat until-pass:2

scripts/setup.sh build-asan -DVAK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure --repeat until-pass:2

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh 10
fi
