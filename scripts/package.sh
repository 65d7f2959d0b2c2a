#!/usr/bin/env bash
# Builds the Debian package of Tovrin with CPack and prints its path.
#   scripts/package.sh [BUILD_DIR]   (default build-release: configured and built when needed)
# The package installs under /usr: the programs, the systemd user units (ExecStart names
# /usr/bin/tovrind), the manual pages and the bash, zsh and fish completions.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$here/build-release}")
jobs=${TOVRIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DTOVRIN_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j"$jobs" >&2
rm -rf "$build/package"
(cd "$build" && cpack -G DEB -D CPACK_PACKAGING_INSTALL_PREFIX=/usr \
   -D CPACK_PACKAGE_DIRECTORY="$build/package" >&2)
ls "$build"/package/tovrin_*.deb
