#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Tovrin needs.
# Safe to run again: packages already present are left as they are.
set -euo pipefail
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
PKGS=(
  build-essential cmake ninja-build pkg-config git
  libicu-dev libglib2.0-dev libxml2-dev libxslt1-dev libssl-dev
  libarchive-dev libplist-dev liblua5.4-dev libblkid-dev
  libx11-dev libxtst-dev libxrandr-dev libgtk-3-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev
  python3 locales tzdata unzip zip xvfb xdotool attr e2fsprogs
  libcurl4-openssl-dev dbus-daemon x11-utils x11-xserver-utils imagemagick
  zsh fish groff-base dpkg-dev
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# Locales that the conversion and sorting tests set for themselves.
need_gen=0
for loc in en_US.UTF-8 de_DE.UTF-8 fr_FR.UTF-8; do
  short=$(echo "$loc" | sed 's/UTF-8/utf8/')
  if ! locale -a 2>/dev/null | grep -qix "$short"; then
    $SUDO sed -i "s/^# *$loc UTF-8/$loc UTF-8/" /etc/locale.gen
    grep -q "^$loc UTF-8" /etc/locale.gen || echo "$loc UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    need_gen=1
  fi
done
[ $need_gen = 0 ] || $SUDO locale-gen >/dev/null
echo "install-deps: all packages present"
