#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them pinned to one core. Run by hand; never part of the test
# command. The soak run is separate (see bench/README.md).
#
# Usage: scripts/bench.sh [build-dir]     (default build-bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
core="${RF4CE_BENCH_CORE:-1}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRF4CE_BUILD_BENCH=ON -DRF4CE_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j2 --target rf4ce-bench rf4ce-trace-bench rf4ce-link-bench rf4ce-window-bench \
    rf4ce-report-bench

export QT_QPA_PLATFORM=offscreen
cd "$build"
echo "== voice path, SoX comparison, receive path (core $core)"
taskset -c "$core" ./rf4ce-bench
echo "== the bench report of a 10-minute recording"
taskset -c "$core" ./rf4ce-report-bench 2>/dev/null
echo "== trace lines"
taskset -c "$core" ./rf4ce-trace-bench 2>/dev/null
echo "== workers over a pseudo-terminal"
taskset -c "$core" ./rf4ce-link-bench 2>/dev/null
echo "== the window under a full line (needs root)"
taskset -c "$core" ./rf4ce-window-bench 2>/dev/null
