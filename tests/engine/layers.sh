#!/usr/bin/env bash
# Which part of the engine may include which: layers.sh SOURCE_DIR
#
#   the interface (engine/Engine.h, Types.h, Status.h, Calendar.h, Admin.h, ValueText.h,
#                     ChangeWatch.h)
#                     includes only the interface;
#   engine/core       the interface and the core; neither SQLite's nor libpq's header;
#   engine/sqlite     the interface, the core and itself; not the server driver, not libpq-fe.h;
#   engine/pg         the interface, the core and itself; not the table-file driver, not sqlite3.h;
#   engine/*.cpp and its own headers (Config.h, ServerAlias.h) may use everything in engine/;
#   app, ui, data and tools use the interface only, and neither driver library's header.
# Prints every include that breaks a rule, with its file and line, and fails when there is one.
set -uo pipefail
root=${1:?source directory}
cd "$root" || exit 2

interface='engine/(Engine|Types|Status|Calendar|Admin|ValueText|ChangeWatch)\.h'
faults=0
check() {  # FILES... -- ALLOWED_REGEX WHAT
    local allowed=$1 what=$2
    shift 2
    local f line
    for f in "$@"; do
        [ -f "$f" ] || continue
        while IFS= read -r line; do
            local n=${line%%:*} inc=${line#*:}
            inc=$(grep -oE '"[^"]+"|<[^>]+>' <<<"$inc" | head -n 1)
            case "$inc" in
            \"engine/*\" | \<sqlite3.h\> | \<libpq-fe.h\>)
                if ! grep -Eq "^(${allowed})\$" <<<"$inc"; then
                    echo "$f:$n: includes $inc ($what)"
                    faults=$((faults + 1))
                fi
                ;;
            esac
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$f")
    done
}

check "\"${interface}\"" "the interface includes only the interface" \
    engine/Engine.h engine/Types.h engine/Status.h engine/Calendar.h engine/Admin.h engine/ValueText.h \
    engine/ChangeWatch.h
check "\"(${interface}|engine/core/[A-Za-z]+\.h)\"" "the core includes the interface and itself" \
    engine/core/*
check "\"(${interface}|engine/(core|sqlite)/[A-Za-z]+\.h)\"|<sqlite3.h>" \
    "the table-file driver includes the interface, the core and itself" engine/sqlite/*
check "\"(${interface}|engine/(core|pg)/[A-Za-z]+\.h)\"|<libpq-fe.h>" \
    "the server driver includes the interface, the core and itself" engine/pg/*
mapfile -t outside < <(find app ui data tools -name '*.cpp' -o -name '*.h' | sort)
check "\"${interface}\"" "outside the engine only its interface" "${outside[@]}"

# The rules above must have had something to check.
for d in engine/core engine/sqlite engine/pg; do
    ls "$d"/*.cpp >/dev/null 2>&1 || { echo "no sources in $d"; faults=$((faults + 1)); }
done
if [ "$faults" -ne 0 ]; then
    echo "$faults include(s) across the engine's layers"
    exit 1
fi
echo "the engine's layers hold: $(ls engine/*.{h,cpp} engine/{core,sqlite,pg}/* | wc -l) files checked"
