#!/usr/bin/env bash
# End-to-end test of the live view: e2e_live_view.sh files|server live|plain
#
# Two real firma windows on one alias, under their own Xvfb, on small tables made by
# firma-admin (table files, or a database of its own on the test cluster $FIRMA_TEST_PG). Window
# A posts a price; then an outside writer (the sqlite3 shell or psql) changes a stock row,
# deletes a product and adds one; then firma-admin import adds stock rows. After each step the
# stored rows are read back through the engine (firma-admin export), and window B is compared,
# pixel for pixel, with a firma started afresh on the same rows (which reads them all anew):
#   live   (LIVE VIEW = TRUE): B comes to show exactly what the fresh window shows, with no key
#          or click sent to B. Then B edits a stock cell while the outside writer changes the
#          rows around it; the typing goes on where it was and the post stores what was typed.
#   plain  (no LIVE VIEW, the default): B goes on showing what it showed at its start.
# Needs FIRMA, FIRMA_ADMIN, E2E_HELPER (and FIRMA_TEST_PG for the server).
set -uo pipefail

: "${FIRMA:?}" "${FIRMA_ADMIN:?}" "${E2E_HELPER:?}"
driver=${1:?files or server}
mode=${2:?live or plain}

. "$(dirname "$0")/e2e_lib.sh"
export E2E_SCREEN=1600x1200x24
tools=(Xvfb xdotool import compare)
if [ "$driver" = server ]; then
    : "${FIRMA_TEST_PG:?}"
    tools+=(psql)
else
    tools+=(sqlite3)
fi
e2e_setup "live_view_${driver}_$mode" "${tools[@]}"

# --- the tables --------------------------------------------------------------------------------
live_flag=()
[ "$mode" = live ] && live_flag=(--live-view)
if [ "$driver" = server ]; then
    set -a
    . "$FIRMA_TEST_PG/cluster.env"
    set +a
    database="e2e_live_$$"
    pg() { psql -h "$FIRMA_PG_HOST" -p "$FIRMA_PG_PORT" -U "$FIRMA_PG_USER" -d "$1" -At -c "$2"; }
    pg postgres "CREATE DATABASE $database" >/dev/null || fail "cannot make the database"
    trap 'cleanup_all; pg postgres "DROP DATABASE IF EXISTS $database WITH (FORCE)" >/dev/null' EXIT
    admin alias FIRMA --server "$FIRMA_PG_HOST" --port "$FIRMA_PG_PORT" --database "$database" \
        --user "$FIRMA_PG_USER" "${live_flag[@]}"
    goods_table=FIRMA:NAIM.db
    stock_table=FIRMA:NALICH.DB
    # The outside writer: psql, which knows nothing of firma.
    outside() { pg "$database" "$1" >/dev/null || fail "psql: $1"; }
else
    trap 'cleanup_all' EXIT
    admin alias FIRMA "$db" "${live_flag[@]}"
    goods_table=$db/NAIM.db
    stock_table=$db/NALICH.DB
    # The outside writer: the sqlite3 shell on the file holding the table.
    outside() {
        local file=$db/NALICH.DB
        case $1 in *'"NAIM"'*) file=$db/NAIM.db ;; esac
        sqlite3 -cmd ".timeout 5000" "$file" "$1" || fail "sqlite3: $1"
    }
fi
admin create "$goods_table" --columns "Naim:string(10):key, Opis:string(8), Cena:money"
admin create "$stock_table" \
    --columns "Nomer:autoinc:key, Naim:string(10):required, Kolvo:int32, Sklad:string(8)"
admin index "$stock_table" Naim Naim
printf 'Naim,Opis,Cena\nBolt,,1.5\nNut,,2.5\nScrew,,3.5\n' >"$work/goods.csv"
printf 'Naim,Kolvo,Sklad\nBolt,1,A\nBolt,2,B\nBolt,3,C\nNut,25,D\nScrew,6,E\n' >"$work/stock.csv"
admin import "$goods_table" "$work/goods.csv"
admin import "$stock_table" "$work/stock.csv"

# A table's rows as the engine reads them: CSV in the table's default order, header dropped.
rows() { "$FIRMA_ADMIN" export "$1" - 2>>"$work/admin.log" | tr -d '\r' | tail -n +2; }
wait_rows() {
    local what=$1 table=$2 want=$3 got=""
    for _ in $(seq 100); do
        got=$(rows "$table")
        [ "$got" = "$want" ] && return 0
        sleep 0.1
    done
    fail "$what: $table holds
$got
expected
$want"
}

# --- the windows ---------------------------------------------------------------------------------
pids=()
known=()
cleanup_all() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    cleanup
}
# start NAME X Y: a firma whose window Form1 is moved to X,Y; its window id in $started.
start() {
    local name=$1 x=$2 y=$3 id w new
    "$FIRMA" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    eval "${name}_pid=$!"
    if [ "$driver" = server ]; then
        # The login: the password comes from the cluster's libpq password file.
        id=$(timeout 20 xdotool search --sync --onlyvisible --name "^Database Login\$" | head -n1)
        [ -n "$id" ] || fail "no login dialog for $name; stderr: $(cat "$work/$name.err")"
        xdotool windowfocus --sync "$id" && xdotool key Return
    fi
    started=""
    for _ in $(seq 200); do
        for w in $(xdotool search --onlyvisible --name "^Form1\$" 2>/dev/null); do
            new=1
            for id in "${known[@]}"; do [ "$id" = "$w" ] && new=0; done
            [ $new = 1 ] && started=$w
        done
        [ -n "$started" ] && break
        sleep 0.1
    done
    [ -n "$started" ] || fail "no window Form1 for $name; stderr: $(cat "$work/$name.err")"
    known+=("$started")
    xdotool windowmove --sync "$started" "$x" "$y" 2>/dev/null || xdotool windowmove "$started" "$x" "$y"
    sleep 0.3
}
# close ID PID: as a window manager's close box; exit code 0 and no error box text.
close() {
    "$E2E_HELPER" close "$1" || fail "cannot send the close request"
    wait "$2"
    local code=$? id left=()
    [ "$code" = 0 ] || fail "exit code $code after closing"
    # The X server may give a later window the id of a closed one.
    for id in "${known[@]}"; do [ "$id" != "$1" ] && left+=("$id"); done
    known=("${left[@]}")
}
# shot ID FILE: the window as it shows itself while it has the focus.
shot() {
    xdotool windowfocus --sync "$1" || fail "cannot focus $1"
    sleep 0.4
    import -window "$1" "$2"
}
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }
# fresh FILE: what a firma started now on the stored rows shows.
fresh() {
    start c 0 600
    shot "$started" "$1"
    close "$started" "$c_pid"
}
# B compared with a fresh window, up to 5 seconds (live) or after 2 seconds (plain).
check_b() {
    local what=$1
    fresh "$work/fresh-$what.png"
    same "$work/fresh-$what.png" "$work/b-start.png" &&
        fail "$what: a fresh window shows nothing new; the step changed nothing one can see"
    if [ "$mode" = live ]; then
        for _ in $(seq 10); do
            shot "$b" "$work/b-$what.png"
            same "$work/b-$what.png" "$work/fresh-$what.png" && return 0
            sleep 0.5
        done
        fail "$what: window B does not show what a fresh window shows (see $work/b-$what.png)"
    else
        sleep 2
        shot "$b" "$work/b-$what.png"
        same "$work/b-$what.png" "$work/b-start.png" ||
            fail "$what: window B changed without LIVE VIEW"
    fi
}

start a 800 0
a=$started
start b 0 0
b=$started
shot "$b" "$work/b-start.png"
# The comparison itself: a fresh window on the same rows looks the same as B.
fresh "$work/fresh-start.png"
same "$work/b-start.png" "$work/fresh-start.png" ||
    fail "two windows on the same rows differ before anything changed"

# 1. Window A posts a new price for Bolt: Tab Tab to Cena, the price, Down.
xdotool windowfocus --sync "$a" || fail "cannot focus A"
xdotool key --delay 30 Tab Tab
xdotool type --delay 30 "7.25"
xdotool key --delay 30 Down
wait_rows "A's post" "$goods_table" "Bolt,,7.25
Nut,,2.5
Screw,,3.5"
check_b "a-post"

# 2. The outside writer: a stock row of Bolt (shown in B) changed, Nut deleted, Washer added.
outside 'UPDATE "NALICH" SET "Kolvo" = 20 WHERE "Sklad" = '"'B'"
outside 'DELETE FROM "NAIM" WHERE "Naim" = '"'Nut'"
outside 'INSERT INTO "NAIM" ("Naim", "Opis", "Cena") VALUES ('"'Washer', 'new', 0.5)"
wait_rows "the outside writer" "$goods_table" "Bolt,,7.25
Screw,,3.5
Washer,new,0.5"
check_b "outside"

# 3. firma-admin import: two more stock rows of Bolt.
printf 'Naim,Kolvo,Sklad\nBolt,4,F\nBolt,5,G\n' >"$work/more.csv"
admin import "$stock_table" "$work/more.csv"
check_b "import"

stock_now=$(rows "$stock_table")
if [ "$mode" = live ]; then
    # 4. B edits Bolt's second stock row (Sklad B): a click on its Kolvo cell, "12" typed; the
    #    outside writer meanwhile changes the first row and adds one; B's typing goes on ("3")
    #    and Down posts: the cell holds exactly what was typed, the other changes stay.
    # Client coordinates as in e2e_grid_edit.sh: the goods grid at 8,80, the stock grid at
    # 8,288; a click on a row's indicator cell keeps the column (Nomer), Right Right is Kolvo.
    click() { xdotool mousemove --window "$b" "$1" "$2" click 1; }
    xdotool windowfocus --sync "$b" || fail "cannot focus B"
    click 15 $((288 + 2 + 18 + 18 * 1 + 8))
    xdotool key --delay 30 Right Right
    xdotool type --delay 30 "12"
    sleep 0.5
    outside 'UPDATE "NALICH" SET "Kolvo" = 31 WHERE "Sklad" = '"'A'"
    outside 'INSERT INTO "NALICH" ("Nomer", "Naim", "Kolvo", "Sklad") VALUES (50, '"'Bolt', 8, 'H')"
    sleep 1.5  # B has read the rows again by now, its editor untouched
    xdotool type --delay 30 "3"
    xdotool key --delay 30 Down
    wait_rows "B's post beside the outside writer" "$stock_table" "1,Bolt,31,A
2,Bolt,123,B
3,Bolt,3,C
4,Nut,25,D
5,Screw,6,E
6,Bolt,4,F
7,Bolt,5,G
50,Bolt,8,H"
    # And B then shows the rows as they are stored: back where a fresh window stands (the
    # goods grid's Naim of Bolt, the stock grid on its first row), it looks the same.
    click 30 $((80 + 2 + 18 + 18 * 1 + 8))
    click 30 $((80 + 2 + 18 + 8))
    check_b "edit"
else
    [ "$stock_now" = "1,Bolt,1,A
2,Bolt,20,B
3,Bolt,3,C
4,Nut,25,D
5,Screw,6,E
6,Bolt,4,F
7,Bolt,5,G" ] || fail "stored stock rows: $stock_now"
fi

close "$b" "$b_pid"
close "$a" "$a_pid"
for name in a b; do
    ! grep -q "^Exception " "$work/$name.err" || fail "an error box in $name: $(cat "$work/$name.err")"
done
echo "PASS [live_view_${driver}_$mode]"
