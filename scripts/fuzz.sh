#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# bounded time, several at once. Usage: scripts/fuzz.sh [seconds per target,
# default 60]. A crash, a failed check or an input that runs longer than 5 s
# (a hang) fails the run; the input that did it stays in
# build-fuzz/artifacts/, the target's output in build-fuzz/logs/. Every
# target gets the shared dictionary of special numbers, and its family's
# own words when vak_add_fuzz names a DICT.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
timeout=5
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B build-fuzz -G Ninja -DVAK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-fuzz --target fuzz_all
mkdir -p build-fuzz/corpus build-fuzz/artifacts build-fuzz/logs build-fuzz/dict

run_one() { # name max_len seeds dict secs timeout
  local name=$1 max_len=$2 seeds=$3 dict=$4 secs=$5 timeout=$6
  local corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  [ "$seeds" = "-" ] && seeds=
  # libFuzzer takes one dictionary: the shared one and the family's words.
  cat tests/support/fuzz_special.dict >build-fuzz/dict/"$name".dict
  [ "$dict" = "-" ] || cat "$dict" >>build-fuzz/dict/"$name".dict
  # Parsers report malformed input on standard error by design: to the log.
  if build-fuzz/bin/"$name" -max_total_time="$secs" -max_len="$max_len" -timeout="$timeout" \
       -dict=build-fuzz/dict/"$name".dict \
       -artifact_prefix=build-fuzz/artifacts/"$name"- "$corpus" $seeds \
       >build-fuzz/logs/"$name".log 2>&1; then
    echo "fuzz: $name ran $secs s: $(grep -o 'Done [0-9]* runs' build-fuzz/logs/"$name".log | tail -1)"
  else
    echo "fuzz: $name FAILED; input: $(ls build-fuzz/artifacts/"$name"-* 2>/dev/null | head -1)" >&2
    grep -E -A40 'ERROR:|fuzz check:|runtime error' build-fuzz/logs/"$name".log | head -60 >&2
    return 1
  fi
}
export -f run_one

only=${VAK_FUZZ_ONLY:-}
grep -v '^$' build-fuzz/fuzz_targets.txt | while read -r name max_len seeds dict; do
  if [ -z "$only" ] || [[ " $only " == *" $name "* ]]; then
    echo "$name $max_len $seeds ${dict:--} $secs $timeout"
  fi
done | xargs -r -P "$(nproc)" -L 1 bash -c 'run_one "$@"' _
