#!/usr/bin/env bash
# Builds the engine benchmark and runs it; the summary table comes last (medians of 5 runs,
# interleaved at random so that the engine and raw SQLite figures share the machine's ups and downs).
#   bench/run.sh                          all sizes (1 000, 100 000, 1 000 000 rows)
#   FIRMA_BENCH_SIZES=1000,100000 bench/run.sh --benchmark_filter=next
# Tables are generated once into $FIRMA_BENCH_DIR (default /tmp/firma-bench) and kept.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FIRMA_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFIRMA_BENCH=ON >/dev/null
cmake --build "$build" --target firma_bench_engine -j"$(nproc)"
exec "$build/bin/firma_bench_engine" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@"
