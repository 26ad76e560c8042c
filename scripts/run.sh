#!/usr/bin/env bash
# Installs what building and running the tool needs (nothing the tests alone use), builds the tool and
# starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRF4CE_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
exec build/rf4ce-remote-tool "$@"
