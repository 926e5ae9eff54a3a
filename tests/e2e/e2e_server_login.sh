#!/usr/bin/env bash
# End-to-end test of firma on a server alias: e2e_server_login.sh
#
# Under its own Xvfb, with the demo tables made by firma-admin in a database of its own on the
# test cluster ($FIRMA_TEST_PG, tests/pg/pg-cluster.sh): firma shows "Database Login" with the
# alias's user name; a wrong password brings the server's refusal in an error box and the
# dialog again; the right one shows Form1. A goods price typed into the grid is then read back
# from the server with psql; the window closes with exit code 0. An alias of a database that the
# server does not have is then said to be so, once, without asking for the password again.
# Needs FIRMA, FIRMA_ADMIN, E2E_HELPER, FIRMA_TEST_PG. E2E_SCREENSHOT: a picture of Form1.
set -uo pipefail

: "${FIRMA:?}" "${FIRMA_ADMIN:?}" "${E2E_HELPER:?}" "${FIRMA_TEST_PG:?}"

. "$(dirname "$0")/e2e_lib.sh"
e2e_setup server_login Xvfb xdotool xwininfo psql

# The cluster: its socket directory, user and password; firma-admin and psql take the password
# from the cluster's libpq password file, firma from the login dialog only.
set -a
. "$FIRMA_TEST_PG/cluster.env"
set +a
database="e2e_login_$$"
sql() { psql -h "$FIRMA_PG_HOST" -p "$FIRMA_PG_PORT" -U "$FIRMA_PG_USER" -d "$1" -At -c "$2"; }
sql postgres "CREATE DATABASE $database" >/dev/null || fail "cannot make the database"
drop_database() { sql postgres "DROP DATABASE IF EXISTS $database WITH (FORCE)" >/dev/null; }
trap 'cleanup; drop_database' EXIT

admin alias FIRMA --server "$FIRMA_PG_HOST" --port "$FIRMA_PG_PORT" --database "$database" \
    --user "$FIRMA_PG_USER"
admin demo FIRMA:
grep -qi password "$FIRMA_ENGINE_CONFIG" && fail "a password in the configuration"
goods() { sql "$database" "$1"; }
first=$(goods 'SELECT "Naim" FROM "NAIM" ORDER BY "Naim" LIMIT 1')
[ -n "$first" ] || fail "no demo goods on the server"

window() {
    local id
    id=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
    [ -n "$id" ] || fail "no window \"$1\" appeared; stderr: $(cat "$work/err")"
    echo "$id"
}
window_gone() {
    for _ in $(seq 200); do
        xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
        sleep 0.1
    done
    fail "window $1 did not close"
}

# firma finds no password anywhere but in the dialog.
PGPASSFILE="$work/no-such-file" "$FIRMA" >"$work/out" 2>"$work/err" &
firma_pid=$!

# 1. The login dialog, the user name from the alias; a wrong password first.
login=$(window "Database Login")
xdotool windowfocus --sync "$login" || fail "cannot focus the login dialog"
xdotool type --delay 20 "not-the-password"
xdotool key Return
box=$(window "firma")
text=$(xdotool getwindowname "$box")
xdotool windowfocus --sync "$box" && xdotool key Return
window_gone "$box"

# 2. The dialog again; the right password opens the tables.
login=$(window "Database Login")
xdotool windowfocus --sync "$login" || fail "cannot focus the login dialog again"
xdotool type --delay 20 "$FIRMA_PG_PASSWORD"
xdotool key Return
form=$(window "Form1")
if [ -n "${E2E_SCREENSHOT:-}" ] && command -v import >/dev/null; then
    sleep 0.5
    import -window root "$E2E_SCREENSHOT"
fi

# 3. A new price for the first product: Tab to Cena, type it, Down posts it to the server.
xdotool windowfocus --sync "$form" || fail "cannot focus Form1"
xdotool key --delay 30 Tab Tab Tab
xdotool type --delay 30 "99.5"
xdotool key --delay 30 Down
for _ in $(seq 100); do
    price=$(goods "SELECT \"Cena\" FROM \"NAIM\" WHERE \"Naim\" = '$first'")
    [ "$price" = "99.5" ] && break
    sleep 0.1
done
[ "$price" = "99.5" ] || fail "the price on the server is \"$price\"; stderr: $(cat "$work/err")"

# 4. Close as the close box does.
"$E2E_HELPER" close "$form" || fail "cannot send the close request"
wait "$firma_pid"
code=$?
firma_pid=""
[ "$code" = 0 ] || fail "exit code $code after closing; stderr: $(cat "$work/err")"
grep -q "not-the-password\|$FIRMA_PG_PASSWORD" "$work/out" "$work/err" &&
    fail "a password on the program's output"
# The refused login was shown in the run-time box (its caption is the application's title).
[ "$text" = "firma" ] || fail "the refusal box is \"$text\""
echo "refused once, logged in, price of $first on the server now $price"

# 5. An alias naming a database that the server does not have: the right password is given in
#    the dialog, and the server's answer is that there is no such database; firma says so in the
#    start-up error box (no second login dialog: no password can mend it) and ends with 1.
FIRMA_ENGINE_CONFIG="$work/wrong-database.ini" \
    "$FIRMA_ADMIN" alias FIRMA --server "$FIRMA_PG_HOST" --port "$FIRMA_PG_PORT" \
    --database "${database}_missing" --user "$FIRMA_PG_USER" >>"$work/admin.log" 2>&1 ||
    fail "cannot write the alias of the missing database"
FIRMA_ENGINE_CONFIG="$work/wrong-database.ini" PGPASSFILE="$work/no-such-file" \
    "$FIRMA" >"$work/out" 2>"$work/err" &
firma_pid=$!
login=$(window "Database Login")
xdotool windowfocus --sync "$login" || fail "cannot focus the login dialog"
xdotool type --delay 20 "$FIRMA_PG_PASSWORD"
xdotool key Return
window_gone "$login"
box=$(window "Application Error")
if xdotool search --onlyvisible --name "^Database Login\$" >/dev/null 2>&1; then
    fail "the login dialog came again for a missing database"
fi
xdotool windowfocus --sync "$box" && xdotool key Return
wait "$firma_pid"
code=$?
firma_pid=""
[ "$code" = 1 ] || fail "exit code $code for a missing database, expected 1"
grep -q "^The database server has no database of that name\.\$" "$work/err" ||
    fail "stderr does not say that the database is missing: $(cat "$work/err")"
grep -q "database \"${database}_missing\" does not exist (SQLSTATE 3D000)" "$work/err" ||
    fail "stderr lacks the server's answer: $(cat "$work/err")"
! grep -q "refused the login" "$work/err" || fail "a missing database called a refused login"
grep -q "$FIRMA_PG_PASSWORD" "$work/out" "$work/err" && fail "a password on the program's output"
echo "a missing database: $(grep -m1 SQLSTATE "$work/err")"
echo "PASS [server_login]"
