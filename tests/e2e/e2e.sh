#!/usr/bin/env bash
# End-to-end test of the real firma: e2e.sh CASE
#
# Starts its own Xvfb on a free display, makes the tables with firma-admin in a temporary
# directory with its own engine configuration, runs firma there, answers its boxes and dialogs
# with xdotool, and checks the window, standard error and the exit code.
# Needs FIRMA, FIRMA_ADMIN, E2E_HELPER (and APPTEST3_DIR for the automation case).
set -uo pipefail

case_name=${1:?usage: e2e.sh CASE}
: "${FIRMA:?}" "${FIRMA_ADMIN:?}" "${E2E_HELPER:?}"

. "$(dirname "$0")/e2e_lib.sh"
e2e_setup "$case_name" Xvfb xdotool xwininfo xprop

start_firma() {
    "$FIRMA" >"$work/out" 2>"$work/err" &
    firma_pid=$!
}

# Waits for firma to end; its exit code is then in $code.
wait_firma() {
    wait "$firma_pid"
    code=$?
    firma_pid=""
}

# Prints the id of the visible window named exactly NAME, waiting for it to appear.
window() {
    local id
    id=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
    [ -n "$id" ] || fail "no window \"$1\" appeared; stderr: $(cat "$work/err")"
    echo "$id"
}

# Fails if a visible window named NAME exists now.
no_window() {
    if xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; then
        fail "a window \"$1\" is shown"
    fi
}

# Waits until the window id is gone.
window_gone() {
    for _ in $(seq 200); do
        xwininfo -id "$1" >/dev/null 2>&1 || return 0
        xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
        sleep 0.1
    done
    fail "window $1 did not close"
}

# Gives the window the keyboard and types TEXT, then presses KEY.
type_into() {
    xdotool windowfocus --sync "$1" || fail "cannot focus window $1"
    [ -n "$2" ] && xdotool type --delay 10 "$2"
    xdotool key "$3"
}

# The start-up error box: shown with no main window, its text on standard error, OK ends the
# process with exit code 1.
expect_startup_failure() {
    local kind=$1 part=$2 box first message
    box=$(window "Application Error")
    no_window "Form1"
    type_into "$box" "" Return
    wait_firma
    [ "$code" = 1 ] || fail "exit code $code, expected 1"
    first=$(grep -m1 "^Exception " "$work/err") || fail "no start-up error text on stderr: $(cat "$work/err")"
    [[ "$first" =~ ^Exception\ $kind\ in\ module\ firma\ at\ [0-9A-F]{8}\.$ ]] ||
        fail "first line: $first"
    # The message: every line after the first, up to the end of the box's text.
    message=$(sed -n '/^Exception /,$p' "$work/err" | tail -n +2 | grep -v "^QStandardPaths")
    [[ "$message" == *"$part"* ]] || fail "message \"$message\" lacks \"$part\""
    [[ "$message" == *. ]] || fail "message \"$message\" does not end with a period"
    echo "box: $first"
    echo "$message"
}

# Closes the main window as a window manager's close box does and expects exit code 0.
close_and_expect_clean_exit() {
    "$E2E_HELPER" close "$1" || fail "cannot send the close request"
    wait_firma
    [ "$code" = 0 ] || fail "exit code $code after closing, expected 0; stderr: $(cat "$work/err")"
    ! grep -q "^Exception " "$work/err" || fail "an error box text on stderr: $(cat "$work/err")"
}

case "$case_name" in
undefined_alias)
    admin demo "$db"
    admin alias OTHER "$db"
    start_firma
    expect_startup_failure EDBEngineError "FIRMA"
    ;;
missing_goods)
    demo
    rm -f "$db/NAIM.db"
    start_firma
    expect_startup_failure EDBEngineError "NAIM.db"
    ;;
stock_without_index)
    admin create "$db/NAIM.db" --columns "Naim:string(40):key, Cena:money"
    admin create "$db/NALICH.DB" --columns "Naim:string(40), Kolvo:int32"
    admin alias FIRMA "$db"
    start_firma
    expect_startup_failure EDBEngineError "Naim"
    ;;
readonly_goods)
    demo
    chmod 0444 "$db/NAIM.db"
    before=$(sha256sum <"$db/NAIM.db")
    start_firma
    form=$(window "Form1")
    no_window "Application Error"
    no_window "Enter password"
    close_and_expect_clean_exit "$form"
    [ "$(sha256sum <"$db/NAIM.db")" = "$before" ] || fail "the read-only goods file changed"
    ;;
protected_table)
    demo
    printf 'Tovar-42\n' | "$FIRMA_ADMIN" password "$db/NAIM.db" set >>"$work/admin.log" 2>&1 ||
        fail "cannot protect NAIM.db"
    start_firma
    dialog=$(window "Enter password")
    no_window "Form1"
    type_into "$dialog" "wrong" Return
    window_gone "$dialog"
    again=$(window "Enter password")
    no_window "Form1"
    type_into "$again" "Tovar-42" Return
    form=$(window "Form1")
    no_window "Application Error"
    close_and_expect_clean_exit "$form"
    ! grep -q "Tovar-42" "$work/err" "$work/out" || fail "the password was written out"
    ;;
protected_table_cancel)
    demo
    printf 'Tovar-42\n' | "$FIRMA_ADMIN" password "$db/NALICH.DB" set >>"$work/admin.log" 2>&1 ||
        fail "cannot protect NALICH.DB"
    start_firma
    dialog=$(window "Enter password")
    type_into "$dialog" "" Escape
    expect_startup_failure EDBEngineError "password"
    ;;
normal_start)
    demo
    start_firma
    form=$(window "Form1")
    info=$(xwininfo -id "$form")
    x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
    w=$(awk '/Width:/ {print $NF}' <<<"$info")
    h=$(awk '/Height:/ {print $NF}' <<<"$info")
    [ "$x,$y,$w,$h" = "192,114,696,480" ] || fail "geometry $x,$y ${w}x$h, expected 192,114 696x480"
    xprop -id "$form" _NET_WM_ICON_NAME | grep -q '"firma"' || fail "the title is not the icon name"
    if [ -n "${E2E_SCREENSHOT:-}" ] && command -v import >/dev/null; then
        import -window root "$E2E_SCREENSHOT"
    fi
    close_and_expect_clean_exit "$form"
    echo "window at $x,$y ${w}x$h, closed with exit code 0"
    ;;
automation_hook)
    : "${APPTEST3_DIR:?}"
    demo
    # Without the library on the search path the message answers the loader's error number.
    start_firma
    form=$(window "Form1")
    socket="$XDG_RUNTIME_DIR/firma/automation-$firma_pid"
    [ -S "$socket" ] || fail "no socket $socket"
    [ "$(stat -c %a "$XDG_RUNTIME_DIR/firma")" = 700 ] || fail "the socket directory is not private"
    answer=$("$E2E_HELPER" send "$socket" 0xDE534454 first) || fail "no answer"
    [ "$answer" = 2 ] || fail "answer $answer without the library, expected 2 (ENOENT)"
    close_and_expect_clean_exit "$form"

    export LD_LIBRARY_PATH="$APPTEST3_DIR" FIRMA_APPTEST3_OUT="$work/hook.txt"
    start_firma
    form=$(window "Form1")
    socket="$XDG_RUNTIME_DIR/firma/automation-$firma_pid"
    answer=$("$E2E_HELPER" send "$socket" 0x12345678 ignored) || fail "no answer"
    [ "$answer" = 0 ] && [ ! -e "$work/hook.txt" ] || fail "another identifier loaded the library"
    answer=$("$E2E_HELPER" send "$socket" 0xDE534454 hello) || fail "no answer"
    [ "$answer" = 0 ] || fail "answer $answer with the library, expected 0"
    answer=$("$E2E_HELPER" send "$socket" 0xDE534454 again) || fail "no answer"
    [ "$answer" = 0 ] || fail "answer $answer while loaded, expected 0"
    [ "$(cat "$work/hook.txt")" = "5:hello" ] || fail "the library got: $(cat "$work/hook.txt")"
    close_and_expect_clean_exit "$form"
    ;;
signal_cleanup)
    demo
    sums=$(sha256sum "$db/NAIM.db" "$db/NALICH.DB")
    sockets="$XDG_RUNTIME_DIR/firma"
    # Ended by a signal: the same shutdown as a close, the socket removed, and the process
    # ends by that signal.
    for sig in TERM INT HUP; do
        start_firma
        window "Form1" >/dev/null
        socket="$sockets/automation-$firma_pid"
        [ -S "$socket" ] || fail "no socket $socket"
        kill -s "$sig" "$firma_pid"
        wait_firma
        [ "$code" = $((128 + $(kill -l "$sig"))) ] || fail "exit code $code after SIG$sig"
        [ ! -e "$socket" ] || fail "the socket is left after SIG$sig"
        ! grep -q "^Exception " "$work/err" || fail "an error box after SIG$sig: $(cat "$work/err")"
    done
    # Killed: the socket stays, and the next start removes it.
    start_firma
    window "Form1" >/dev/null
    killed="$sockets/automation-$firma_pid"
    kill -s KILL "$firma_pid"
    wait_firma
    [ -S "$killed" ] || fail "no socket left by the killed process"
    start_firma
    form=$(window "Form1")
    [ ! -e "$killed" ] || fail "the socket of the killed process is still there"
    close_and_expect_clean_exit "$form"
    [ -z "$(ls -A "$sockets")" ] || fail "sockets left: $(ls -A "$sockets")"
    [ "$(sha256sum "$db/NAIM.db" "$db/NALICH.DB")" = "$sums" ] || fail "a look changed the tables"
    echo "SIGTERM, SIGINT, SIGHUP: socket removed; a killed one's removed at the next start"
    ;;
signal_time)
    # SIGTERM ends firma at once, as closing its window does: a posted edit is in the table, a
    # pending one (typed text in the open editor, a new row) is dropped, and the table files
    # open through the engine as they were after the last post, with no journal left behind.
    # Each round is timed from the signal to the process's end.
    demo
    rows() { "$FIRMA_ADMIN" export "$db/$1" - 2>>"$work/admin.log" | tr -d '\r'; }
    bound_ms=300
    # ROUND: what is pending when the signal comes, set up by the keys after the name.
    rounds=("idle:"
            "editing:Up 7 7 7"
            "a new row:ctrl+End Down N e w"
            "a new row being typed into:ctrl+End Down N e w Tab 1")
    start_firma
    form=$(window "Form1")
    xdotool windowfocus --sync "$form" || fail "cannot focus Form1"
    # A posted edit first: the first product's Kod (the second column) is 999 once Down posts it.
    xdotool key --delay 30 Tab 9 9 9 Down
    for _ in $(seq 100); do
        rows NAIM.db | sed -n 2p | cut -d, -f2 | grep -qx 999 && break
        sleep 0.1
    done
    rows NAIM.db | sed -n 2p | cut -d, -f2 | grep -qx 999 || fail "the posted edit is not in NAIM.db"
    kill -s TERM "$firma_pid"
    wait_firma
    goods=$(rows NAIM.db) stock=$(rows NALICH.DB)
    for round in "${rounds[@]}"; do
        what=${round%%:*} keys=${round#*:}
        start_firma
        form=$(window "Form1")
        xdotool windowfocus --sync "$form" || fail "cannot focus Form1"
        if [ -n "$keys" ]; then
            # shellcheck disable=SC2086
            xdotool key --delay 30 $keys
        fi
        sleep 0.3  # the keys handled
        start_ns=$(date +%s%N)
        kill -s TERM "$firma_pid"
        pid=$firma_pid
        wait_firma
        elapsed_ms=$((($(date +%s%N) - start_ns) / 1000000))
        [ "$code" = 143 ] || fail "$what: exit code $code after SIGTERM, expected 143"
        [ ! -e "/proc/$pid" ] || fail "$what: the process is still there"
        [ "$elapsed_ms" -lt "$bound_ms" ] ||
            fail "$what: firma took $elapsed_ms ms to end after SIGTERM (bound $bound_ms ms)"
        ! grep -q "^Exception " "$work/err" || fail "$what: an error box: $(cat "$work/err")"
        [ "$(rows NAIM.db)" = "$goods" ] || fail "$what: NAIM.db changed: $(rows NAIM.db | head -3)"
        [ "$(rows NALICH.DB)" = "$stock" ] || fail "$what: NALICH.DB changed"
        ls "$db"/*-journal >/dev/null 2>&1 && fail "$what: a journal is left: $(ls "$db")"
        echo "SIGTERM while $what: ended in $elapsed_ms ms, the tables as last posted"
    done
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS [$case_name]"
