#!/usr/bin/env bash
# The Debian package, built and used as a user would: package_test.sh
#
# Builds the package with cpack from the build tree into a temporary directory, runs lintian on
# it (no error, no warning), checks its control data (name, version, maintainer, the wrapped
# description, the packages of every library the programs link), unpacks it into a clean prefix
# with dpkg-deb and checks what it holds: exactly the programs, the desktop entry
# (desktop-file-validate), the icons, the manual pages (rendered by man from the unpacked tree),
# the copyright and the changelog. Then the unpacked firma-admin makes the demo tables and the unpacked firma starts on
# them under Xvfb as from a plain terminal, shows Form1, closes with exit code 0 and prints
# nothing.
# Needs CPACK, BUILD_DIR, FIRMA_VERSION, FIRMA_MAINTAINER, E2E_HELPER.
set -uo pipefail

: "${CPACK:?}" "${BUILD_DIR:?}" "${FIRMA_VERSION:?}" "${FIRMA_MAINTAINER:?}" "${E2E_HELPER:?}"

. "$(dirname "$0")/../e2e/e2e_lib.sh"
e2e_setup package Xvfb xdotool dpkg-deb dpkg-shlibdeps apt-get desktop-file-validate man readelf file \
    lintian dpkg-parsechangelog

# --- build ---------------------------------------------------------------------------------
"$CPACK" -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -n 20 "$work/cpack.log")"
debs=("$work"/deb/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: $(ls "$work/deb")"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "firma_${FIRMA_VERSION}_$arch.deb" ] || fail "package file $(basename "$deb")"

# --- lintian -------------------------------------------------------------------------------
# Its findings are lines "E: firma: TAG ...", "W: ...", and "I: ..." for information, which is
# allowed; it exits with 1 for an error or a warning, 2 when it cannot check the package.
lintian --no-cfg --display-info --pedantic --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1
status=$?
if [ "$status" != 0 ] || grep -q "^[EW]: " "$work/lintian.log"; then
    fail "lintian (exit code $status) finds errors or warnings:
$(grep -v "^[IP]: " "$work/lintian.log")"
fi
echo "lintian: no errors or warnings, $(grep -c "^[IP]: " "$work/lintian.log") notes"

# --- control data --------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Maintainer)" = "$FIRMA_MAINTAINER" ] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Maintainer)" != *@localhost* ]] || fail "a maintainer on localhost"
# The description: the synopsis, then lines of at most 80 characters that name both drivers.
description=$(field Description)
long=$(tail -n +2 <<<"$description" | awk 'length > 80')
[ -z "$long" ] || fail "description lines over 80 characters: $long"
[ "$(wc -l <<<"$description")" -ge 4 ] || fail "the description is one line: $description"
for driver in SQLite PostgreSQL; do
    [[ "$description" == *"$driver"* ]] || fail "the description does not name $driver"
done
[ "$(field Package)" = firma ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$FIRMA_VERSION" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# The package names in Depends, one a line.
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/ //g' | grep -v '^$')
for needed in fonts-dejavu-core; do
    grep -qx "$needed" <<<"$depends_names" || fail "Depends lacks $needed: $depends"
done

# apt takes it as it is, with its dependencies (a simulation: nothing is installed).
apt-get -s install "$deb" >"$work/apt.log" 2>&1 && grep -q "^Inst firma ($FIRMA_VERSION" "$work/apt.log" ||
    fail "apt-get would not install it: $(tail -n 5 "$work/apt.log")"

# --- contents ------------------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
expected="./usr/bin/firma
./usr/bin/firma-admin
./usr/share/applications/firma.desktop
./usr/share/doc/firma/changelog.gz
./usr/share/doc/firma/copyright
./usr/share/icons/hicolor/128x128/apps/firma.png
./usr/share/icons/hicolor/16x16/apps/firma.png
./usr/share/icons/hicolor/22x22/apps/firma.png
./usr/share/icons/hicolor/24x24/apps/firma.png
./usr/share/icons/hicolor/256x256/apps/firma.png
./usr/share/icons/hicolor/32x32/apps/firma.png
./usr/share/icons/hicolor/48x48/apps/firma.png
./usr/share/icons/hicolor/64x64/apps/firma.png
./usr/share/icons/hicolor/scalable/apps/firma.svg
./usr/share/man/man1/firma-admin.1.gz
./usr/share/man/man1/firma.1.gz"
actual=$(cd "$root" && find . -type f | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the package holds:
$actual
expected:
$expected"
for size in 16 22 24 32 48 64 128 256; do
    file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/firma.png" |
        grep -q "PNG image data, $size x $size," || fail "the ${size}x$size icon is not that size"
done

# Every library a program links comes from a package that Depends names.
for program in firma firma-admin; do
    bin="$root/usr/bin/$program"
    [ -x "$bin" ] || fail "$program is not executable"
    ! ldd "$bin" | grep -q "not found" || fail "$program: $(ldd "$bin" | grep "not found")"
    for lib in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(ldd "$bin" | awk -v l="$lib" '$1 == l { print $3 }')
        owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1)
        [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1)
        [ -n "$owner" ] || fail "$program: no package owns $lib ($path)"
        grep -qx "$owner" <<<"$depends_names" || fail "$program links $lib of $owner, not in Depends: $depends"
    done
done

# --- the copyright and the changelog ---------------------------------------------------------
copyright="$root/usr/share/doc/firma/copyright"
head -n1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "the copyright file is not in Debian's format: $(head -n1 "$copyright")"
grep -qx "Files: \*" "$copyright" && grep -q "^Copyright: " "$copyright" &&
    grep -q "^License: " "$copyright" || fail "the copyright file lacks Files, Copyright or License"
changelog=$(zcat "$root/usr/share/doc/firma/changelog.gz") || fail "changelog.gz is not gzip"
[[ "$(head -n1 <<<"$changelog")" == "firma ($FIRMA_VERSION) "* ]] ||
    fail "the changelog's newest entry: $(head -n1 <<<"$changelog")"
grep -q "^ -- $FIRMA_MAINTAINER  " <<<"$changelog" || fail "the changelog's maintainer line"
printf '%s\n' "$changelog" >"$work/changelog"
version=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1) &&
    [ "$version" = "$FIRMA_VERSION" ] || fail "dpkg-parsechangelog reads: $version"

# --- the desktop entry and the manual pages -------------------------------------------------
desktop="$root/usr/share/applications/firma.desktop"
report=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$report" ] ||
    fail "desktop-file-validate: $report"
grep -qx "Exec=firma" "$desktop" && grep -qx "Icon=firma" "$desktop" ||
    fail "the entry does not start firma with its icon"

manual() {  # PAGE: the page as man shows it from the unpacked tree
    MANPATH="$root/usr/share/man" MANWIDTH=100 LC_ALL=C.UTF-8 man --warnings -P cat "$1" 2>"$work/man.err"
}
page=$(manual firma) || fail "man firma failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man firma warns: $(cat "$work/man.err")"
for part in "firma - browse and edit" "FIRMA_ENGINE_CONFIG" "XDG_CONFIG_HOME/firma/engine.ini" \
    "TYPE = STANDARD" "EXIT STATUS" "XDG_RUNTIME_DIR" "Firma $FIRMA_VERSION"; do
    [[ "$page" == *"$part"* ]] || fail "man firma lacks \"$part\""
done
page=$(manual firma-admin) || fail "man firma-admin failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man firma-admin warns: $(cat "$work/man.err")"
for part in "firma-admin - aliases" "alias NAME DIR" "generate DIR" "EXIT STATUS" \
    "FIRMA_ENGINE_CONFIG"; do
    [[ "$page" == *"$part"* ]] || fail "man firma-admin lacks \"$part\""
done

# --- the unpacked programs -----------------------------------------------------------------
[ "$("$root/usr/bin/firma" --version)" = "firma $FIRMA_VERSION" ] || fail "firma --version"
[ "$("$root/usr/bin/firma-admin" --version)" = "firma-admin $FIRMA_VERSION" ] ||
    fail "firma-admin --version"
FIRMA_ADMIN="$root/usr/bin/firma-admin"
demo
# As from a plain terminal: no runtime directory, the toolkit left to choose its platform.
unset XDG_RUNTIME_DIR QT_QPA_PLATFORM
start_and_close "$root/usr/bin/firma"
echo "PASS [package]: $(basename "$deb"), Depends: $depends"
