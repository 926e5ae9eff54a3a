#!/usr/bin/env bash
# Installs the Debian packages that Firma needs, those of them that are missing:
#   scripts/install-deps.sh           what building, packaging and running firma and firma-admin
#                                     need: the compiler, CMake, Qt, SQLite, libsodium, libpq,
#                                     the font, dpkg-dev for the package
#   scripts/install-deps.sh --tests   that, and what the tests and benchmarks need as well:
#                                     GoogleTest, Google Benchmark, Xvfb and xdotool, a PostgreSQL
#                                     server for the throwaway test clusters, clang for fuzzing,
#                                     the sqlite3 shell, lintian, the locales, ...
# ./run.sh runs the first, ./test.sh the second. Uses sudo unless run as root.
set -euo pipefail

build=(build-essential cmake pkg-config qt6-base-dev libgl-dev libsqlite3-dev libsodium-dev
       libpq-dev fonts-dejavu-core dpkg-dev file)
tests=(libgtest-dev libgmock-dev googletest libbenchmark-dev libx11-dev
       xvfb xauth xdotool x11-utils imagemagick clang sqlite3
       man-db desktop-file-utils lintian locales postgresql pgbouncer
       dbus-daemon at-spi2-core python3-pyatspi)

packages=("${build[@]}")
case "${1:-}" in
"") ;;
--tests) packages+=("${tests[@]}") ;;
-h | --help)
    sed -n '2,10s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
*)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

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
