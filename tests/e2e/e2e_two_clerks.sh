#!/usr/bin/env bash
# End-to-end test of two clerks on one alias: e2e_two_clerks.sh files|server
#
# Under its own Xvfb, two real firma processes on the alias FIRMA, on table files made by
# firma-admin or on a database of its own on the test cluster ($FIRMA_TEST_PG,
# tests/pg/pg-cluster.sh), where the first clerk logs in as a login of its own. Clerk A posts
# values into rows that clerk B still shows with the old ones; B types over them, with xdotool
# at full speed (no delay) and slowly, and with F2 after the end of the value: what is stored is
# what B typed, over the value A stored (never A's value with B's keys appended). A holds a
# record: B's keystroke is refused with the lock box, whose text names A (login, host, since
# when); A lets go and B's next keys replace the cell's text. On the server B's connection is
# cut: the next keystroke is refused with the lost connection, the one after it replaces the
# text. A writer that takes no locks (the sqlite3 shell, psql) changes a record that B is
# editing: B's post is refused with a box naming the record, and nothing is written over that
# change. Every step checks the table through firma-admin export, the editor's text through the
# clipboard (Ctrl+A, Ctrl+C in the editor) and the boxes' texts (which firma also writes on its
# standard error).
# Needs FIRMA, FIRMA_ADMIN, E2E_HELPER; for "server" also FIRMA_TEST_PG.
# E2E_SCREENSHOT: a picture of the lock box.
set -uo pipefail

: "${FIRMA:?}" "${FIRMA_ADMIN:?}" "${E2E_HELPER:?}"
driver=${1:?files or server}

. "$(dirname "$0")/e2e_lib.sh"
if [ "$driver" = server ]; then
    : "${FIRMA_TEST_PG:?}"
    e2e_setup "two_clerks_$driver" Xvfb xdotool xwininfo psql
else
    e2e_setup "two_clerks_$driver" Xvfb xdotool xwininfo sqlite3
fi
export TZ=UTC
pid_a=""
stop_a() { [ -n "$pid_a" ] && kill "$pid_a" 2>/dev/null; pid_a=""; }

config_a="$work/engine-a.ini"
config_b="$work/engine-b.ini"
if [ "$driver" = server ]; then
    set -a
    . "$FIRMA_TEST_PG/cluster.env"
    set +a
    database="e2e_clerks_$$"
    clerk="${database}_clerk"
    clerk_password="clerk-$$-password"
    sql() { psql -h "$FIRMA_PG_HOST" -p "$FIRMA_PG_PORT" -U "$FIRMA_PG_USER" -d "$1" -At -c "$2"; }
    sql postgres "CREATE DATABASE $database" >/dev/null || fail "cannot make the database"
    drop_all() {
        sql postgres "DROP DATABASE IF EXISTS $database WITH (FORCE)" >/dev/null
        sql postgres "DROP ROLE IF EXISTS $clerk" >/dev/null
    }
    trap 'stop_a; cleanup; drop_all' EXIT
    # Clerk A logs in as a login of its own; both take their passwords from a libpq password
    # file (the login dialog's password left empty).
    sql postgres "CREATE ROLE $clerk LOGIN PASSWORD '$clerk_password' IN ROLE $FIRMA_PG_USER" \
        >/dev/null || fail "cannot make the clerk's login"
    cp "$PGPASSFILE" "$work/pgpass"
    printf '*:*:*:%s:%s\n' "$clerk" "$clerk_password" >>"$work/pgpass"
    chmod 600 "$work/pgpass"
    export PGPASSFILE="$work/pgpass"
    FIRMA_ENGINE_CONFIG=$config_a admin alias FIRMA --server "$FIRMA_PG_HOST" \
        --port "$FIRMA_PG_PORT" --database "$database" --user "$clerk"
    FIRMA_ENGINE_CONFIG=$config_b admin alias FIRMA --server "$FIRMA_PG_HOST" \
        --port "$FIRMA_PG_PORT" --database "$database" --user "$FIRMA_PG_USER"
    export FIRMA_ENGINE_CONFIG=$config_b
    goods="FIRMA:NAIM.db"
    stock="FIRMA:NALICH.DB"
    user_a=$clerk
    # A writer without record locks.
    outside() { sql "$database" "$1" >/dev/null || fail "psql: $1"; }
else
    trap 'stop_a; cleanup' EXIT
    FIRMA_ENGINE_CONFIG=$config_a admin alias FIRMA "$db"
    FIRMA_ENGINE_CONFIG=$config_b admin alias FIRMA "$db"
    export FIRMA_ENGINE_CONFIG=$config_b
    goods="$db/NAIM.db"
    stock="$db/NALICH.DB"
    user_a=$(id -un)
    outside() { sqlite3 "$db/NAIM.db" "$1" || fail "sqlite3: $1"; }
fi

admin create "$goods" --columns "Naim:string(40):key, Opis:string(40), Cena:money"
admin create "$stock" --columns "Nomer:autoinc:key, Naim:string(40):required, Kolvo:int32"
admin index "$stock" Naim Naim
printf 'Naim,Opis,Cena\nBolt,Основной склад,55\nNut,x,2.5\nScrew,y,3.5\n' >"$work/goods.csv"
printf 'Naim,Kolvo\nBolt,1\n' >"$work/stock.csv"
admin import "$goods" "$work/goods.csv"
admin import "$stock" "$work/stock.csv"

# The goods as the engine reads them (CSV without the header), and waiting for them.
rows() { "$FIRMA_ADMIN" export "$goods" - 2>>"$work/admin.log" | tr -d '\r' | tail -n +2; }
wait_rows() {
    local what=$1 want=$2 got=""
    for _ in $(seq 100); do
        got=$(rows)
        [ "$got" = "$want" ] && return 0
        sleep 0.1
    done
    fail "$what: the goods hold
$got
expected
$want
stderr A: $(cat "$work/err-a" 2>/dev/null)
stderr B: $(cat "$work/err")"
}
# The rows stay as they are for a moment (nothing was written).
rows_stay() {
    local what=$1 want=$2 got
    for _ in $(seq 5); do
        sleep 0.1
        got=$(rows)
        [ "$got" = "$want" ] || fail "$what: the goods hold
$got
expected
$want"
    done
}

window_gone() {
    for _ in $(seq 100); do
        xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
        sleep 0.1
    done
    fail "window $1 did not close"
}
# Starts a firma with the configuration $1, its output in $work/out$2, err$2; sets started_pid
# and started_form (its window). On the server the login dialog is answered with the alias's
# user name and an empty password (the password file gives it).
start_firma() {
    local config=$1 tag=$2 before id login
    before=$(xdotool search --onlyvisible --name "^Form1\$" 2>/dev/null | sort)
    FIRMA_ENGINE_CONFIG=$config "$FIRMA" >"$work/out$tag" 2>"$work/err$tag" &
    started_pid=$!
    if [ "$driver" = server ]; then
        login=$(timeout 20 xdotool search --sync --onlyvisible --name "^Database Login\$" | head -n1)
        [ -n "$login" ] || fail "no login dialog; stderr: $(cat "$work/err$tag")"
        xdotool windowfocus --sync "$login" && xdotool key Return
    fi
    for _ in $(seq 200); do
        id=$(comm -13 <(echo "$before") \
            <(xdotool search --onlyvisible --name "^Form1\$" 2>/dev/null | sort) | head -n1)
        [ -n "$id" ] && { started_form=$id; return 0; }
        sleep 0.1
    done
    fail "no window Form1; stderr: $(cat "$work/err$tag")"
}

start_firma "$config_a" -a
pid_a=$started_pid
form_a=$started_form
start_firma "$config_b" ""
firma_pid=$started_pid
form_b=$started_form

slow_a() { xdotool windowfocus --sync "$form_a" && xdotool key --delay 40 "$@"; }
slow_b() { xdotool windowfocus --sync "$form_b" && xdotool key --delay 40 "$@"; }
burst_b() { xdotool windowfocus --sync "$form_b" && xdotool key --delay 0 "$@"; }
keys() {
    local text=$1 i c
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in
        " ") echo space ;;
        -) echo minus ;;
        !) echo exclam ;;
        *) echo "$c" ;;
        esac
    done
}
# The clipboard, as the last Ctrl+C left it (waiting for it to be there).
clipboard() {
    local text
    for _ in $(seq 50); do
        text=$("$E2E_HELPER" clipboard 2>/dev/null) && { printf '%s' "$text"; return 0; }
        sleep 0.1
    done
    fail "nothing on the clipboard"
}
# The text of B's run-time box into $text: firma also writes it on its standard error before it
# shows the box, which is then closed with Enter. B's standard error is read on from where the
# last box's text ended (seen_err bytes).
seen_err=0
box_text() {
    local box
    box=$(timeout 20 xdotool search --sync --onlyvisible --name "^firma\$" 2>/dev/null | head -n1)
    [ -n "$box" ] || fail "no box in B; stderr: $(cat "$work/err")"
    text=$(tail -c +$((seen_err + 1)) "$work/err")
    seen_err=$(stat -c %s "$work/err")
    if [ -n "${E2E_SCREENSHOT:-}" ] && [ "${1:-}" = picture ] && command -v import >/dev/null; then
        import -window root "$E2E_SCREENSHOT"
    fi
    xdotool windowfocus --sync "$box" && xdotool key Return
    window_gone "$box"
}
start_rows="Bolt,Основной склад,55
Nut,x,2.5
Screw,y,3.5"
wait_rows "the start" "$start_rows"

# 1. Both show Bolt "Основной склад". A posts "LOCKED-BY-1" into it; B types "two" over it at
#    full speed, copies the editor's text, Down: "two" is stored (not "LOCKED-BY-1two").
slow_a Tab $(keys LOCKED-BY-1) Down
wait_rows "A's post" "Bolt,LOCKED-BY-1,55
Nut,x,2.5
Screw,y,3.5"
slow_b Tab
burst_b t w o ctrl+a ctrl+c Down
wait_rows "B typing at full speed over A's post" "Bolt,two,55
Nut,x,2.5
Screw,y,3.5"
[ "$(clipboard)" = "two" ] || fail "B's editor showed \"$(clipboard)\", expected \"two\""

# 2. The same slowly on Nut (both stand on it now): A posts "CHANGED-2", B types "three".
slow_a $(keys CHANGED-2) Up
wait_rows "A's second post" "Bolt,two,55
Nut,CHANGED-2,2.5
Screw,y,3.5"
slow_b t h r e e ctrl+a ctrl+c Down
wait_rows "B typing slowly over A's post" "Bolt,two,55
Nut,three,2.5
Screw,y,3.5"
[ "$(clipboard)" = "three" ] || fail "B's editor showed \"$(clipboard)\", expected \"three\""

# 3. F2 puts the caret after the end of the value shown ("y"); A has stored "NEW" meanwhile:
#    B's "!" goes after the end of the value read again, which the editor shows.
slow_a Down Down $(keys NEW) Up
wait_rows "A's third post" "Bolt,two,55
Nut,three,2.5
Screw,NEW,3.5"
slow_b F2 exclam ctrl+a ctrl+c Up
wait_rows "B's F2 and a key over A's post" "Bolt,two,55
Nut,three,2.5
Screw,NEW!,3.5"
[ "$(clipboard)" = "NEW!" ] || fail "B's editor showed \"$(clipboard)\", expected \"NEW!\""

# 4. A holds Bolt (typing 7 into its Cena, not moving on). B's keystroke on Bolt's Cena is
#    refused: the lock box's first line is the engine's, the second names A.
slow_b Up Tab
slow_a Up Up Tab 7
before=$(date +%s)
sleep 1
slow_b 4
box_text picture
after=$(date +%s)
first=$(printf '%s\n' "$text" | sed -n 1p)
second=$(printf '%s\n' "$text" | sed -n 2p)
[ "$first" = "Record locked by another user." ] || fail "the lock box says: $text"
host=$(hostname)
case "$second" in
"Held by $user_a on $host since "????-??-??" "??:??:??) ;;
*) fail "the lock box does not name A ($user_a on $host): $text" ;;
esac
since=$(date -u -d "${second##* since }" +%s) || fail "no time in: $second"
[ "$since" -ge $((before - 61)) ] && [ "$since" -le "$after" ] ||
    fail "the lock is held since $since, A took it between $((before - 60)) and $after"
# A posts its 7 and so lets go; B's next keys, at full speed, replace the text (the 7 that
# starting the edit reads again, as they would have replaced the 55 shown).
slow_a Down
wait_rows "A's post of the held record" "Bolt,two,7
Nut,three,2.5
Screw,NEW!,3.5"
burst_b 4 5 ctrl+a ctrl+c Down
wait_rows "B's keys after the refused start" "Bolt,two,45
Nut,three,2.5
Screw,NEW!,3.5"
[ "$(clipboard)" = "45" ] || fail "B's editor showed \"$(clipboard)\", expected \"45\""

# 5. On the server: B's connection is cut. The next keystroke is refused (the lost connection),
#    the one after it starts the edit on a new connection and replaces the text.
if [ "$driver" = server ]; then
    sql postgres "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '$database'
                  AND usename = '$FIRMA_PG_USER' AND application_name LIKE 'firma on %'" >/dev/null
    slow_b 8
    box_text
    printf '%s\n' "$text" | grep -q "^The connection to the database server was lost." ||
        fail "the box after the cut says: $text"
    slow_b 9 ctrl+a ctrl+c Up
    wait_rows "B's key after the lost connection" "Bolt,two,45
Nut,three,9
Screw,NEW!,3.5"
    [ "$(clipboard)" = "9" ] || fail "B's editor showed \"$(clipboard)\", expected \"9\""
    slow_b Down
fi

# 6. B starts editing Nut's Cena (types 12); a writer without locks stores 99 there; B's post is
#    refused with the record named, and 99 stays. B's typed text stays in its cell until Esc.
want_kept="Bolt,two,45
Nut,three,99
Screw,NEW!,3.5"
slow_b 1 2
outside 'UPDATE "NAIM" SET "Cena" = 99 WHERE "Naim" = '"'Nut'"
slow_b Down
box_text
printf '%s\n' "$text" | sed -n 1p |
    grep -qF "The record was changed by another user after its editing began; the edit was not stored." ||
    fail "the refusal says: $text"
printf '%s\n' "$text" | grep -qx "Record: Naim = Nut" || fail "the refusal does not name Nut: $text"
rows_stay "after the refused post" "$want_kept"
slow_b ctrl+a ctrl+c
[ "$(clipboard)" = "12" ] || fail "B's cell shows \"$(clipboard)\" after the refusal, expected 12"
# Esc twice: the edit is cancelled and B shows the stored 99; editing again posts over it.
slow_b Escape Escape 1 3 Down
wait_rows "B's edit started again" "Bolt,two,45
Nut,three,13
Screw,NEW!,3.5"

# 7. Both close as the close box does: clean exits, and B's boxes were the only ones.
"$E2E_HELPER" close "$form_a" || fail "cannot close A"
wait "$pid_a"
code=$?
pid_a=""
[ "$code" = 0 ] || fail "A's exit code $code; stderr: $(cat "$work/err-a")"
[ ! -s "$work/err-a" ] || fail "A showed a box: $(cat "$work/err-a")"
[ "$(stat -c %s "$work/err")" = "$seen_err" ] || fail "B showed another box: $(cat "$work/err")"
e2e_close "$form_b"
echo "PASS [two_clerks_$driver]"
