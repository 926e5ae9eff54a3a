#!/usr/bin/env bash
# Builds a benchmark in Release and runs it; the summary table comes last.
#   bench/run.sh [engine]                 the engine against raw SQLite: medians of 5 runs,
#                                         interleaved at random so that the engine and raw SQLite
#                                         figures share the machine's ups and downs
#   bench/run.sh edit                     a post against a raw single-row commit: 15 interleaved
#                                         repetitions, medians and interquartile ranges
#   FIRMA_BENCH_JOURNAL=WAL bench/run.sh edit   the same in SQLite's write-ahead log
#   FIRMA_BENCH_SIZES=1000,100000 bench/run.sh --benchmark_filter=next
# Tables are generated once into $FIRMA_BENCH_DIR (default /tmp/firma-bench) and kept.
set -euo pipefail
cd "$(dirname "$0")/.."
which=engine
case "${1:-}" in
engine | edit)
    which=$1
    shift
    ;;
esac
build="${FIRMA_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFIRMA_BENCH=ON >/dev/null
cmake --build "$build" --target "firma_bench_$which" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))"
if [ "$which" = edit ]; then
    exec "$build/bin/firma_bench_edit" "$@"
fi
exec "$build/bin/firma_bench_engine" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@"
