#!/usr/bin/env bash
# The live view's delay from another process's commit to the repainted grid row, on goods tables
# of 1 000 and 1 000 000 rows (SIZES), at the top of the table and in its middle, on table files
# and on the server of the benchmark cluster, through the program and as raw SQLite / libpq
# (firma_bench_live, bench/live_view.cpp); then the idle cost (bench/live_idle.sh).
#   bench/live_view.sh
#   SIZES="1000" POSTS=20 DRIVERS=files bench/live_view.sh
# Goal: p95 at most 300 ms on table files and 100 ms on the server, flat in the table's size;
# idle, no more wake-ups with LIVE VIEW than without, and at most one a second.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FIRMA_BENCH_BUILD:-build-bench}"
sizes="${SIZES:-1000 1000000}"
posts="${POSTS:-40}"
drivers="${DRIVERS:-files server}"
export FIRMA_BENCH_PG="${FIRMA_BENCH_PG:-/tmp/firma-bench-pg}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFIRMA_BENCH=ON >/dev/null
cmake --build "$build" --target firma_bench_live -j"$(nproc)" >/dev/null
if [[ " $drivers " == *" server "* ]]; then
    tests/pg/pg-cluster.sh up "$FIRMA_BENCH_PG" --durable
    trap 'tests/pg/pg-cluster.sh down "$FIRMA_BENCH_PG"' EXIT
fi
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
printf '%-7s %8s %-6s | %-32s | %-18s | %s\n' driver rows at "program: p50   p95   max  bar p95" \
    "raw: p50   p95" "p95 program/raw"
for driver in $drivers; do
    for n in $sizes; do
        for at in top middle; do
            e=$("$build/bin/firma_bench_live" --driver "$driver" --rows "$n" --posts "$posts" \
                --at "$at" --mode engine 2>/dev/null)
            r=$("$build/bin/firma_bench_live" --driver "$driver" --rows "$n" --posts "$posts" \
                --at "$at" --mode raw 2>/dev/null)
            echo "$e" >&2
            echo "$r" >&2
            ratio=$(awk -v a="$(field p95_ms "$e")" -v b="$(field p95_ms "$r")" \
                'BEGIN { printf "%.2fx", a / b }')
            printf '%-7s %8s %-6s | %6sms %5sms %5sms %6sms | %5sms %5sms | %s\n' "$driver" "$n" \
                "$at" "$(field p50_ms "$e")" "$(field p95_ms "$e")" "$(field max_ms "$e")" \
                "$(field bar_p95_ms "$e")" "$(field p50_ms "$r")" "$(field p95_ms "$r")" "$ratio"
        done
    done
done
