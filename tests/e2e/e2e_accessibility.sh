#!/usr/bin/env bash
# End-to-end test of what a screen reader reads and works in the real firma:
# e2e_accessibility.sh
#
# Under its own Xvfb, on the demo tables made by firma-admin, inside a private session bus
# (dbus-run-session): e2e_accessibility.py starts the accessibility bus (at-spi-bus-launcher) and
# firma with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, and reads the window through AT-SPI with
# pyatspi, driving it with xdotool keys as its user would.
# Needs FIRMA, FIRMA_ADMIN, E2E_HELPER.
set -uo pipefail

: "${FIRMA:?}" "${FIRMA_ADMIN:?}" "${E2E_HELPER:?}"

. "$(dirname "$0")/e2e_lib.sh"
e2e_setup accessibility Xvfb xdotool dbus-run-session
[ -x /usr/libexec/at-spi-bus-launcher ] ||
    fail "at-spi-bus-launcher is not installed (scripts/install-deps.sh installs at-spi2-core)"
# Debian's Python, which has the accessibility bindings (python3-pyatspi).
python=/usr/bin/python3
"$python" -c "import pyatspi" 2>/dev/null ||
    fail "pyatspi is not installed (scripts/install-deps.sh installs python3-pyatspi)"
demo

export E2E_DB="$db" E2E_WORK="$work" FIRMA FIRMA_ADMIN E2E_HELPER
# The session bus and everything started on it end with the script.
dbus-run-session -- "$python" "$(dirname "$0")/e2e_accessibility.py" 2>"$work/session.log"
code=$?
grep -v "dbus-daemon\[[0-9]*\]\|SpiRegistry daemon" "$work/session.log" >&2
[ "$code" = 0 ] || fail "the screen reader's checks failed"
