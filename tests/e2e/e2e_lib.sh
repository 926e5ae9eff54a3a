# The common start of the end-to-end scripts, sourced by each of them after `set -uo pipefail`:
#   e2e_setup NAME TOOL...
# checks the tools, makes the temporary directory $work (removed on exit with firma and Xvfb
# stopped), starts Xvfb on a free display and exports the environment firma sees, with the
# tables directory in $db. fail MESSAGE reports under NAME and ends the script; e2e_close FORM
# closes the window and expects a clean exit. E2E_SCREEN sets the size of the screen (WxHxD).

fail() { echo "FAIL [$e2e_name]: $*" >&2; exit 1; }

cleanup() {
    [ -n "$firma_pid" ] && kill "$firma_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}

e2e_setup() {
    e2e_name=$1
    shift
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
    done

    work=$(mktemp -d)
    xvfb_pid=""
    firma_pid=""
    trap cleanup EXIT

    # --- the display ---------------------------------------------------------------------
    Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1280x1024x24}" -dpi 96 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
        sleep 0.1
    done
    [ -s "$work/display" ] || fail "Xvfb gave no display"
    export DISPLAY=":$(head -n1 "$work/display")"

    # --- the environment firma sees --------------------------------------------------------
    db="$work/db"
    mkdir -p "$db" "$work/run"
    chmod 700 "$work/run"
    export FIRMA_ENGINE_CONFIG="$work/engine.ini"
    export XDG_RUNTIME_DIR="$work/run"
    export LC_ALL=C.UTF-8
    export QT_QPA_PLATFORM=xcb
    unset QT_ENABLE_HIGHDPI_SCALING
}

# firma-admin with its output kept in $work/admin.log; a failure ends the script.
admin() { "$FIRMA_ADMIN" "$@" >>"$work/admin.log" 2>&1 || fail "firma-admin $*: $(cat "$work/admin.log")"; }
# The demo tables in $db under the alias FIRMA.
demo() { admin demo "$db"; admin alias FIRMA "$db"; }

# start_and_close PROGRAM [ARGUMENT...]: starts PROGRAM (a firma) on the demo tables, waits for
# its window Form1, runs inspect_window WINDOW when the caller defined it, asks the window to
# close as a window manager's close box does, and fails unless the program ends with exit code
# 0 having printed nothing at all.
start_and_close() {
    "$@" >"$work/out" 2>"$work/err" &
    firma_pid=$!
    local form code
    form=$(timeout 20 xdotool search --sync --onlyvisible --name "^Form1\$" 2>/dev/null | head -n1)
    [ -n "$form" ] || fail "no window Form1 from $*; stderr: $(cat "$work/err")"
    if declare -F inspect_window >/dev/null; then
        inspect_window "$form"
    fi
    "$E2E_HELPER" close "$form" || fail "cannot send the close request"
    wait "$firma_pid"
    code=$?
    firma_pid=""
    [ "$code" = 0 ] || fail "exit code $code after closing, expected 0; stderr: $(cat "$work/err")"
    [ ! -s "$work/err" ] || fail "a normal start and close printed on stderr: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "a normal start and close printed on stdout: $(cat "$work/out")"
}

# Closes the window FORM as a window manager's close box does and waits for firma ($firma_pid):
# exit code 0 and no error box's text on standard error, else the script fails.
e2e_close() {
    "$E2E_HELPER" close "$1" || fail "cannot send the close request"
    wait "$firma_pid"
    local code=$?
    firma_pid=""
    [ "$code" = 0 ] || fail "exit code $code after closing; stderr: $(cat "$work/err")"
    ! grep -q "^Exception " "$work/err" || fail "an error box text on stderr: $(cat "$work/err")"
}
