#!/usr/bin/env bash
# What a user sees when something is wrong with the files: one table of cases, each run through
# the real firma-admin or firma (under its own Xvfb), checking the exit code, the text shown and
# the files afterwards (sha256 of every file of the case unchanged, unless the case says what
# must have changed, such as a journal rolled back after a crash).
#
# Cases marked "reader" run as an unprivileged user (nobody, when the script runs as root, since
# permission bits do not stop root), so that permissions mean what they mean for a user.
# Needs FIRMA, FIRMA_ADMIN.
set -uo pipefail
: "${FIRMA:?}" "${FIRMA_ADMIN:?}"

. "$(dirname "$0")/e2e_lib.sh"
e2e_setup error_causes Xvfb xdotool sqlite3 sha256sum

chmod 755 "$work"
mkdir "$work/csv"
chmod 1777 "$work/csv"
if [ "$(id -u)" = 0 ]; then
    command -v setpriv >/dev/null || fail "setpriv is not installed"
    reader=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    mkdir -p "$work/run-reader"
    chown 65534:65534 "$work/run-reader"
    chmod 700 "$work/run-reader"
    reader_runtime="$work/run-reader"
else
    reader=()
    reader_runtime="$XDG_RUNTIME_DIR"
fi

# --- setups: each gets the case's directory $c, holding the demo tables under the alias FIRMA
# of $c/engine.ini; $config may be pointed elsewhere, $target names the table to work on.

# A goods table whose last write was cut off: the writer killed inside its transaction, with
# changed pages already in the file and the journal beside it. $c.before is the file as it was.
hot_journal() {
    cp "$c/NAIM.db" "$c.before"
    (sqlite3 "$c/NAIM.db" "PRAGMA cache_size = 1; BEGIN; UPDATE NAIM SET Cena = Cena + 1;
        CREATE TABLE spill(x); INSERT INTO spill SELECT randomblob(3000) FROM NAIM;" \
        ".system kill -9 \$PPID") >/dev/null 2>&1
    [ -s "$c/NAIM.db-journal" ] || fail "no hot journal was left"
}
hot_journal_readonly_dir() { hot_journal; chmod 555 "$c"; }
hot_journal_readonly_file() { hot_journal; chmod 444 "$c/NAIM.db"; }
junk_journal() { cp "$c/NAIM.db" "$c.before"; head -c 3000 /dev/urandom >"$c/NAIM.db-journal"; }
unreadable_table() { chmod 000 "$c/NAIM.db"; }
damaged_table() {  # the last page of the goods table overwritten
    local pages=$(($(stat -c %s "$c/NAIM.db") / 4096))
    printf 'garbage%.0s' $(seq 600) | dd of="$c/NAIM.db" bs=4096 seek=$((pages - 1)) conv=notrunc 2>/dev/null
}
busy_table() {  # another program holds the file for writing longer than the engine waits
    # It waits for the file itself rather than fail when a probe below reads at that moment.
    (sqlite3 -bail -cmd ".timeout 5000" "$c/NAIM.db" "BEGIN EXCLUSIVE;" ".system sleep 7") \
        >"$work/busy.log" 2>&1 &
    bg_pid=$!
    # Holding it: a read is refused as locked (however long the start took on a loaded machine).
    local _ probe
    for _ in $(seq 200); do
        probe=$(sqlite3 "$c/NAIM.db" "SELECT count(*) FROM sqlite_master;" 2>&1)
        [[ "$probe" == *"database is locked"* ]] && return 0
        kill -0 "$bg_pid" 2>/dev/null ||
            fail "the program that should hold $c/NAIM.db ended: $(cat "$work/busy.log")"
        sleep 0.05
    done
    fail "the program that should hold $c/NAIM.db did not take it within 10 s"
}
link_to_unreadable() {
    mkdir "$c/private"
    mv "$c/NAIM.db" "$c/private/NAIM.db"
    chmod 700 "$c/private"
    ln -s private/NAIM.db "$c/LINK.db"
    target="$c/LINK.db"
}
link_loop() { ln -s LOOP.db "$c/LOOP.db"; target="$c/LOOP.db"; }
long_path() { target="$c/$(printf 'x%.0s' $(seq 300))/NAIM.db"; }
protected() { printf 'Tovar-42\n' | "$FIRMA_ADMIN" password "$c/NAIM.db" set >/dev/null 2>&1; }
lock_file_is_a_directory() { rm -f "$c/NAIM.db.lck"; mkdir "$c/NAIM.db.lck"; }
unreadable_config() { chmod 000 "$c/engine.ini"; }
missing_config() { rm "$c/engine.ini"; }
config_is_a_directory() { rm "$c/engine.ini"; mkdir "$c/engine.ini"; }
config_behind_closed_dir() {
    mkdir "$c/closed"
    mv "$c/engine.ini" "$c/closed/engine.ini"
    chmod 600 "$c/closed"
    config="$c/closed/engine.ini"
}
config_path_loop() { ln -s loop "$c/loop"; config="$c/loop/engine.ini"; }
config_path_too_long() { config="$c/$(printf 'y%.0s' $(seq 300))/engine.ini"; }
alias_path_is_file() { printf '[FIRMA]\nTYPE = STANDARD\nPATH = %s\n' "$c/NAIM.db" >"$c/engine.ini"; }
alias_path_relative() {
    mkdir "$c/tables"
    mv "$c/NAIM.db" "$c/NALICH.DB" "$c/tables/"
    rm -f "$c"/*.lck
    printf '[FIRMA]\nTYPE = STANDARD\nPATH = tables\n' >"$c/engine.ini"
}
big_import() {
    {
        echo "Naim,Kod,EdIzm,Cena,Massa,DataPost,Vesovoy,Opisanie"
        for i in $(seq 3000); do
            echo "Item $i,$((i % 1000)),pc,$i.5,0.100,2023-01-10,false,A description of item $i"
        done
    } >"$work/big.csv"
}

# --- the cases ----------------------------------------------------------------------------
# name | setup | run | user | exit | texts that must be shown (";"-separated) | after
#   run: export (firma-admin export $target), import (firma-admin import $target big.csv,
#        under a file size limit of 64 KiB), password (export with a wrong password on
#        stdin), import-small, firma (the start-up: Form1 shown and closed, or the error box)
#   after: "same" (every file unchanged), "rolled-back" (no journal; NAIM.db as before the cut
#        write), "journal-gone" (NAIM.db unchanged, no journal)
cases=(
"export_after_crash      |hot_journal              |export  |self  |0|Exported 30 rows|rolled-back"
"firma_after_crash       |hot_journal              |firma   |self  |0||rolled-back"
"crash_readonly_dir      |hot_journal_readonly_dir |export  |reader|1|The table needs recovery: a write to it was cut off.;Journal of the unfinished write: CASE/NAIM.db-journal|same"
"firma_crash_readonly    |hot_journal_readonly_file|firma   |reader|1|The table needs recovery;Table: CASE/NAIM.db|same"
"junk_journal            |junk_journal             |export  |self  |0|Exported 30 rows|journal-gone"
"unreadable_table        |unreadable_table         |export  |reader|1|Permission denied.;Table: CASE/NAIM.db|same"
"firma_unreadable_table  |unreadable_table         |firma   |reader|1|Permission denied.;Table: CASE/NAIM.db|same"
"damaged_table           |damaged_table            |export  |self  |1|The table file is damaged.;Table: CASE/NAIM.db|same"
"busy_table              |busy_table               |import-small|self|1|The table is busy: another program is writing to it.;Table: CASE/NAIM.db|same"
"link_to_unreadable      |link_to_unreadable       |export  |reader|1|Permission denied.;Table: CASE/LINK.db|same"
"link_loop               |link_loop                |export  |self  |1|The path cannot be followed.;Too many levels of symbolic links|same"
"path_too_long           |long_path                |export  |self  |1|The path cannot be followed.;File name too long|same"
"wrong_password          |protected                |password|self  |1|The password given does not open the table.|same"
"disk_full_during_import |big_import               |import  |self  |1|There is no room to write;File too large|same"
"lock_file_not_made      |lock_file_is_a_directory |import-small|self|1|The file cannot be opened.;Lock file: CASE/NAIM.db.lck: Is a directory|same"
"unreadable_config       |unreadable_config        |firma   |reader|1|Permission denied.;Engine configuration: CASE/engine.ini|same"
"missing_config          |missing_config           |firma   |self  |1|Unknown database alias.;Engine configuration: CASE/engine.ini (there is no such file)|same"
"config_is_a_directory   |config_is_a_directory    |firma   |self  |1|The file cannot be opened.;it is a directory, not a file|same"
"config_behind_closed_dir|config_behind_closed_dir |firma   |reader|1|Permission denied.;Engine configuration: CASE/closed/engine.ini|same"
"config_path_loop        |config_path_loop         |firma   |self  |1|The path cannot be followed.;Too many levels of symbolic links|same"
"config_path_too_long    |config_path_too_long     |firma   |self  |1|The path cannot be followed.;File name too long|same"
"admin_config_path_loop  |config_path_loop         |alias   |self  |1|Too many levels of symbolic links|same"
"alias_path_is_a_file    |alias_path_is_file       |firma   |self  |1|The path is not a directory.;Directory: CASE/NAIM.db|same"
"alias_path_relative     |alias_path_relative      |firma   |self  |0||same"
)

digest() {  # every file below the case but the lock files (made by every opening), checksummed
    (cd "$1" 2>/dev/null && find . -type f ! -name '*.lck' -print0 2>/dev/null | sort -z |
        xargs -0r sha256sum)
}

as_user() {  # USER COMMAND...
    if [ "$1" = reader ]; then
        shift
        "${reader[@]}" "$@"
    else
        shift
        "$@"
    fi
}

# The start-up: either the main window, closed again, or the start-up error box answered.
run_firma() {
    local user=$1 runtime=$XDG_RUNTIME_DIR id
    [ "$user" = reader ] && runtime=$reader_runtime
    (cd "$work" && XDG_RUNTIME_DIR="$runtime" FIRMA_ENGINE_CONFIG="$config" \
        as_user "$user" "$FIRMA" >"$out" 2>&1) &
    firma_pid=$!
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name '^(Form1|Application Error)$' 2>/dev/null | head -n1)
        [ -n "$id" ] && break
        kill -0 "$firma_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$id" ] || { wait "$firma_pid"; code=$?; firma_pid=""; return; }
    if [ "$(xdotool getwindowname "$id")" = Form1 ]; then
        "$E2E_HELPER" close "$id" || fail "cannot close Form1"
    else
        xdotool windowfocus --sync "$id" key Return
    fi
    wait "$firma_pid"
    code=$?
    firma_pid=""
}

passed=0
bg_pid=""
for row in "${cases[@]}"; do
    IFS='|' read -r name setup how user want texts after <<<"$row"
    name=$(echo $name) setup=$(echo $setup) how=$(echo $how) user=$(echo $user)
    c="$work/$name"
    mkdir "$c"
    "$FIRMA_ADMIN" demo "$c" >/dev/null 2>&1 || fail "$name: cannot make the demo tables"
    FIRMA_ENGINE_CONFIG="$c/engine.ini" "$FIRMA_ADMIN" alias FIRMA "$c" >/dev/null 2>&1 ||
        fail "$name: cannot write the alias"
    chmod 755 "$c"
    chmod 644 "$c"/*
    config="$c/engine.ini"
    target="$c/NAIM.db"
    "$setup"
    before=$(digest "$c")
    out="$work/$name.out"
    case "$how" in
    export) as_user "$user" "$FIRMA_ADMIN" export "$target" "$work/csv/$name.csv" </dev/null >"$out" 2>&1; code=$? ;;
    password) printf 'not-it\n' | as_user "$user" "$FIRMA_ADMIN" export "$target" "$work/csv/$name.csv" >"$out" 2>&1; code=$? ;;
    import) (trap '' XFSZ; ulimit -f 64; exec "$FIRMA_ADMIN" import "$target" "$work/big.csv") >"$out" 2>&1; code=$? ;;
    import-small)
        printf 'Naim,Kod,Cena\nNew,1,2\n' >"$work/small.csv"
        as_user "$user" "$FIRMA_ADMIN" import "$target" "$work/small.csv" >"$out" 2>&1; code=$? ;;
    alias) FIRMA_ENGINE_CONFIG="$config" "$FIRMA_ADMIN" alias OTHER "$c" >"$out" 2>&1; code=$? ;;
    firma) run_firma "$user" ;;
    *) fail "$name: unknown way to run: $how" ;;
    esac
    [ -n "$bg_pid" ] && wait "$bg_pid"
    bg_pid=""
    chmod -R u+rwX "$c" 2>/dev/null
    chmod 644 "$c/NAIM.db" 2>/dev/null
    [ "$code" = "$want" ] || fail "$name: exit code $code, expected $want; output: $(cat "$out")"
    grep -q "filesystem_error\|terminate called" "$out" && fail "$name: a library exception reached the user: $(cat "$out")"
    IFS=';' read -r -a wanted <<<"$texts"
    for text in "${wanted[@]}"; do
        [ -z "$text" ] && continue
        text=${text//CASE/$c}
        grep -qF -- "$text" "$out" || fail "$name: \"$text\" is not shown; output: $(cat "$out")"
    done
    grep -q "not an SQLite database" "$out" && fail "$name: blames a foreign file: $(cat "$out")"
    case "$after" in
    same)
        [ "$(digest "$c")" = "$before" ] || fail "$name: the files changed"
        ;;
    rolled-back)
        [ ! -e "$c/NAIM.db-journal" ] || fail "$name: the journal is still there"
        [ "$(sha256sum <"$c/NAIM.db")" = "$(sha256sum <"$c.before")" ] ||
            fail "$name: NAIM.db is not as it was before the cut write"
        ;;
    journal-gone)
        [ ! -e "$c/NAIM.db-journal" ] || fail "$name: the journal is still there"
        [ "$(sha256sum <"$c/NAIM.db")" = "$(sha256sum <"$c.before")" ] || fail "$name: NAIM.db changed"
        ;;
    esac
    echo "ok   $name: exit $code; $(grep -v '^Exception ' "$out" | head -n1)"
    passed=$((passed + 1))
done
echo "PASS [error_causes]: $passed cases"
