#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests, and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh test
jobs=${TOVRIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
status=0
# A test that fails is run once more before it counts: the desktop tests drive a real X
# server with xdotool, whose timing a loaded machine can upset.
(cd build && ctest --output-on-failure -j"$jobs" --timeout 900 --repeat until-pass:2) || status=$?
if [ -x scripts/fuzz-smoke.sh ] && [ "${TOVRIN_SKIP_FUZZ:-0}" != 1 ]; then
  bash scripts/fuzz-smoke.sh || status=1
fi
exit $status
