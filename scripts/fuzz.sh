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

mkdir -p build-fuzz/findings
for fuzzer in build-fuzz/fuzz/fuzz_*; do
    name="$(basename "$fuzzer")"
    seeds="tests/fuzz/seeds/${name#fuzz_}"
    corpus="build-fuzz/corpus/${name#fuzz_}"
    mkdir -p "$corpus"
    echo "== $name for ${seconds}s"
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/findings/$name-" "$corpus" "$seeds" 2>&1 | tail -n 40
done
