#!/usr/bin/env bash
# Many clients posting at once on one PostgreSQL server, through the engine and as raw libpq
# statements doing the same work (lock with re-read, post, release), and the table of both:
#   bench/load_pg.sh                 8, 30 and 90 clients, 10 s each
#   CLIENTS="90" SECONDS_EACH=20 ROWS=1000 bench/load_pg.sh
#   LIVE=on bench/load_pg.sh         every client also watching the table live
#   NOTICES=off bench/load_pg.sh     the table without its change trigger (both sides)
# Goals: posts/s through the engine at least 0.95x raw, its p99 at most 1.2x the raw p99, and
# no lost update.
# The cluster is the one of bench/run_pg.sh ($FIRMA_BENCH_PG, fsync on).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FIRMA_BENCH_BUILD:-build-bench}"
export FIRMA_BENCH_PG="${FIRMA_BENCH_PG:-/tmp/firma-bench-pg}"
clients="${CLIENTS:-8 30 90}"
seconds="${SECONDS_EACH:-10}"
rows="${ROWS:-1000}"
notices="${NOTICES:-on}"
live="${LIVE:-off}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFIRMA_BENCH=ON >/dev/null
cmake --build "$build" --target firma_bench_load -j"$(nproc)"
tests/pg/pg-cluster.sh up "$FIRMA_BENCH_PG" --durable
trap 'tests/pg/pg-cluster.sh down "$FIRMA_BENCH_PG"' EXIT
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
printf '%-8s | %-34s | %-34s | %s\n' clients "engine: posts/s  p50   p99  lost" \
    "raw:    posts/s  p50   p99  lost" "posts/s and p99 engine/raw"
for n in $clients; do
    e=$("$build/bin/firma_bench_load" --mode engine --clients "$n" --seconds "$seconds" --rows "$rows" \
        --notices "$notices" --live "$live")
    r=$("$build/bin/firma_bench_load" --mode raw --clients "$n" --seconds "$seconds" --rows "$rows" \
        --notices "$notices" --live "$live")
    echo "$e" >&2
    echo "$r" >&2
    ratio=$(awk -v a="$(field p99_us "$e")" -v b="$(field p99_us "$r")" \
        -v c="$(field posts_per_s "$e")" -v d="$(field posts_per_s "$r")" \
        'BEGIN { printf "%.2fx  %.2fx", c / d, a / b }')
    printf '%-8s | %15s %5sus %5sus %4s | %15s %5sus %5sus %4s | %s\n' "$n" \
        "$(field posts_per_s "$e")" "$(field p50_us "$e")" "$(field p99_us "$e")" "$(field lost "$e")" \
        "$(field posts_per_s "$r")" "$(field p50_us "$r")" "$(field p99_us "$r")" "$(field lost "$r")" \
        "$ratio"
done
