#!/usr/bin/env bash
# End-to-end test of editing in the real firma: e2e_grid_edit.sh
#
# Under its own Xvfb, on the demo tables made by firma-admin: types a new goods price, a new
# stock row for a product and deletes a goods record after the confirmation (once cancelled with
# Esc, once confirmed with Enter), all with xdotool keys and clicks; then closes the window as a
# window manager's close box does and checks the table files with the sqlite3 shell.
# Needs FIRMA, FIRMA_ADMIN, E2E_HELPER.
set -uo pipefail

: "${FIRMA:?}" "${FIRMA_ADMIN:?}" "${E2E_HELPER:?}"

. "$(dirname "$0")/e2e_lib.sh"
e2e_setup grid_edit Xvfb xdotool xwininfo sqlite3
demo

goods() { sqlite3 "$db/NAIM.db" "$1"; }
stock() { sqlite3 "$db/NALICH.DB" "$1"; }
goods_count=$(goods "SELECT count(*) FROM NAIM")
stock_count=$(stock "SELECT count(*) FROM NALICH")
# The goods grid shows the table in the order of its key.
first=$(goods "SELECT Naim FROM NAIM ORDER BY Naim LIMIT 1")
second=$(goods "SELECT Naim FROM NAIM ORDER BY Naim LIMIT 1 OFFSET 1")

"$FIRMA" >"$work/out" 2>"$work/err" &
firma_pid=$!
form=$(timeout 20 xdotool search --sync --onlyvisible --name "^Form1\$" 2>/dev/null | head -n1)
[ -n "$form" ] || fail "no window Form1; stderr: $(cat "$work/err")"
xdotool windowfocus --sync "$form" || fail "cannot focus the window"

# Waits until the program has handled everything sent so far: a round trip through its X
# connection is not enough for queued key events, so wait for the file to say so.
wait_for() {
    local what=$1 query=$2 file=$3 want=$4 got
    for _ in $(seq 100); do
        got=$(sqlite3 "$file" "$query" 2>/dev/null)
        [ "$got" = "$want" ] && return 0
        sleep 0.1
    done
    fail "$what: \"$got\", expected \"$want\"; stderr: $(cat "$work/err")"
}

# Client coordinates (the window has no frame under a bare Xvfb): the goods grid stands at 8,80,
# the stock grid at 8,288; inside each, a 2-pixel edge, the 17-pixel title row and its line,
# then data rows of 17 pixels and a line; the indicator column is 11 pixels and a line.
click() { xdotool mousemove --window "$form" "$1" "$2" click 1; }
goods_row_y() { echo $((80 + 2 + 18 + 18 * $1 + 8)); }
stock_row_y() { echo $((288 + 2 + 18 + 18 * $1 + 8)); }

# 1. A changed goods price: the goods grid has the focus; Tab to Cena (Naim, Kod, EdIzm, Cena),
#    type the price, Down posts it.
xdotool key --delay 30 Tab Tab Tab
xdotool type --delay 30 "99.5"
xdotool key --delay 30 Down
wait_for "price of $first" "SELECT Cena FROM NAIM WHERE Naim = '$first'" "$db/NAIM.db" "99.5"

# 2. A new stock row for the first product: back up to it, click the stock grid, Insert gives a
#    row with the product's Naim; Right twice to Kolvo, type; Tab to Sklad, type; a click on
#    another goods row leaves the stock grid (the text is written) and moves the goods table,
#    which posts the stock row first.
xdotool key --delay 30 Up
click 40 "$(stock_row_y 0)"
xdotool key --delay 30 Insert Right Right
xdotool type --delay 30 "123"
xdotool key --delay 30 Tab
xdotool type --delay 30 "E2E"
click 40 "$(goods_row_y 1)"
wait_for "the new stock row" \
    "SELECT count(*) FROM NALICH WHERE Naim = '$first' AND Kolvo = 123 AND Sklad = 'E2E'" \
    "$db/NALICH.DB" "1"

# 3. Deleting the goods record now current (the second): Ctrl+Delete asks; Esc keeps it, Enter
#    deletes it.
xdotool key ctrl+Delete
box=$(timeout 20 xdotool search --sync --onlyvisible --name "^Confirm\$" 2>/dev/null | head -n1)
[ -n "$box" ] || fail "no Confirm box; stderr: $(cat "$work/err")"
xdotool windowfocus --sync "$box" && xdotool key Escape
for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^Confirm\$" >/dev/null 2>&1 || break
    sleep 0.1
done
[ "$(goods "SELECT count(*) FROM NAIM WHERE Naim = '$second'")" = 1 ] || fail "Esc deleted"
xdotool windowfocus --sync "$form"
xdotool key ctrl+Delete
box=$(timeout 20 xdotool search --sync --onlyvisible --name "^Confirm\$" 2>/dev/null | head -n1)
[ -n "$box" ] || fail "no second Confirm box"
xdotool windowfocus --sync "$box" && xdotool key Return
wait_for "the deleted goods record" "SELECT count(*) FROM NAIM WHERE Naim = '$second'" \
    "$db/NAIM.db" "0"

if [ -n "${E2E_SCREENSHOT:-}" ] && command -v import >/dev/null; then
    import -window root "$E2E_SCREENSHOT"
fi

# 4. Close as the close box does; a clean exit and the files as the user left them.
e2e_close "$form"

[ "$(goods "SELECT count(*) FROM NAIM")" = $((goods_count - 1)) ] || fail "goods count"
[ "$(goods "SELECT Cena FROM NAIM WHERE Naim = '$first'")" = "99.5" ] || fail "price lost"
[ "$(goods "SELECT count(*) FROM NAIM WHERE Naim = '$second'")" = 0 ] || fail "not deleted"
[ "$(stock "SELECT count(*) FROM NALICH")" = $((stock_count + 1)) ] || fail "stock count"
new_row=$(stock "SELECT Naim, Kolvo, Sklad FROM NALICH WHERE Sklad = 'E2E'")
[ "$new_row" = "$first|123|E2E" ] || fail "new stock row: $new_row"
sqlite3 "$db/NAIM.db" "PRAGMA integrity_check" | grep -qx ok || fail "NAIM.db integrity"
sqlite3 "$db/NALICH.DB" "PRAGMA integrity_check" | grep -qx ok || fail "NALICH.DB integrity"
echo "price of $first now 99.5; new stock row $new_row; $second deleted after Enter, kept after Esc"
echo "PASS [grid_edit]"
