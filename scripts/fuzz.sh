#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time from its seed corpus:
# FUZZ_SECONDS, default 20 so that the test command stays short (give more for a real search). A crash,
# hang, leak or out-of-bounds access fails the run; the input that caused it is left in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DRF4CE_FUZZ=ON -DRF4CE_WARNINGS_AS_ERRORS=ON
cmake --build build-fuzz -j"$(nproc)" --target fuzzers
# They take only the tool's rules, never its window.
bash scripts/check-no-widgets.sh build-fuzz/fuzz/fuzz_*

# Several at once, one a core (each is single-threaded), at most four: each may take up to 4 GB. Each one's
# output goes to its own log, printed in the order of the list once all have ended.
parallel="$(nproc)"
((parallel <= 4)) || parallel=4
mkdir -p build-fuzz/findings build-fuzz/logs
fuzzers=(build-fuzz/fuzz/fuzz_*)
for fuzzer in "${fuzzers[@]}"; do
    while (($(jobs -rp | wc -l) >= parallel)); do
        wait -n || true
    done
    name="$(basename "$fuzzer")"
    seeds="tests/fuzz/seeds/${name#fuzz_}"
    corpus="build-fuzz/corpus/${name#fuzz_}"
    mkdir -p "$corpus"
    rm -f "build-fuzz/logs/$name.status"
    (
        status=0
        "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
            -artifact_prefix="build-fuzz/findings/$name-" "$corpus" "$seeds" >"build-fuzz/logs/$name.log" 2>&1 ||
            status=$?
        echo "$status" >"build-fuzz/logs/$name.status"
    ) &
done
wait
failed=0
for fuzzer in "${fuzzers[@]}"; do
    name="$(basename "$fuzzer")"
    echo "== $name for ${seconds}s"
    tail -n 40 "build-fuzz/logs/$name.log"
    status="$(cat "build-fuzz/logs/$name.status" 2>/dev/null || echo "no status")"
    if [ "$status" != 0 ]; then
        echo "$name failed (exit status $status); its input is in build-fuzz/findings/" >&2
        failed=1
    fi
done
exit "$failed"
