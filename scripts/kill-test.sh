#!/usr/bin/env bash
# Kills a writer in the middle of its posts ROUNDS times (default 1000) and reopens the goods
# table each time through firma's own engine and through firma-admin export; prints the rounds,
# the rounds that left a hot journal, tables that could not be opened, acknowledged posts lost
# and integrity failures. Exit code 0 when the last three are all 0.
#   scripts/kill-test.sh [ROUNDS] [SEED]
#   JOURNAL_MODE=WAL scripts/kill-test.sh [ROUNDS] [SEED]    the same with a write-ahead log
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-1000}
seed=${2:-$RANDOM}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target firma_kill_rounds firma-admin >/dev/null
exec build/bin/firma_kill_rounds --admin build/bin/firma-admin --rounds "$rounds" --seed "$seed" --min-hot 1 \
    --journal-mode "${JOURNAL_MODE:-DELETE}"
