#!/usr/bin/env bash
# Sums up one CTest run: a line for each suite that skipped as a whole, with the reason its initTestCase
# gave, then the closing line "tests: N passed, N failed, N skipped".
#
# Usage: scripts/ctest-summary.sh BUILD_DIR CTEST_OUTPUT
#   BUILD_DIR     the folder ctest ran in (its Testing/Temporary/LastTest.log holds every suite's output)
#   CTEST_OUTPUT  a file with what ctest printed
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR CTEST_OUTPUT" >&2
    exit 2
fi
build_dir="$1"
ctest_output="$2"
test_log="$build_dir/Testing/Temporary/LastTest.log"

# "100% tests passed, 0 tests failed out of 42": CTest counts a skipped test among those passed.
totals="$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$ctest_output" | tail -n 1)"
if [ -z "$totals" ]; then
    echo "$0: no CTest totals in $ctest_output" >&2
    exit 1
fi
read -r failed total <<<"$totals"

# The list after "The following tests did not run:", one "   12 - tst_name (Skipped)" line each.
mapfile -t skipped < <(awk '
    /^The following tests did not run:/ { listing = 1; next }
    listing && /\(Skipped\)[[:space:]]*$/ { sub(/^[[:space:]]*[0-9]+ - /, ""); sub(/ \(Skipped\)[[:space:]]*$/, ""); print; next }
    listing && !/^[[:space:]]+[0-9]+ - / { listing = 0 }
' "$ctest_output")

for name in ${skipped[@]+"${skipped[@]}"}; do
    # The suite's own words, from its part of the log: "SKIP   : TestX::initTestCase() <reason>".
    reason=""
    if [ -f "$test_log" ]; then
        reason="$(awk -v name="$name" '
            /^[0-9]+\/[0-9]+ Test: / { current = substr($0, index($0, "Test: ") + 6); next }
            current == name && /^SKIP   : .*::initTestCase\(/ {
                sub(/^SKIP   : [^ ]*::initTestCase\([^)]*\) ?/, ""); print; exit
            }
        ' "$test_log")"
    fi
    echo "skipped: $name: ${reason:-(no reason in $test_log)}"
done

echo "tests: $((total - failed - ${#skipped[@]})) passed, $failed failed, ${#skipped[@]} skipped"
