#!/usr/bin/env bash
# Builds the server benchmark and runs it on a PostgreSQL cluster of its own; the summary table
# comes last (medians of 5 runs, interleaved at random so that the engine and raw libpq figures
# share the machine's ups and downs).
#   bench/run_pg.sh                          all sizes (1 000, 100 000, 1 000 000 rows)
#   FIRMA_BENCH_SIZES=1000,100000 bench/run_pg.sh --benchmark_filter=next
# The cluster (fsync on, a Unix socket only) lives in $FIRMA_BENCH_PG (default
# /tmp/firma-bench-pg) and is kept between runs with its generated tables; it is stopped at the
# end. tests/pg/pg-cluster.sh stop DIR removes it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FIRMA_BENCH_BUILD:-build-bench}"
export FIRMA_BENCH_PG="${FIRMA_BENCH_PG:-/tmp/firma-bench-pg}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFIRMA_BENCH=ON >/dev/null
cmake --build "$build" --target firma_bench_server -j"$(nproc)"
tests/pg/pg-cluster.sh up "$FIRMA_BENCH_PG" --durable
trap 'tests/pg/pg-cluster.sh down "$FIRMA_BENCH_PG"' EXIT
"$build/bin/firma_bench_server" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@"
