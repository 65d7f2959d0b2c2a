#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs each for a
# short while; fails when a target crashes (or finds a leak, or breaks a round trip).
# Every object is built with coverage instrumentation, not only the targets, so that
# the fuzzer sees the paths inside the decoders.
#   scripts/fuzz-smoke.sh [SECONDS]   (default 20 per target; every fuzz/*_fuzz.cpp)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
targets=()
for f in "$here"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
build=$here/build-fuzz
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DTOVRIN_FUZZ=ON -DTOVRIN_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
ninja -C "$build" "${targets[@]}"
status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  seeds=$here/fuzz/seeds/$target
  [ -d "$seeds" ] || seeds=
  echo "fuzz-smoke: $target for ${seconds}s"
  if ! (cd "$build" && "./$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 "$corpus" $seeds 2>&1 | tail -n 15); then
    echo "fuzz-smoke: $target FAILED (crash inputs are in $build)" >&2
    status=1
  fi
done
exit $status
