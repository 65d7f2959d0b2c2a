#!/usr/bin/env bash
# Regenerates the files made from the dictionary: docs/commands.md, the completion scripts
# under dist/completion (bash, zsh, fish), the manual pages under dist/man and the Python
# module's python/tovrin/dictionary.json, with the
# client of a build folder (default: build-release, built when missing; the test-only
# commands are left out either way, so a test build gives the same files).
#   scripts/gen-docs.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-release}
if [ ! -x "$build/tovrin" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRIN_TESTS=OFF >/dev/null
  ninja -C "$build" tovrin_cli
fi
t="$build/tovrin"
mkdir -p "$here/dist/completion" "$here/dist/man"
"$t" help --markdown > "$here/docs/commands.md"
"$t" completion bash > "$here/dist/completion/tovrin.bash"
"$t" completion zsh > "$here/dist/completion/_tovrin"
"$t" completion fish > "$here/dist/completion/tovrin.fish"
"$t" help --man > "$here/dist/man/tovrin.1"
"$t" help --man tovrind > "$here/dist/man/tovrind.8"
"$t" help --dictionary > "$here/python/tovrin/dictionary.json"
echo "gen-docs: wrote docs/commands.md, dist/completion/{tovrin.bash,_tovrin,tovrin.fish}, dist/man/{tovrin.1,tovrind.8}, python/tovrin/dictionary.json"
