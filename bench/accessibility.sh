#!/usr/bin/env bash
# What an accessibility client costs the grid's moves: window/key_down (Down in the goods grid of
# the program's window, the stock grid following) and grid/key_down (a goods grid alone), both in
# bench/grid_bench.cpp, and window/key_down_paced (one Down each 40 ms, so that every move is
# announced; the pauses are not timed), on
# goods tables of growing size, on a real X display (its own Xvfb), in three settings:
#   none     no accessibility bus: the toolkit's accessibility stays off
#   reader   the accessibility bus, and an in-process reader that reads every event's object as
#            a screen reader does (QAccessible::installUpdateHandler; no D-Bus traffic)
#   at-spi   the accessibility bus and a real AT-SPI client (bench/accessibility_client.py,
#            pyatspi) that reads every focus, selection and name event's object over D-Bus
# The settings run one process each, in turns, ROUNDS times (default 3); the summary gives each
# setting's median time per move and its ratio to "none" at the same size.
#   bench/accessibility.sh                       sizes 1000,100000,1000000
#   FIRMA_BENCH_SIZES=1000 ROUNDS=5 bench/accessibility.sh
# Tables are generated once into $FIRMA_BENCH_DIR (default /tmp/firma-bench) and kept.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FIRMA_BENCH_BUILD:-build-bench}"
rounds="${ROUNDS:-3}"
export FIRMA_BENCH_SIZES="${FIRMA_BENCH_SIZES:-1000,100000,1000000}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFIRMA_BENCH=ON >/dev/null
cmake --build "$build" --target firma_bench_grid -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" >/dev/null
bench="$PWD/$build/bin/firma_bench_grid"
client="$PWD/bench/accessibility_client.py"

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    [ -n "${KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
args=(--benchmark_filter='key_down' --benchmark_min_time=1 --benchmark_out_format=json)

run() {  # run SETTING ROUND
    local out="$work/$1-$2.json"
    local args=("${args[@]}" --benchmark_out="$out")
    # The benchmark's own table and what the bus's services print go to the log.
    case $1 in
    none)
        env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS "$bench" "${args[@]}" >>"$work/session.log" 2>&1
        ;;
    reader)
        dbus-run-session -- bash -c '
            /usr/libexec/at-spi-bus-launcher --launch-immediately & bus=$!
            sleep 0.5
            QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 FIRMA_BENCH_READER=1 "$0" "${@}"
            kill $bus' "$bench" "${args[@]}" >>"$work/session.log" 2>&1
        ;;
    at-spi)
        dbus-run-session -- bash -c '
            /usr/libexec/at-spi-bus-launcher --launch-immediately & bus=$!
            sleep 0.5
            coproc client { exec /usr/bin/python3 "$1"; }
            read -r line <&"${client[0]}"
            shift
            QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$0" "${@}"
            kill $client_PID; wait $client_PID
            kill $bus' "$bench" "$client" "${args[@]}" >>"$work/session.log" 2>&1
        ;;
    esac
}

for round in $(seq "$rounds"); do
    for setting in none reader at-spi; do
        echo "round $round: $setting" >&2
        run "$setting" "$round"
    done
done
grep "events read" "$work/session.log" >&2 || true

/usr/bin/python3 - "$work" <<'PY'
import glob, json, os, statistics, sys
work = sys.argv[1]
times = {}
cpus = {}
extra = {}
for path in glob.glob(os.path.join(work, "*.json")):
    setting = os.path.basename(path).rsplit("-", 1)[0]
    for b in json.load(open(path))["benchmarks"]:
        parts = b["name"].split("/")  # benchmark/.../ROWS[/iterations:N]
        at = next(i for i, p in enumerate(parts) if p.isdigit())
        size = ("/".join(parts[:at]), int(parts[at]))
        times.setdefault((setting, size), []).append(b["real_time"])
        cpus.setdefault((setting, size), []).append(b["cpu_time"])
        extra[(setting, size)] = (b.get("accessibility", 0), b.get("events_per_move", 0))
sizes = sorted({size for _, size in times})
# Medians of the runs: wall time per move and the process's CPU time per move, each also as a
# ratio to "none" at the same size; then every run's wall time.
print(f"{'benchmark':>15} {'rows':>8} {'setting':>8} {'wall us':>8} {'ratio':>6} {'cpu us':>7} {'ratio':>6} "
      f"{'a11y':>4} {'read/move':>9}  wall of each run")
for size in sizes:
    base = statistics.median(times[("none", size)])
    base_cpu = statistics.median(cpus[("none", size)])
    for setting in ("none", "reader", "at-spi"):
        t = times.get((setting, size))
        if not t:
            continue
        m = statistics.median(t)
        c = statistics.median(cpus[(setting, size)])
        on, events = extra[(setting, size)]
        print(f"{size[0]:>15} {size[1]:>8} {setting:>8} {m:>8.1f} {m / base:>6.2f} {c:>7.1f} {c / base_cpu:>6.2f} "
              f"{'on' if on else 'off':>4} {events:>9.2f}  {' '.join(f'{x:.0f}' for x in sorted(t))}")
PY
