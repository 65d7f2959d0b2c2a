#!/usr/bin/env bash
# Regenerates docs/commands.md and dist/completion/tovrin.bash from the dictionary, with
# the client of a build folder (default: build-release, built when missing; the build
# must be one without the test-only commands or with them: they are left out either way).
#   scripts/gen-docs.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-release}
if [ ! -x "$build/tovrin" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" tovrin_cli
fi
"$build/tovrin" help --markdown > "$here/docs/commands.md"
mkdir -p "$here/dist/completion"
"$build/tovrin" completion bash > "$here/dist/completion/tovrin.bash"
echo "gen-docs: wrote docs/commands.md and dist/completion/tovrin.bash"
