#!/usr/bin/env bash
# End-to-end test of typing at full speed in the real firma: e2e_grid_typing.sh
#
# Under its own Xvfb, on tables made by firma-admin, xdotool sends keys with no delay between
# them, as a fast typist, a barcode scanner or a paste through the keyboard does: a 30-character
# burst into a string cell, 1002 into a money cell then Down, a burst running across Tab into
# the next cell, typing right after Down from a changed row, and a paste. Then a stock row given
# another product's Naim and posted by Up leaves the stock grid: the rows the grid shows are
# marked one by one with keys, and the marks in the file tell which rows they were. The tables
# are read back through the engine (firma-admin export) after each step.
# Needs FIRMA, FIRMA_ADMIN, E2E_HELPER.
set -uo pipefail

: "${FIRMA:?}" "${FIRMA_ADMIN:?}" "${E2E_HELPER:?}"

. "$(dirname "$0")/e2e_lib.sh"
e2e_setup grid_typing Xvfb xdotool

admin create "$db/NAIM.db" --columns "Naim:string(40):key, Opis:string(40), Cena:money"
admin create "$db/NALICH.DB" \
    --columns "Nomer:autoinc:key, Naim:string(40):required, Kolvo:int32, Sklad:string(40)"
admin index "$db/NALICH.DB" Naim Naim
printf 'Naim,Opis,Cena\nBolt,,1.5\nNut,,2.5\nScrew,,3.5\n' >"$work/goods.csv"
printf 'Naim,Kolvo,Sklad\nBolt,1,A\nBolt,2,B\nBolt,3,C\nNut,25,D\nScrew,6,E\n' >"$work/stock.csv"
admin import "$db/NAIM.db" "$work/goods.csv"
admin import "$db/NALICH.DB" "$work/stock.csv"
admin alias FIRMA "$db"

# A table's rows as the engine reads them: CSV in the table's default order, header dropped.
rows() { "$FIRMA_ADMIN" export "$db/$1" - 2>>"$work/admin.log" | tr -d '\r' | tail -n +2; }
# Waits until the table holds exactly the rows expected (the program has handled every key sent
# so far); the keys of the next step are sent only then.
wait_rows() {
    local what=$1 table=$2 want=$3 got=""
    for _ in $(seq 100); do
        got=$(rows "$table")
        [ "$got" = "$want" ] && return 0
        sleep 0.1
    done
    [ -n "${E2E_SCREENSHOT:-}" ] && import -window root "$E2E_SCREENSHOT"
    fail "$what: $table holds
$got
expected
$want
stderr: $(cat "$work/err")"
}

"$FIRMA" >"$work/out" 2>"$work/err" &
firma_pid=$!
form=$(timeout 20 xdotool search --sync --onlyvisible --name "^Form1\$" 2>/dev/null | head -n1)
[ -n "$form" ] || fail "no window Form1; stderr: $(cat "$work/err")"
xdotool windowfocus --sync "$form" || fail "cannot focus the window"

# Client coordinates as in e2e_grid_edit.sh: the goods grid at 8,80, the stock grid at 8,288.
click() { xdotool mousemove --window "$form" "$1" "$2" click 1; }
goods_row_y() { echo $((80 + 2 + 18 + 18 * $1 + 8)); }
stock_row_y() { echo $((288 + 2 + 18 + 18 * $1 + 8)); }
# Keys moving between cells, slowly; a burst: every key at once, with no delay, in one xdotool
# command (`xdotool type` would take the rest of the command line as text).
slow() { xdotool key --delay 30 "$@"; }
burst() { xdotool key --delay 0 "$@"; }
# The key names that type TEXT (letters, digits, blank, point, tab).
keys() {
    local text=$1 i c
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in
        " ") echo space ;;
        .) echo period ;;
        $'\t') echo Tab ;;
        *) echo "$c" ;;
        esac
    done
}
long="abcdefghijklmnopqrstuvwxyz0123"

# 1. Thirty characters into a string cell (Bolt's Opis), Down posting them.
slow Tab
burst $(keys "$long") Down
wait_rows "30 characters" NAIM.db "Bolt,$long,1.5
Nut,,2.5
Screw,,3.5"

# 2. 1002 into a money cell (Bolt's Cena), then Down at once.
slow Up Tab
burst $(keys 1002) Down
wait_rows "1002 then Down" NAIM.db "Bolt,$long,1002
Nut,,2.5
Screw,,3.5"

# 3. A burst running across Tab: Nut's Opis, Tab, its Cena, Down.
slow shift+Tab
burst $(keys $'wide washer\t12.5') Down
wait_rows "across Tab" NAIM.db "Bolt,$long,1002
Nut,wide washer,12.5
Screw,,3.5"

# 4. Typing right after Down from a changed row: the keys behind Down belong to the next row.
slow Up Up
burst 1 1 Down 2 2 Down 3 3 Up
wait_rows "typing after Down" NAIM.db "Bolt,$long,11
Nut,wide washer,22
Screw,,33"

# 5. A paste: Bolt's Opis copied in its editor, pasted into Screw's at once after Enter.
slow Up shift+Tab Return ctrl+c Escape Down Down
burst Return ctrl+v Up
wait_rows "a paste" NAIM.db "Bolt,$long,11
Nut,wide washer,22
Screw,$long,33"

# 6. A stock row moved to another product: Bolt's second stock row (Nomer 2) given the Naim
#    Nut, posted by Up. The grid then shows Bolt's rows 1 and 3: marked r1, r2 by typing into
#    Sklad and moving down; the next Down appends a row after them (marked r3, posted by Up).
slow ctrl+Home
click 40 "$(stock_row_y 1)"
slow Right
burst $(keys Nut) Up
slow Tab Tab
burst r 1 Down r 2 Down r 3 Up
wait_rows "the stock rows shown under Bolt" NALICH.DB "1,Bolt,1,r1
2,Nut,2,B
3,Bolt,3,r2
4,Nut,25,D
5,Screw,6,E
6,Bolt,,r3"

# 7. Under Nut the grid shows the moved row first (equal Naims in the order stored), then Nut's.
click 40 "$(goods_row_y 1)"
click 40 "$(stock_row_y 0)"
slow Right Right Right
burst n 1 Down n 2 Up
wait_rows "the stock rows shown under Nut" NALICH.DB "1,Bolt,1,r1
2,Nut,2,n1
3,Bolt,3,r2
4,Nut,25,n2
5,Screw,6,E
6,Bolt,,r3"

# 8. Close as the close box does: a clean exit, no error box on the way.
e2e_close "$form"
echo "PASS [grid_typing]"
