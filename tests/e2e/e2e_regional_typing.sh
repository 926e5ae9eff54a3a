#!/usr/bin/env bash
# End-to-end test of numbers typed in a Russian regional setting: e2e_regional_typing.sh
#
# firma runs in ru_RU.UTF-8 (decimal separator ",", groups of digits split by a narrow blank),
# the locale built by the test itself with localedef into its own directory (LOCPATH), as a
# clean machine has only C.UTF-8. Under its own Xvfb, xdotool types prices, weights and masses
# with a "." as a clerk does on the numeric keypad, with no delay between the keys and slowly:
# the "." enters the decimal comma, so 7.25 is stored as 7.25 (not 725). The comma still works;
# in a text cell the "." stays; the tables are read back through the engine (firma-admin
# export) after each step.
# Needs FIRMA, FIRMA_ADMIN, E2E_HELPER.
set -uo pipefail

: "${FIRMA:?}" "${FIRMA_ADMIN:?}" "${E2E_HELPER:?}"

. "$(dirname "$0")/e2e_lib.sh"
e2e_setup regional_typing Xvfb xdotool localedef locale

# --- the locale ----------------------------------------------------------------------------
export LOCPATH="$work/locale"
mkdir -p "$LOCPATH"
localedef -i ru_RU -f UTF-8 "$LOCPATH/ru_RU.UTF-8" >"$work/localedef.log" 2>&1 ||
    fail "localedef cannot build ru_RU.UTF-8 (the package locales, which scripts/install-deps.sh --tests installs): $(cat "$work/localedef.log")"
point=$(LC_ALL=ru_RU.UTF-8 locale decimal_point)
[ "$point" = "," ] || fail "the built ru_RU.UTF-8 has the decimal point '$point'"

# --- the tables ----------------------------------------------------------------------------
admin create "$db/NAIM.db" \
    --columns "Naim:string(20):key, Cena:money, Ves:float, Massa:bcd(10,3), Opis:string(20)"
admin create "$db/NALICH.DB" --columns "Nomer:autoinc:key, Naim:string(20):required, Kolvo:int32"
admin index "$db/NALICH.DB" Naim Naim
printf 'Naim,Cena,Ves,Massa,Opis\nBolt,1,1,1,\nNut,1,1,1,\nScrew,1,1,1,\n' >"$work/goods.csv"
admin import "$db/NAIM.db" "$work/goods.csv"
admin alias FIRMA "$db"

# A table's rows as the engine reads them: CSV in the table's default order, header dropped.
rows() { "$FIRMA_ADMIN" export "$db/$1" - 2>>"$work/admin.log" | tr -d '\r' | tail -n +2; }
# Waits until the goods table holds exactly the rows expected.
wait_rows() {
    local what=$1 want=$2 got=""
    for _ in $(seq 100); do
        got=$(rows NAIM.db)
        [ "$got" = "$want" ] && return 0
        sleep 0.1
    done
    [ -n "${E2E_SCREENSHOT:-}" ] && import -window root "$E2E_SCREENSHOT"
    fail "$what: NAIM.db holds
$got
expected
$want
stderr: $(cat "$work/err")"
}

LC_ALL=ru_RU.UTF-8 "$FIRMA" >"$work/out" 2>"$work/err" &
firma_pid=$!
form=$(timeout 20 xdotool search --sync --onlyvisible --name "^Form1\$" 2>/dev/null | head -n1)
[ -n "$form" ] || fail "no window Form1; stderr: $(cat "$work/err")"
xdotool windowfocus --sync "$form" || fail "cannot focus the window"

slow() { xdotool key --delay 40 "$@"; }
burst() { xdotool key --delay 0 "$@"; }
# The key names that type TEXT: "." as the main keyboard's full stop, ":" as the keypad's
# decimal key, "," as the comma.
keys() {
    local text=$1 i c
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in
        .) echo period ;;
        :) echo KP_Decimal ;;
        ,) echo comma ;;
        " ") echo space ;;
        *) echo "$c" ;;
        esac
    done
}

# 1. Bolt at full speed: Cena 7.25, Ves 2.5 (the keypad's key), Massa 0.125, Opis "v. 2";
#    Down posts the row.
slow Tab
burst $(keys 7.25) Tab $(keys 2:5) Tab $(keys 0.125) Tab $(keys "v. 2") Down
wait_rows "typed at full speed" "Bolt,7.25,2.5,0.125,v. 2
Nut,1,1,1.000,
Screw,1,1,1.000,"

# 2. Nut slowly, each key on its own: Cena 47.6 (keypad), Ves 0.75, Massa 12.5 with the comma.
slow shift+Tab shift+Tab shift+Tab
slow $(keys 47:6) Tab $(keys 0.75) Tab $(keys 12,5) Down
wait_rows "typed slowly" "Bolt,7.25,2.5,0.125,v. 2
Nut,47.6,0.75,12.500,
Screw,1,1,1.000,"

# 3. Screw: a burst running across several cells and rows, each value then Down and Up.
slow shift+Tab shift+Tab
burst $(keys 1.5) Tab $(keys 1234.5) Up Down
wait_rows "a burst over two cells" "Bolt,7.25,2.5,0.125,v. 2
Nut,47.6,0.75,12.500,
Screw,1.5,1234.5,1.000,"

e2e_close "$form"
[ ! -s "$work/err" ] || fail "firma printed: $(cat "$work/err")"
echo "PASS [regional_typing]"
