#!/usr/bin/env bash
# End-to-end test of how firma starts: e2e_start.sh CASE
#   quiet_start       started as from a terminal with no desktop session (no XDG_RUNTIME_DIR,
#                     no QT_QPA_PLATFORM): the window with its icon, nothing on stdout or stderr,
#                     a private runtime directory, exit code 0 after closing
#   wayland_desktop   started from a Wayland desktop session whose X server is the display:
#                     the window opens there and nothing is printed
#   command_line      --help and --version answer without a display; any other argument is
#                     refused with exit code 2 and no window, with or without a display; with
#                     no display, or one that is not there, firma ends with exit code 1 and
#                     one line on standard error (never by the toolkit's abort)
# Needs FIRMA, FIRMA_ADMIN, E2E_HELPER, FIRMA_VERSION.
set -uo pipefail

case_name=${1:?usage: e2e_start.sh CASE}
: "${FIRMA:?}" "${FIRMA_ADMIN:?}" "${E2E_HELPER:?}" "${FIRMA_VERSION:?}"

. "$(dirname "$0")/e2e_lib.sh"
e2e_setup "start_$case_name" Xvfb xdotool xprop
demo
unset QT_QPA_PLATFORM

case "$case_name" in
quiet_start)
    unset XDG_RUNTIME_DIR
    # The icon, and the window class that the desktop entry names.
    inspect_window() {
        local class icon
        class=$(xprop -id "$1" WM_CLASS)
        [[ "$class" == *'= "firma", "firma"' ]] || fail "window class: $class"
        icon=$(xprop -id "$1" _NET_WM_ICON)
        [[ "$icon" == *"Icon (16 x 16)"* && "$icon" == *"Icon (128 x 128)"* ]] ||
            fail "the window has not the icon's sizes: ${icon:0:200}"
    }
    start_and_close "$FIRMA"
    runtime="/tmp/firma-$(id -u)"
    [ -d "$runtime" ] && [ ! -L "$runtime" ] || fail "no runtime directory $runtime"
    [ "$(stat -c '%a %u' "$runtime")" = "700 $(id -u)" ] ||
        fail "the runtime directory is $(stat -c '%a owned by %u' "$runtime")"
    ;;
wayland_desktop)
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome
    export WAYLAND_DISPLAY=wayland-firma-test
    start_and_close "$FIRMA"
    ;;
command_line)
    version=$(env -u DISPLAY "$FIRMA" --version 2>"$work/err")
    [ $? = 0 ] && [ "$version" = "firma $FIRMA_VERSION" ] && [ ! -s "$work/err" ] ||
        fail "firma --version: '$version' $(cat "$work/err")"
    version=$("$FIRMA_ADMIN" --version 2>"$work/err")
    [ $? = 0 ] && [ "$version" = "firma-admin $FIRMA_VERSION" ] ||
        fail "firma-admin --version: '$version'"
    help=$(env -u DISPLAY "$FIRMA" --help 2>"$work/err")
    [ $? = 0 ] && [[ "$help" == "Usage: firma"* ]] && [[ "$help" == *FIRMA_ENGINE_CONFIG* ]] ||
        fail "firma --help: $help $(cat "$work/err")"
    "$FIRMA" --no-such-option >"$work/out" 2>"$work/err" &
    firma_pid=$!
    wait "$firma_pid"
    code=$?
    firma_pid=""
    [ "$code" = 2 ] || fail "exit code $code for an unknown argument, expected 2"
    grep -q "^firma: unknown argument '--no-such-option'" "$work/err" ||
        fail "stderr: $(cat "$work/err")"
    # Without a display, over ssh or in a text console: one line, exit code 1 or 2. A display
    # that is not there is one whose socket is missing.
    gone=4099
    while [ -e "/tmp/.X11-unix/X$gone" ]; do gone=$((gone + 1)); done
    # run_case EXIT ARGUMENTS LINE ENVIRONMENT...: firma started with the environment changes
    # (as env takes them) and the arguments ('-' for none, ',' for a blank inside them) ends
    # with EXIT, having printed on standard error exactly one line that matches LINE.
    run_case() {
        local want=$1 arguments=$2 line=$3 code lines
        shift 3
        local argv=()
        [ "$arguments" = - ] || read -r -a argv <<<"${arguments//,/ }"
        (cd "$work" && ulimit -c unlimited 2>/dev/null; exec env "$@" "$FIRMA" "${argv[@]}") \
            >"$work/out" 2>"$work/err" </dev/null
        code=$?
        lines=$(wc -l <"$work/err")
        [ "$code" = "$want" ] || fail "env $* firma ${argv[*]}: exit code $code, expected $want; stderr: $(cat "$work/err")"
        [ "$lines" = 1 ] && grep -q -- "$line" "$work/err" ||
            fail "env $* firma ${argv[*]}: stderr is not the one line \"$line\": $(cat "$work/err")"
        [ ! -s "$work/out" ] || fail "env $* firma ${argv[*]}: stdout: $(cat "$work/out")"
        ! ls "$work"/core* >/dev/null 2>&1 || fail "env $* firma ${argv[*]}: a core dump"
        echo "env $* firma ${argv[*]}: $code, $(cat "$work/err")"
    }
    #        exit arguments      the line on standard error                           environment
    run_case 1 - "^firma: cannot start: no display to show the window on" -u DISPLAY -u WAYLAND_DISPLAY
    run_case 2 --bogus "^firma: unknown argument '--bogus'" -u DISPLAY -u WAYLAND_DISPLAY
    run_case 2 -display "^firma: the option '-display' needs a value" -u DISPLAY -u WAYLAND_DISPLAY
    run_case 1 -platform,xcb "^firma: cannot start: no display to show the window on" -u DISPLAY -u WAYLAND_DISPLAY
    run_case 1 - "^firma: cannot start: could not connect to display :$gone\$" "DISPLAY=:$gone"
    run_case 2 --bogus "^firma: unknown argument '--bogus'" "DISPLAY=:$gone"
    run_case 1 "-display,:$gone" "^firma: cannot start: could not connect to display :$gone\$" -u DISPLAY
    run_case 1 - "^firma: cannot start: .*no-such-platform" QT_QPA_PLATFORM=no-such-platform
    # The toolkit's own options are still the toolkit's.
    start_and_close "$FIRMA" -platform xcb
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS [start_$case_name]"
