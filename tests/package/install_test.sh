#!/usr/bin/env bash
# Installing without a package, and the way back: install_test.sh
#
# `cmake --install BUILD --prefix PREFIX` into a fresh PREFIX (as a user does into ~/.local)
# puts the programs, the desktop entry, the icons, the manual pages, the copyright and the
# changelog there; the installed
# firma-admin and firma answer; man finds the page. Then scripts/uninstall.sh PREFIX removes
# exactly those files: what the user keeps beside them in the same directories stays.
# Needs BUILD_DIR, FIRMA_VERSION, SOURCE_DIR.
set -uo pipefail

: "${BUILD_DIR:?}" "${FIRMA_VERSION:?}" "${SOURCE_DIR:?}"

fail() { echo "FAIL [install]: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/home/.local"

cmake --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -n 5 "$work/install.log")"
expected="./bin/firma
./bin/firma-admin
./share/applications/firma.desktop
./share/doc/firma/changelog.gz
./share/doc/firma/copyright
./share/icons/hicolor/128x128/apps/firma.png
./share/icons/hicolor/16x16/apps/firma.png
./share/icons/hicolor/22x22/apps/firma.png
./share/icons/hicolor/24x24/apps/firma.png
./share/icons/hicolor/256x256/apps/firma.png
./share/icons/hicolor/32x32/apps/firma.png
./share/icons/hicolor/48x48/apps/firma.png
./share/icons/hicolor/64x64/apps/firma.png
./share/icons/hicolor/scalable/apps/firma.svg
./share/man/man1/firma-admin.1.gz
./share/man/man1/firma.1.gz"
actual=$(cd "$prefix" && find . -type f | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the install holds:
$actual
expected:
$expected"
[ "$("$prefix/bin/firma" --version)" = "firma $FIRMA_VERSION" ] || fail "the installed firma --version"
[ "$("$prefix/bin/firma-admin" --version)" = "firma-admin $FIRMA_VERSION" ] ||
    fail "the installed firma-admin --version"
page=$(PATH="$prefix/bin:$PATH" MANPATH="$prefix/share/man" MANWIDTH=100 LC_ALL=C.UTF-8 \
    man -P cat firma 2>/dev/null) || fail "man firma does not find the installed page"
[[ "$page" == *"Firma $FIRMA_VERSION"* ]] || fail "man firma shows another page"

# The user's own files beside the installed ones.
mkdir -p "$prefix/share/firma-demo"
echo "[Desktop Entry]" >"$prefix/share/applications/other.desktop"
echo "tables" >"$prefix/share/firma-demo/NAIM.db"
echo "own" >"$prefix/bin/own-script"

"$SOURCE_DIR/scripts/uninstall.sh" "$prefix" "$BUILD_DIR" >"$work/uninstall.log" 2>&1 ||
    fail "uninstall.sh failed: $(cat "$work/uninstall.log")"
left=$(cd "$prefix" && find . -type f | LC_ALL=C sort)
[ "$left" = "./bin/own-script
./share/applications/other.desktop
./share/firma-demo/NAIM.db" ] || fail "after uninstall.sh the prefix holds:
$left"
grep -qx "16 files removed from $prefix" "$work/uninstall.log" ||
    fail "uninstall.sh said: $(cat "$work/uninstall.log")"
# Once more: nothing left to remove, and no failure.
"$SOURCE_DIR/scripts/uninstall.sh" "$prefix" "$BUILD_DIR" >"$work/again.log" 2>&1 ||
    fail "a second uninstall.sh failed: $(cat "$work/again.log")"
grep -qx "0 files removed from $prefix" "$work/again.log" || fail "again: $(cat "$work/again.log")"
echo "PASS [install]: 16 files installed into $prefix and removed again"
