#!/usr/bin/env bash
# Runs Firma's libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh [-n RUNS] [-j PARALLEL] [-t SECONDS] [TARGET[:WORKERS]...]
#
# Builds build-fuzz with clang and -DFIRMA_FUZZ=ON, then runs each TARGET (default: every one of
# settext config table_meta csv_import form_reader) for RUNS inputs (default 100000) or SECONDS
# (default: no limit), PARALLEL targets at a time (default 1). A target runs as WORKERS processes
# (default 1) that share its working corpus and make RUNS/WORKERS inputs each, so a slow target
# can be given more cores: `table_meta:12` runs it on twelve. Each starts from the committed seed
# corpus tests/fuzz/corpus/TARGET (and the dictionary tests/fuzz/TARGET.dict, if any) and grows a
# working corpus in build-fuzz/fuzz/TARGET/corpus; a crash is saved in build-fuzz/fuzz/TARGET/.
# The log of each worker is build-fuzz/fuzz/TARGET/log.N; the script prints the runs each target
# made (all its workers together) and ends with status 1 if any target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=100000
parallel=1
seconds=0
while getopts "n:j:t:h" opt; do
    case $opt in
    n) runs=$OPTARG ;;
    j) parallel=$OPTARG ;;
    t) seconds=$OPTARG ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
given=("$@")
[ ${#given[@]} -gt 0 ] || given=(settext config table_meta csv_import form_reader)
targets=()
declare -A workers
for arg in "${given[@]}"; do
    t=${arg%%:*}
    w=1
    [ "$arg" != "$t" ] && w=${arg#*:}
    [[ "$w" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: '$arg': workers must be a positive number" >&2; exit 2; }
    targets+=("$t")
    workers[$t]=$w
done

command -v clang++ >/dev/null || { echo "fuzz.sh: clang is not installed (scripts/install-deps.sh)" >&2; exit 2; }
if [ ! -f build-fuzz/CMakeCache.txt ]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    CC=clang CXX=clang++ cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFIRMA_FUZZ=ON -DFIRMA_BENCH=OFF >/dev/null
fi
cmake --build build-fuzz -j"$(( $(nproc) > 6 ? 6 : $(nproc) ))" \
    --target "${targets[@]/#/fuzz_}" >/dev/null

run_worker() {
    local t=$1 n=$2 each=$3 dir="build-fuzz/fuzz/$1" dict=()
    [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")
    # Qt keeps caches of its own until the process ends; leaks are looked for elsewhere.
    local leaks=1
    [ "$t" = form_reader ] && leaks=0
    local code=0
    QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=$leaks:abort_on_error=1 \
        "build-fuzz/bin/fuzz_$t" -runs="$each" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$dir/" -detect_leaks=$leaks -rss_limit_mb=4096 "${dict[@]}" \
        "$dir/corpus" "tests/fuzz/corpus/$t" >"$dir/log.$n" 2>&1 || code=$?
    echo "$code" >"$dir/status.$n"
}

run_target() {
    local t=$1 w=${workers[$1]} dir="build-fuzz/fuzz/$1"
    mkdir -p "$dir/corpus"
    rm -f "$dir"/status.* "$dir"/log.*
    local each=$(( (runs + w - 1) / w ))
    for n in $(seq 1 "$w"); do
        run_worker "$t" "$n" "$each" &
    done
    wait
}

status=0
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
        sleep 1
    done
    run_target "$t" &
done
wait
for t in "${targets[@]}"; do
    dir="build-fuzz/fuzz/$t"
    result=ok
    for n in $(seq 1 "${workers[$t]}"); do
        if [ "$(cat "$dir/status.$n" 2>/dev/null)" != 0 ]; then
            result="FAULT (see $dir/log.$n)"
            status=1
        fi
    done
    # A worker that was killed prints no figure; its runs are not counted.
    done_runs=$(awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }' \
                "$dir"/log.* 2>/dev/null || echo "?")
    echo "$t: $done_runs runs in ${workers[$t]} process(es), $result"
done
exit $status
