#!/usr/bin/env bash
# The idle cost of the live view: the real firma under its own Xvfb on the demo tables, nothing
# changing, with LIVE VIEW = TRUE and without, on table files and on a server alias; for each, the
# CPU time and the wake-ups (context switches: the threads going to sleep again) per second of
# all of firma's threads, from /proc/PID/task/*/stat and status, over SECONDS (default 30).
# A last line per driver has an outside writer (the sqlite3 shell, psql) post a stock row of the
# shown product once a second meanwhile: what the measure sees when there is something to see.
#   bench/live_idle.sh                  table files and the server of $FIRMA_BENCH_PG
#   DRIVERS=files SECONDS_EACH=60 bench/live_idle.sh
# Builds in $FIRMA_BENCH_BUILD (default build-bench). The server part needs the benchmark
# cluster (bench/run_pg.sh's, started and stopped here as there).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FIRMA_BENCH_BUILD:-build-bench}"
seconds="${SECONDS_EACH:-30}"
drivers="${DRIVERS:-files server}"
export FIRMA_BENCH_PG="${FIRMA_BENCH_PG:-/tmp/firma-bench-pg}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFIRMA_BENCH=ON >/dev/null
cmake --build "$build" --target firma firma-admin -j"$(nproc)" >/dev/null
work=$(mktemp -d)
xvfb=""
firma=""
cleanup() {
    [ -n "$firma" ] && kill "$firma" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR="$work/run" FIRMA_ENGINE_CONFIG="$work/engine.ini"
mkdir -p "$work/run" && chmod 700 "$work/run"
admin() { "$build/bin/firma-admin" "$@" >>"$work/admin.log" 2>&1; }

# Per thread of the process: its id and its CPU ticks, or its context switches. The toolkit's
# pooled threads end after 30 idle seconds: a thread that ended is left out of both samples.
ticks() {
    local t
    for t in /proc/"$1"/task/*; do
        awk -v id="${t##*/}" '{ print id, $14 + $15 }' "$t/stat" 2>/dev/null
    done
}
switches() {
    local t
    for t in /proc/"$1"/task/*; do
        awk -v id="${t##*/}" '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print id, s }' \
            "$t/status" 2>/dev/null
    done
}
# The growth from sample A to sample B, over the threads in B (a new one from 0).
growth() { awk 'NR == FNR { a[$1] = $2; next } { s += $2 - ($1 in a ? a[$1] : 0) } END { print s + 0 }' "$1" "$2"; }
measure() {
    local label=$1 t0 t1 c0 c1 hz
    "$build/bin/firma" >"$work/out" 2>"$work/err" &
    firma=$!
    if [ "$2" = server ]; then
        id=$(timeout 20 xdotool search --sync --onlyvisible --name "^Database Login\$" | head -n1)
        xdotool windowfocus --sync "$id" && xdotool key Return
    fi
    timeout 20 xdotool search --sync --onlyvisible --name "^Form1\$" >/dev/null
    sleep 3  # the start-up settled
    hz=$(getconf CLK_TCK)
    ticks "$firma" >"$work/t0"
    switches "$firma" >"$work/c0"
    local writer=""
    if [ -n "${3:-}" ]; then
        (for i in $(seq "$seconds"); do $3 "$i"; sleep 1; done) &
        writer=$!
    fi
    sleep "$seconds"
    ticks "$firma" >"$work/t1"
    switches "$firma" >"$work/c1"
    [ -n "$writer" ] && { kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null || true; }
    kill "$firma"
    wait "$firma" 2>/dev/null || true
    firma=""
    awk -v l="$label" -v t="$(growth "$work/t0" "$work/t1")" -v c="$(growth "$work/c0" "$work/c1")" \
        -v s="$seconds" -v hz="$hz" \
        'BEGIN { printf "%-32s cpu %6.2f ms/s   wake-ups %6.2f /s\n", l, 1000 * t / hz / s, c / s }'
}

for driver in $drivers; do
    if [ "$driver" = server ]; then
        tests/pg/pg-cluster.sh up "$FIRMA_BENCH_PG" --durable
        set -a
        . "$FIRMA_BENCH_PG/cluster.env"
        set +a
        database=firma_bench_idle
        psql -h "$FIRMA_PG_HOST" -p "$FIRMA_PG_PORT" -U "$FIRMA_PG_USER" -d postgres -qc \
            "DROP DATABASE IF EXISTS $database" -c "CREATE DATABASE $database" >/dev/null
        server=(--server "$FIRMA_PG_HOST" --port "$FIRMA_PG_PORT" --database "$database" \
                --user "$FIRMA_PG_USER")
        admin alias FIRMA "${server[@]}"
        admin demo FIRMA:
        measure "server, LIVE VIEW off" server
        admin alias FIRMA "${server[@]}" --live-view
        measure "server, LIVE VIEW = TRUE" server
        post() {
            psql -h "$FIRMA_PG_HOST" -p "$FIRMA_PG_PORT" -U "$FIRMA_PG_USER" -d "$database" -qc \
                "UPDATE \"NALICH\" SET \"Kolvo\" = $1 WHERE \"Nomer\" = (SELECT min(\"Nomer\") FROM \"NALICH\")" \
                >/dev/null
        }
        measure "server, LIVE VIEW, a post/s" server post
        tests/pg/pg-cluster.sh down "$FIRMA_BENCH_PG"
    else
        admin demo "$work/db"
        admin alias FIRMA "$work/db"
        measure "table files, LIVE VIEW off" files
        admin alias FIRMA "$work/db" --live-view
        measure "table files, LIVE VIEW = TRUE" files
        post() {
            sqlite3 -cmd ".timeout 5000" "$work/db/NALICH.DB" \
                "UPDATE NALICH SET Kolvo = $1 WHERE Nomer = (SELECT min(Nomer) FROM NALICH)"
        }
        measure "table files, LIVE VIEW, a post/s" files post
    fi
done
