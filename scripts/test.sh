#!/usr/bin/env bash
# Installs what is missing, checks that the sources are formatted by the tree's .clang-format, builds
# everything with warnings as errors and runs every test: once as built
# for use, followed by a check of the Debian package; once more under AddressSanitizer and
# UndefinedBehaviorSanitizer; the tests that start threads under ThreadSanitizer; a short bounded run of
# each fuzz target; then the whole tool cross-built for Windows and run under Wine (scripts/windows-check.sh,
# with Qt for Windows built once into its cache).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

# Each stage's length, printed when the next one starts and at the end ("stage took: ... N s").
stage_name=""
stage_started=$SECONDS
stage() {
    [ -z "$stage_name" ] || echo "stage took: $stage_name $((SECONDS - stage_started)) s"
    stage_name="$1"
    stage_started=$SECONDS
    [ -z "$1" ] || echo "== $1"
}

stage "Formatting"
bash scripts/check-format.sh

jobs="$(nproc)"
source_dir="$(pwd)"

stage "Build and test"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DRF4CE_WARNINGS_AS_ERRORS=ON
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs") | tee build-test/ctest-summary.log

stage "The Debian package, unpacked and started"
bash scripts/check-package.sh

stage "Build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DRF4CE_WARNINGS_AS_ERRORS=ON -DRF4CE_SANITIZE=address,undefined
cmake --build build-asan -j"$jobs"
(
    cd build-asan
    export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:suppressions=$source_dir/tests/sanitizers/asan.supp"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$source_dir/tests/sanitizers/lsan.supp:fast_unwind_on_malloc=0:print_suppressions=0"
    ctest --output-on-failure -j"$jobs"
)

stage "The tests that start threads, under ThreadSanitizer"
# The suites labelled `threads` in tests/CMakeLists.txt. Their targets bring the programs they start
# (rf4ce-capture, rf4ce-target-sim) along, built with the checker as well.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DRF4CE_WARNINGS_AS_ERRORS=ON -DRF4CE_SANITIZE=thread
mapfile -t tsan_tests < <(cd build-tsan && ctest -N -L '^threads$' | sed -n 's/^ *Test *#[0-9]*: \(tst_[A-Za-z0-9_]*\)$/\1/p')
if [ "${#tsan_tests[@]}" -eq 0 ]; then
    echo "no suite is labelled threads" >&2
    exit 1
fi
cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]}"
(
    cd build-tsan
    export TSAN_OPTIONS="halt_on_error=1 suppressions=$source_dir/tests/sanitizers/tsan.supp"
    ctest --output-on-failure -j"$jobs" -L '^threads$'
)

stage "Short fuzzing runs"
bash scripts/fuzz.sh

stage "The whole tool for Windows, under Wine"
# Compared with the package's Linux build of the second stage, which is not built again.
bash scripts/windows-check.sh --linux-build build-package
stage ""
echo "stage took: the whole test command $SECONDS s"

# Every stage above stops the script on a failure, so reaching here means no suite failed. The suites of
# the first stage that skipped as a whole, with their reasons, then the count.
bash scripts/ctest-summary.sh build-test build-test/ctest-summary.log
