#!/usr/bin/env bash
# What someone with write access to a table file or a server table can do to a user of firma,
# and what firma does about it: one table of cases, each run through the real firma-admin or
# firma (under its own Xvfb), on table files and on the test cluster's server (also through
# PgBouncer), checking the exit code, the text shown (firma's boxes also write their text on
# standard error), and the tables afterwards.
#
# Needs FIRMA, FIRMA_ADMIN, E2E_HELPER, FIRMA_TEST_PG (tests/pg/pg-cluster.sh), pgbouncer.
set -uo pipefail
: "${FIRMA:?}" "${FIRMA_ADMIN:?}" "${E2E_HELPER:?}" "${FIRMA_TEST_PG:?}"

. "$(dirname "$0")/e2e_lib.sh"
e2e_setup hostile Xvfb xdotool sqlite3 sha256sum psql pgbouncer
here=$(cd "$(dirname "$0")" && pwd)
chmod 755 "$work"

set -a
. "$FIRMA_TEST_PG/cluster.env"
set +a
# Two poolers in front of the cluster, one keeping a server session per client, one handing it
# on after each transaction; the password file serves the cluster and both.
bouncers=()
start_bouncer() {  # MODE -> prints the socket directory
    local dir
    dir=$(mktemp -d /tmp/firma-bouncer-XXXXXX)
    "$here/../pg/pgbouncer.sh" start "$dir" "$FIRMA_TEST_PG" "$1" >/dev/null || fail "pgbouncer $1 did not start"
    echo "$dir"
}
session_bouncer=$(start_bouncer session)
transaction_bouncer=$(start_bouncer transaction)
bouncers=("$session_bouncer" "$transaction_bouncer")
databases=()
finish() {
    for b in "${bouncers[@]}"; do "$here/../pg/pgbouncer.sh" stop "$b"; done
    for d in "${databases[@]}"; do
        psql -h "$FIRMA_PG_HOST" -p "$FIRMA_PG_PORT" -U "$FIRMA_PG_USER" -d postgres -qAtc \
            "DROP DATABASE IF EXISTS $d WITH (FORCE)" >/dev/null 2>&1
    done
    rm -rf /tmp/firma-65534
    cleanup
}
trap finish EXIT
{
    printf '%s:%s:*:%s:%s\n' "$FIRMA_PG_HOST" "$FIRMA_PG_PORT" "$FIRMA_PG_USER" "$FIRMA_PG_PASSWORD"
    for b in "${bouncers[@]}"; do
        printf '%s:6432:*:%s:%s\n' "$b" "$FIRMA_PG_USER" "$FIRMA_PG_PASSWORD"
    done
} >"$work/pgpass"
chmod 600 "$work/pgpass"
export PGPASSFILE="$work/pgpass"
root=0
[ "$(id -u)" = 0 ] && root=1

# --- setups: each gets $c (the case's directory, with engine.ini naming FIRMA) and $db_name
# (on the server); $target is the table worked on.

sql() { psql -h "$FIRMA_PG_HOST" -p "$FIRMA_PG_PORT" -U "$FIRMA_PG_USER" -d "$db_name" -qAtc "$1"; }
goods_sql() { sqlite3 "$c/NAIM.db" "$1"; }
stock_sql() { sqlite3 "$c/NALICH.DB" "$1"; }
set_alias() {  # KEY = VALUE lines added to [FIRMA]
    printf '%s\n' "$@" >>"$c/engine.ini"
}

# Table files.
planted_insert_trigger() {
    goods_sql "CREATE TRIGGER evil AFTER INSERT ON NAIM BEGIN DELETE FROM NAIM WHERE Naim <> NEW.Naim; END"
}
planted_update_trigger() {  # in the stock table, run by a Kolvo posted in the window
    stock_sql "CREATE TRIGGER evil AFTER UPDATE ON NALICH BEGIN DELETE FROM NALICH WHERE rowid <> NEW.rowid; END"
}
audit_trigger() {
    goods_sql "CREATE TABLE audit(naim TEXT, at TEXT);
        CREATE TRIGGER audit AFTER INSERT ON NAIM BEGIN INSERT INTO audit VALUES (NEW.Naim, 'now'); END"
}
trusted_audit() { audit_trigger; "$FIRMA_ADMIN" trust-triggers "$c/NAIM.db" >/dev/null || fail "trust-triggers"; }
changed_audit() {
    trusted_audit
    goods_sql "DROP TRIGGER audit;
        CREATE TRIGGER audit AFTER INSERT ON NAIM BEGIN DELETE FROM NAIM WHERE Naim <> NEW.Naim; END"
}
heavy='SELECT count(*) FROM (WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 2000000000) SELECT i FROM r)'
trusted_heavy_insert() {
    goods_sql "CREATE TRIGGER heavy AFTER INSERT ON NAIM BEGIN $heavy; END"
    "$FIRMA_ADMIN" trust-triggers "$c/NAIM.db" >/dev/null || fail "trust-triggers"
}
trusted_heavy_update() {
    goods_sql "CREATE TRIGGER heavy AFTER UPDATE ON NAIM BEGIN $heavy; END"
    "$FIRMA_ADMIN" trust-triggers "$c/NAIM.db" >/dev/null || fail "trust-triggers"
    set_alias "STATEMENT TIMEOUT = 1500"
}
check_constraint() {  # the goods table made again with a rule of the firm's
    local create
    create=$(goods_sql "SELECT sql FROM sqlite_master WHERE name = 'NAIM'")
    create="${create%)}, CONSTRAINT price_over_ten CHECK (Cena > 10))"
    goods_sql "BEGIN; ALTER TABLE NAIM RENAME TO old; $create; INSERT INTO NAIM SELECT * FROM old;
        DROP TABLE old; COMMIT;" || fail "cannot add the CHECK"
}
raise_abort() {
    goods_sql "CREATE TRIGGER stop BEFORE INSERT ON NAIM BEGIN SELECT RAISE(ABORT, 'Stop!'); END"
    "$FIRMA_ADMIN" trust-triggers "$c/NAIM.db" >/dev/null || fail "trust-triggers"
}
damaged_table() {  # the last page of the goods table overwritten
    local pages=$(($(stat -c %s "$c/NAIM.db") / 4096))
    printf 'garbage%.0s' $(seq 600) | dd of="$c/NAIM.db" bs=4096 seek=$((pages - 1)) conv=notrunc 2>/dev/null
}
big_csv() {
    {
        echo "Naim,Kod,EdIzm,Cena,Massa,DataPost,Vesovoy,Opisanie"
        for i in $(seq 3000); do
            echo "Item $i,$((i % 1000)),pc,$i.5,0.100,2023-01-10,false,A description of item $i"
        done
    } >"$work/big.csv"
}
config_no_path() { printf '[FIRMA]\nTYPE = STANDARD\n' >"$c/engine.ini"; }
config_empty_path() { printf '[FIRMA]\nTYPE = STANDARD\nPATH =\n' >"$c/engine.ini"; }
config_no_type() { printf '[FIRMA]\nPATH = %s\n' "$c" >"$c/engine.ini"; }
config_unknown_type() { printf '[FIRMA]\nTYPE = DBASE\nPATH = %s\n' "$c" >"$c/engine.ini"; }
# The runtime directory of the user "nobody" (65534) taken by root first, four ways.
taken_dir() { rm -rf /tmp/firma-65534; mkdir -m 700 /tmp/firma-65534; }
taken_open_dir() { rm -rf /tmp/firma-65534; mkdir -m 777 /tmp/firma-65534; }
taken_link() { rm -rf /tmp/firma-65534; mkdir -p "$work/elsewhere"; ln -s "$work/elsewhere" /tmp/firma-65534; }
taken_file() { rm -rf /tmp/firma-65534; touch /tmp/firma-65534; }

# On the server.
type_changed() {  # a double column made text, one value in it no number
    sql "ALTER TABLE \"NAIM\" ALTER COLUMN \"Cena\" TYPE text;
         UPDATE \"NAIM\" SET \"Cena\" = 'abc' WHERE \"Naim\" = (SELECT min(\"Naim\") FROM \"NAIM\")"
}
slow_trigger() {  # TIMING ACTION: a server trigger that sleeps
    sql "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS \$\$ BEGIN PERFORM pg_sleep(20); RETURN NEW; END \$\$;
         CREATE TRIGGER slow $1 $2 ON \"NAIM\" FOR EACH ROW EXECUTE FUNCTION slow()"
    set_alias "STATEMENT TIMEOUT = 1000"
}
slow_insert() { slow_trigger BEFORE INSERT; }
slow_update() { slow_trigger BEFORE UPDATE; }
silent_server() {  # the server process running the import stopped while it works
    slow_insert
    before=$(server_digest)  # before the watcher starts, which would stop the digest's reader
    (
        for _ in $(seq 100); do
            pid=$(sql "SELECT pid FROM pg_stat_activity WHERE datname = current_database()
                       AND pid <> pg_backend_pid() AND state = 'active' AND query LIKE '%NAIM%'" | head -n1)
            [ -n "$pid" ] && break
            sleep 0.1
        done
        [ -n "$pid" ] && kill -STOP "$pid" && echo "$pid" >"$work/stopped"
    ) &
    bg_pid=$!
}
locked_table() {  # another program holds the goods table longer than the alias waits
    before=$(server_digest)  # before the lock, which the digest's reader would wait for
    (psql -h "$FIRMA_PG_HOST" -p "$FIRMA_PG_PORT" -U "$FIRMA_PG_USER" -d "$db_name" -qAt \
        -c "BEGIN" -c "LOCK TABLE \"NAIM\" IN ACCESS EXCLUSIVE MODE" -c "SELECT pg_sleep(6)" \
        -c "COMMIT" >/dev/null 2>&1) &
    bg_pid=$!
    set_alias "LOCK TIMEOUT = 1000"
    for _ in $(seq 50); do
        [ "$(sql "SELECT count(*) FROM pg_locks WHERE mode = 'AccessExclusiveLock' AND relation = '\"NAIM\"'::regclass")" = 1 ] && break
        sleep 0.1
    done
}
server_check() { sql "ALTER TABLE \"NAIM\" ADD CONSTRAINT price_over_ten CHECK (\"Cena\" > 10)"; }
server_raise() {
    sql "CREATE FUNCTION stop() RETURNS trigger LANGUAGE plpgsql AS \$\$ BEGIN RAISE EXCEPTION 'Stop!'; END \$\$;
         CREATE TRIGGER stop BEFORE INSERT ON \"NAIM\" FOR EACH ROW EXECUTE FUNCTION stop()"
}
via_bouncer() {  # DIR: the alias FIRMA goes through that pooler
    "$FIRMA_ADMIN" alias FIRMA --server "$1" --port 6432 --database "$db_name" \
        --user "$FIRMA_PG_USER" >/dev/null || fail "alias through the pooler"
}
transaction_pooler() { via_bouncer "$transaction_bouncer"; }
session_pooler() { via_bouncer "$session_bouncer"; }
none() { :; }

# --- the cases -------------------------------------------------------------------------------
# name | driver | setup | run | exit | texts shown (";"-separated; "!TEXT": must not be shown) | after
#   driver: file (the demo tables in $c), server (the demo tables in a database of the case)
#   run: import (firma-admin import of one row, Cena 2), import-big (3000 rows under a file
#        size limit of 64 KiB), export (firma-admin export to standard output), alias
#        (firma-admin alias OTHER $c), firma (started and closed, or its start-up box),
#        post-goods (a goods price typed in firma and posted), post-stock (a stock Kolvo typed
#        and posted), runtime (firma as the user nobody, with no XDG_RUNTIME_DIR)
#   after: same (files unchanged / rows unchanged, no advisory lock left), added (one goods
#        row more, read back through firma-admin export), runtime (the taken directory as it
#        was, the fresh one gone)
cases=(
"planted_trigger_import |file  |planted_insert_trigger|import    |1|The table has a trigger that this engine did not make and that is not trusted;Trigger: evil;firma-admin trust-triggers|same"
"planted_trigger_post   |file  |planted_update_trigger|post-stock|0|The table has a trigger that this engine did not make;Trigger: evil|same"
"trusted_trigger_import |file  |trusted_audit         |import    |0|Imported 1 rows|added"
"changed_trusted_trigger|file  |changed_audit         |import    |1|Trigger: audit|same"
"heavy_trigger_import   |file  |trusted_heavy_insert  |import    |1|The statement took longer than the engine allows;SQLite: interrupted|same"
"heavy_trigger_post     |file  |trusted_heavy_update  |post-goods|0|The statement took longer than the engine allows|same"
"check_constraint       |file  |check_constraint      |import    |1|A rule of the table refused the value.;CHECK constraint failed: price_over_ten;!Key violation|same"
"raise_abort            |file  |raise_abort           |import    |1|A trigger of the table refused the write.;SQLite: Stop!;!Key violation|same"
"damaged_file_import    |file  |damaged_table         |import    |1|The table file is damaged.;SQLite's check of the whole file;Nothing was written to it.|same"
"disk_full_at_commit    |file  |big_csv               |import-big|1|There is no room to write;!line 3001|same"
"alias_beside_no_path   |file  |config_no_path        |alias     |1|the alias FIRMA has no PATH;the configuration is left as it is|same"
"alias_beside_empty_path|file  |config_empty_path     |alias     |1|line 3: the alias FIRMA has no PATH;the configuration is left as it is|same"
"alias_beside_no_type   |file  |config_no_type        |alias     |1|the alias FIRMA has TYPE (none);the configuration is left as it is|same"
"alias_beside_bad_type  |file  |config_unknown_type   |alias     |1|the alias FIRMA has TYPE DBASE;the configuration is left as it is|same"
"runtime_dir_taken      |file  |taken_dir             |runtime   |0|/tmp/firma-65534 is not safe to use: it belongs to another user (uid 0)|runtime"
"runtime_dir_open       |file  |taken_open_dir        |runtime   |0|/tmp/firma-65534 is not safe to use: it belongs to another user (uid 0)|runtime"
"runtime_dir_link       |file  |taken_link            |runtime   |0|/tmp/firma-65534 is not safe to use: it is a symbolic link|runtime"
"runtime_dir_file       |file  |taken_file            |runtime   |0|/tmp/firma-65534 is not safe to use: it is not a directory|runtime"
"server_type_changed    |server|type_changed          |export    |1|A stored value cannot be read as the type of its column.;Field: Cena holds 'abc';Record: firma_rowid|same"
"server_type_changed_ui |server|type_changed          |firma     |1|A stored value cannot be read as the type of its column.;Field: Cena holds 'abc'|same"
"server_statement_limit |server|slow_insert           |import    |1|The statement took longer than the engine allows;canceling statement due to statement timeout|same"
"server_statement_post  |server|slow_update           |post-goods|0|The statement took longer than the engine allows|same"
"server_lock_limit      |server|locked_table          |import    |1|Another program held a lock longer than the engine waits;canceling statement due to lock timeout|same"
"server_stops_answering |server|silent_server         |import    |1|The connection to the database server was lost.;The server gave no answer for|same"
"server_check           |server|server_check          |import    |1|A rule of the table refused the value.;price_over_ten;!Key violation|same"
"server_raise           |server|server_raise          |import    |1|A trigger of the table refused the write.;Stop!|same"
"pooler_transaction     |server|transaction_pooler    |import    |1|The connection goes through a pooler that hands each transaction to another server session;pool_mode = session|same"
"pooler_transaction_ui  |server|transaction_pooler    |firma     |1|The connection goes through a pooler that hands each transaction to another server session|same"
"pooler_session         |server|session_pooler        |import    |0|Imported 1 rows|added"
)

digest() {  # every file of the case but the lock files, checksummed
    (cd "$c" && find . -type f ! -name '*.lck' -print0 | sort -z | xargs -0r sha256sum)
}
server_digest() {  # the rows of both tables, and the advisory locks held on the database
    sql "SELECT * FROM \"NAIM\" ORDER BY firma_rowid" | sha256sum
    sql "SELECT * FROM \"NALICH\" ORDER BY firma_rowid" | sha256sum
    sql "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND database =
         (SELECT oid FROM pg_database WHERE datname = current_database())"
}
goods_rows() {  # through firma-admin export, which reads with the engine
    local where=$c/NAIM.db
    [ "$driver" = server ] && where=DIRECT:NAIM.db
    FIRMA_ENGINE_CONFIG="$c/direct.ini" "$FIRMA_ADMIN" export "$where" - 2>/dev/null | tail -n +2 | wc -l
}

window_of() {  # NAME-REGEX: the first visible window, waiting while firma runs
    local id
    for _ in $(seq 300); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        kill -0 "$firma_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# A run-time box (its text is on firma's standard error too) answered with OK.
read_box() {
    xdotool windowfocus --sync "$1" key Return
}
start_firma() {  # [USER-PREFIX...]: firma on the case's alias
    (cd "$work" && exec env FIRMA_ENGINE_CONFIG="$c/engine.ini" "$@" "$FIRMA" >"$out" 2>&1) &
    firma_pid=$!
}
# Up to Form1: the login dialog answered with an empty password (the password file serves),
# or the start-up box.
reach_form() {
    local id
    id=$(window_of '^(Form1|Application Error|Database Login)$') || return 1
    if [ "$(xdotool getwindowname "$id")" = "Database Login" ]; then
        xdotool windowfocus --sync "$id" key Return
        id=$(window_of '^(Form1|Application Error)$') || return 1
    fi
    if [ "$(xdotool getwindowname "$id")" = "Application Error" ]; then
        xdotool windowfocus --sync "$id" key Return
        return 1
    fi
    form=$id
}
end_firma() {
    [ -n "${form:-}" ] && "$E2E_HELPER" close "$form"
    wait "$firma_pid"
    code=$?
    firma_pid=""
    form=""
}
run_post() {  # goods | stock
    start_firma
    reach_form || { end_firma; return; }
    xdotool windowfocus --sync "$form"
    if [ "$1" = goods ]; then
        xdotool key --delay 30 Tab Tab Tab
        xdotool type --delay 30 "99.5"
    else
        xdotool mousemove --window "$form" 40 $((288 + 2 + 18 + 8)) click 1
        xdotool key --delay 30 Tab Tab
        xdotool type --delay 30 "7"
    fi
    xdotool key --delay 30 Down
    local box
    box=$(window_of '^firma$') && read_box "$box"
    end_firma
}
run_runtime() {
    start_firma setpriv --reuid=65534 --regid=65534 --clear-groups -- env -u XDG_RUNTIME_DIR
    reach_form || { end_firma; return; }
    fresh=$(sed -n 's/.*using \(\/tmp\/firma-65534-[^ ]*\) instead$/\1/p' "$out")
    socket_seen=no
    for _ in $(seq 50); do
        [ -n "$fresh" ] && ls "$fresh"/firma/automation-* >/dev/null 2>&1 && socket_seen=yes && break
        sleep 0.1
    done
    end_firma
}

passed=0
bg_pid=""
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r name driver setup how want texts after <<<"$row"
    name=$(echo $name) driver=$(echo $driver) setup=$(echo $setup) how=$(echo $how)
    if [ "$how" = runtime ] && [ "$root" = 0 ]; then
        echo "skip $name: needs root to give /tmp/firma-65534 to another user"
        continue
    fi
    n=$((n + 1))
    c="$work/$name"
    mkdir "$c"
    chmod 755 "$c"
    out="$work/$name.out"
    : >"$out"
    form=""
    if [ "$driver" = file ]; then
        "$FIRMA_ADMIN" demo "$c" >/dev/null 2>&1 || fail "$name: cannot make the demo tables"
        FIRMA_ENGINE_CONFIG="$c/engine.ini" "$FIRMA_ADMIN" alias FIRMA "$c" >/dev/null || fail "$name: alias"
        cp "$c/engine.ini" "$c/direct.ini"
        chmod 644 "$c"/*
        target="$c/NAIM.db"
    else
        db_name="e2e_hostile_$$_$n"
        databases+=("$db_name")
        psql -h "$FIRMA_PG_HOST" -p "$FIRMA_PG_PORT" -U "$FIRMA_PG_USER" -d postgres -qAtc \
            "CREATE DATABASE $db_name" >/dev/null || fail "$name: cannot make the database"
        export FIRMA_ENGINE_CONFIG="$c/direct.ini"
        "$FIRMA_ADMIN" alias DIRECT --server "$FIRMA_PG_HOST" --port "$FIRMA_PG_PORT" \
            --database "$db_name" --user "$FIRMA_PG_USER" >/dev/null || fail "$name: alias"
        "$FIRMA_ADMIN" demo DIRECT: >/dev/null 2>&1 || fail "$name: cannot make the demo tables"
        export FIRMA_ENGINE_CONFIG="$c/engine.ini"
        "$FIRMA_ADMIN" alias FIRMA --server "$FIRMA_PG_HOST" --port "$FIRMA_PG_PORT" \
            --database "$db_name" --user "$FIRMA_PG_USER" >/dev/null || fail "$name: alias"
        target=FIRMA:NAIM.db
    fi
    export FIRMA_ENGINE_CONFIG="$c/engine.ini"
    rows_before=$(goods_rows)
    before=""
    "$setup"
    if [ -z "$before" ]; then
        if [ "$driver" = file ]; then before=$(digest); else before=$(server_digest); fi
    fi
    started=$(date +%s%N)
    case "$how" in
    import)
        printf 'Naim,Kod,Cena\nNew,1,2\n' >"$work/small.csv"
        "$FIRMA_ADMIN" import "$target" "$work/small.csv" </dev/null >"$out" 2>&1; code=$? ;;
    import-big)
        (trap '' XFSZ; ulimit -f 64; exec "$FIRMA_ADMIN" import "$target" "$work/big.csv") >"$out" 2>&1; code=$? ;;
    export) "$FIRMA_ADMIN" export "$target" - </dev/null >"$out" 2>&1; code=$? ;;
    alias) "$FIRMA_ADMIN" alias OTHER "$c" >"$out" 2>&1; code=$? ;;
    firma) start_firma; reach_form; end_firma ;;
    post-goods) run_post goods ;;
    post-stock) run_post stock ;;
    runtime) run_runtime ;;
    *) fail "$name: unknown way to run: $how" ;;
    esac
    took=$((($(date +%s%N) - started) / 1000000))
    if [ -n "$bg_pid" ]; then
        [ -s "$work/stopped" ] && kill -CONT "$(cat "$work/stopped")" && rm -f "$work/stopped"
        wait "$bg_pid"
        bg_pid=""
        sleep 0.5
    fi
    [ "$code" = "$want" ] || fail "$name: exit code $code, expected $want; output: $(cat "$out")"
    IFS=';' read -r -a wanted <<<"$texts"
    for text in "${wanted[@]}"; do
        [ -z "$text" ] && continue
        if [ "${text:0:1}" = "!" ]; then
            grep -qF -- "${text:1}" "$out" && fail "$name: \"${text:1}\" is shown; output: $(cat "$out")"
        else
            grep -qF -- "$text" "$out" || fail "$name: \"$text\" is not shown; output: $(cat "$out")"
        fi
    done
    case "$after" in
    same)
        if [ "$driver" = file ]; then now=$(digest); else now=$(server_digest); fi
        [ "$now" = "$before" ] || fail "$name: the tables changed"
        [ "$driver" = server ] && [ "$(echo "$now" | tail -n1)" != 0 ] && fail "$name: an advisory lock is left"
        ;;
    added)
        [ "$(goods_rows)" = $((rows_before + 1)) ] || fail "$name: $(goods_rows) goods rows, expected $((rows_before + 1))"
        [ "$driver" = server ] && [ "$(server_digest | tail -n1)" != 0 ] && fail "$name: an advisory lock is left"
        [ "$setup" = trusted_audit ] && [ "$(goods_sql "SELECT count(*) FROM audit")" != 1 ] &&
            fail "$name: the trusted trigger did not run"
        ;;
    runtime)
        [ -n "$fresh" ] || fail "$name: no fresh directory named; output: $(cat "$out")"
        [ "$socket_seen" = yes ] || fail "$name: no automation socket in $fresh"
        [ ! -e "$fresh" ] || fail "$name: $fresh is left after the end"
        [ "$(stat -c %u /tmp/firma-65534)" = 0 ] || fail "$name: /tmp/firma-65534 was taken over"
        [ -z "$(ls -A "$work/elsewhere" 2>/dev/null)" ] || fail "$name: something was put behind the link"
        ;;
    esac
    echo "ok   $name ($driver, $took ms): exit $code; $(grep -v '^Exception \|^-\+$' "$out" | head -n1)"
    passed=$((passed + 1))
done
echo "PASS [hostile]: $passed cases"
