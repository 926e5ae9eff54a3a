#!/usr/bin/env bash
# Removes what `cmake --install BUILD --prefix PREFIX` installed:
#   scripts/uninstall.sh PREFIX [BUILD]        (BUILD defaults to the build directory beside
#                                               this script's folder)
# for example `scripts/uninstall.sh ~/.local` after `cmake --install build --prefix ~/.local`.
# The files are those that the same build installs: it installs them once more into a scratch
# directory to list them, then removes each of them from PREFIX, and prints what it removed.
# Directories stay (they may hold other programs' files), and so do the tables and the engine
# configuration, which firma-admin made and which are the user's.
set -euo pipefail

prefix=${1:-}
build=${2:-"$(dirname "$0")/../build"}
if [ -z "$prefix" ] || [ "$prefix" = -h ] || [ "$prefix" = --help ]; then
    sed -n '2,9s/^# \{0,1\}//p' "$0"
    [ -n "$prefix" ] && exit 0
    exit 2
fi
[ -f "$build/cmake_install.cmake" ] ||
    { echo "uninstall.sh: $build is not a configured build directory" >&2; exit 1; }
prefix=$(realpath -m "$prefix")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch" cmake --install "$build" --prefix "$prefix" >"$scratch.log" 2>&1 ||
    { cat "$scratch.log" >&2; rm -f "$scratch.log"; exit 1; }
rm -f "$scratch.log"

removed=0
while IFS= read -r -d '' file; do
    target="$prefix/${file#./}"
    if [ -e "$target" ] || [ -L "$target" ]; then
        rm -f -- "$target"
        echo "removed $target"
        removed=$((removed + 1))
    fi
done < <(cd "$scratch$prefix" && find . \( -type f -o -type l \) -print0 | sort -z)
echo "$removed files removed from $prefix"
