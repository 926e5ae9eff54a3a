#!/usr/bin/env bash
# Installs what building and running need (scripts/install-deps.sh), builds Firma, creates the
# demo database and starts firma on it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
demo="${XDG_DATA_HOME:-$HOME/.local/share}/firma/demo"
export FIRMA_ENGINE_CONFIG="$demo/engine.ini"
if [ ! -f "$demo/NAIM.db" ]; then
    mkdir -p "$demo"
    build/bin/firma-admin demo "$demo"
    build/bin/firma-admin alias FIRMA "$demo"
    echo "Created the demo database in $demo" >&2
fi
if [ ! -x build/bin/firma ]; then
    echo "The demo database is ready in $demo; the firma window is not built yet." >&2
    exit 0
fi
exec build/bin/firma
