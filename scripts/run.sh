#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRF4CE_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
exec build/rf4ce-remote-tool "$@"
