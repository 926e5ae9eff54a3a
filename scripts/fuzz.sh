#!/usr/bin/env bash
# Runs Firma's libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh [-n RUNS] [-j PARALLEL] [-t SECONDS] [TARGET...]
#
# Builds build-fuzz with clang and -DFIRMA_FUZZ=ON, then runs each TARGET (default: every one of
# settext config table_meta csv_import form_reader) for RUNS inputs (default 100000) or SECONDS
# (default: no limit), PARALLEL targets at a time (default 1; each target is one process, so
# PARALLEL is also the number of cores used). Each starts from the committed seed corpus
# tests/fuzz/corpus/TARGET (and the dictionary tests/fuzz/TARGET.dict, if any) and grows a
# working corpus in build-fuzz/fuzz/TARGET/corpus; a crash is saved in build-fuzz/fuzz/TARGET/.
# The log of each run is build-fuzz/fuzz/TARGET/log; the script prints the runs each made and
# ends with status 1 if any target found a fault.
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
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settext config table_meta csv_import form_reader)

command -v clang++ >/dev/null || { echo "fuzz.sh: clang is not installed (scripts/install-deps.sh)" >&2; exit 2; }
if [ ! -f build-fuzz/CMakeCache.txt ]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    CC=clang CXX=clang++ cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFIRMA_FUZZ=ON -DFIRMA_BENCH=OFF >/dev/null
fi
cmake --build build-fuzz -j"$(( $(nproc) > 6 ? 6 : $(nproc) ))" \
    --target "${targets[@]/#/fuzz_}" >/dev/null

run_target() {
    local t=$1 dir="build-fuzz/fuzz/$1" dict=()
    mkdir -p "$dir/corpus"
    [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")
    # Qt keeps caches of its own until the process ends; leaks are looked for elsewhere.
    local leaks=1
    [ "$t" = form_reader ] && leaks=0
    rm -f "$dir/status"
    local code=0
    QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=$leaks:abort_on_error=1 \
        "build-fuzz/bin/fuzz_$t" -runs="$runs" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$dir/" -detect_leaks=$leaks -rss_limit_mb=4096 "${dict[@]}" \
        "$dir/corpus" "tests/fuzz/corpus/$t" >"$dir/log" 2>&1 || code=$?
    echo "$code" >"$dir/status"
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
    if [ "$(cat "build-fuzz/fuzz/$t/status" 2>/dev/null)" = 0 ]; then
        result=ok
    else
        result="FAULT (see build-fuzz/fuzz/$t)"
        status=1
    fi
    done_runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/fuzz/$t/log" | grep -o '[0-9]*$' || echo "?")
    echo "$t: $done_runs runs, $result"
done
exit $status
