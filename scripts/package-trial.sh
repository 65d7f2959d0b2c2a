#!/usr/bin/env bash
# Installs the Debian package, runs commands through the installed client and daemon,
# and removes the package again, checking that its files went with it.
#   scripts/package-trial.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y -q --no-install-recommends "$deb" >/dev/null
runtime=$(mktemp -d)
trap 'XDG_RUNTIME_DIR=$runtime /usr/bin/tovrin quit >/dev/null 2>&1 || true; rm -rf "$runtime"' EXIT
fail() { echo "package-trial: $*" >&2; exit 1; }
got=$(/usr/bin/tovrin --local find-text 'l+' --in 'hello world')
[ "$got" = '{"ll", "l"}' ] || fail "in-process command printed: $got"
echo hi > "$runtime/notes.txt"
got=$(XDG_RUNTIME_DIR=$runtime /usr/bin/tovrin get-file-info "$runtime/notes.txt" --including-only size)
[ "$got" = '{name:"notes.txt", size:3}' ] || fail "command through the daemon printed: $got"
grep -qx 'ExecStart=/usr/bin/tovrind --mode N' /usr/lib/systemd/user/tovrin.service || fail "unit's ExecStart"
for f in /usr/share/man/man1/tovrin.1.gz /usr/share/man/man8/tovrind.8.gz \
         /usr/share/bash-completion/completions/tovrin /usr/share/zsh/vendor-completions/_tovrin \
         /usr/share/fish/vendor_completions.d/tovrin.fish; do
  [ -e "$f" ] || [ -e "${f%.gz}" ] || fail "missing $f"
done
# Whatever build folder the package came from, its programs carry no test-only command.
! grep -aqE 'TVR[A-Za-z]*ForTests' /usr/bin/tovrind /usr/bin/tovrin /usr/bin/tovrin-ui ||
  fail "an installed program carries test-only commands"
! /usr/bin/tovrin help | grep -q '^Test-only commands' || fail "the client lists test-only commands"
XDG_RUNTIME_DIR=$runtime /usr/bin/tovrin quit
$SUDO apt-get remove -y -q tovrin >/dev/null
[ ! -e /usr/bin/tovrin ] && [ ! -e /usr/bin/tovrind ] || fail "the programs stayed after removal"
echo "package-trial: installed, ran, removed $(basename "$deb")"
