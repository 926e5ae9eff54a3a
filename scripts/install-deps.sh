#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Firma need, if any is missing.
set -euo pipefail
packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libsqlite3-dev sqlite3
          libsodium-dev libgtest-dev libgmock-dev googletest libbenchmark-dev fonts-dejavu-core
          xvfb xauth xdotool x11-utils libx11-dev imagemagick clang
          dpkg-dev file man-db desktop-file-utils
          postgresql libpq-dev pgbouncer
          dbus-daemon at-spi2-core python3-pyatspi)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
