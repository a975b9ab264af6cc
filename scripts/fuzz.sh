#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# bounded time. Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B build-fuzz -G Ninja -DVAK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-fuzz --target fuzz_netmsg
corpus=build-fuzz/corpus/netmsg
mkdir -p "$corpus"
# Diagnostics of malformed input go to standard error by design; hide them.
build-fuzz/bin/fuzz_netmsg -max_total_time="$secs" -max_len=65536 -close_fd_mask=2 "$corpus"
cmake --build build-fuzz --target fuzz_umacframe
mkdir -p build-fuzz/corpus/umacframe
build-fuzz/bin/fuzz_umacframe -max_total_time="$secs" -max_len=4096 build-fuzz/corpus/umacframe
