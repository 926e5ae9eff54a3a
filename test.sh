#!/usr/bin/env bash
# Installs what building and the tests need (scripts/install-deps.sh --tests), builds Firma with
# its tests and runs every test through ctest (among them the Debian package's: built, checked
# by lintian, unpacked and started). Ends with a summary: how many tests passed and failed, the
# time each step took, and the names of the failed tests with the failing cases.
set -euo pipefail
cd "$(dirname "$0")"
start=$SECONDS
scripts/install-deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIRMA_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
built=$SECONDS
cd build
log=Testing/test-sh.log
mkdir -p Testing
set +e
ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
tested=$SECONDS

# ctest's closing lines: "NN% tests passed, F tests failed out of T" and the failed tests' list.
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n1)
failed=$(sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of .*/\1/p' "$log" | tail -n1)
duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
echo
echo "=== Summary ==="
echo "time: $(duration $((tested - start))) (build $(duration $((built - start))), tests $(duration $((tested - built))))"
if [ -z "$total" ]; then
    echo "ctest ended with code $status before counting the tests"
    exit $((status == 0 ? 1 : status))
fi
if [ "$failed" != 0 ]; then
    echo "failed:"
    # Each failed test, and under it the GoogleTest cases that failed in it or the end-to-end
    # script's reason.
    sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$log" |
        while read -r name; do
            echo "  $name"
            awk -v t="$name" '
                $0 ~ "^ *[0-9]+/[0-9]+ Test +#[0-9]+: " { inside = (index($0, ": " t " ") > 0) }
                inside && /^\[  FAILED  \] [^ ]+\.[^ ]+/ && !seen[$4]++ { print "    " $4 }
                inside && /^FAIL \[/ { print "    " $0 }
            ' "$log"
        done
fi
echo "tests: $((total - failed)) passed, $failed failed"
exit "$status"
