#!/usr/bin/env bash
# Configures and builds Tovrin. Usage: scripts/build.sh [release|test] (default test).
#   test:    build/ with the tests; test-bin/ inside it holds the programs with the
#            test-only commands, which the tests run (never installed)
#   release: build-release/ without them (what the ./tovrin wrapper runs)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-test}
jobs=${TOVRIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
case $kind in
  test)    dir=build;         opts=(-DTOVRIN_TESTS=ON) ;;
  release) dir=build-release; opts=(-DTOVRIN_TESTS=OFF -DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "usage: scripts/build.sh [release|test]" >&2; exit 2 ;;
esac
# A compiler cache, where one is installed, makes rebuilds after a checkout or a rebase cheap.
if command -v ccache >/dev/null 2>&1; then
  opts+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$dir/build.ninja" ] ||
   { command -v ccache >/dev/null 2>&1 && ! grep -q '^CMAKE_CXX_COMPILER_LAUNCHER:.*ccache' "$dir/CMakeCache.txt"; }; then
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
fi
ninja -C "$dir" -j"$jobs" >&2
