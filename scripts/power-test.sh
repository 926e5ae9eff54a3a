#!/usr/bin/env bash
# Cuts the power in the middle of real posts and imports ROUNDS times (default 1000) and reopens
# the goods table each time through firma's own engine and through firma-admin export; prints the
# rounds, the acknowledged posts and import rows, tables that could not be opened, acknowledged
# posts lost, integrity failures, count mismatches, lock files left with wrong rights, records
# that could not be edited, and the time. Exit code 0 when all of those faults are 0.
#   scripts/power-test.sh [ROUNDS] [SEED] [OPTION...]
# Options go to the rounds program: --journal wal (the table in WAL mode), --sector 4096,
# --device unix (tell SQLite what the unix VFS tells), --keep DIR (leave the tables and what
# each cut did in DIR/cuts.log). What a power cut may leave is described in
# tests/crash/powercut.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-1000}
seed=${2:-$RANDOM}
shift $(($# < 2 ? $# : 2))
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target firma_power_rounds firma-admin firma_powercut >/dev/null
exec build/bin/firma_power_rounds --admin build/bin/firma-admin \
    --shim build/lib/libfirma_powercut.so \
    --rounds "$rounds" --seed "$seed" "$@"
