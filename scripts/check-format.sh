#!/usr/bin/env bash
# Checks that every C++ source the tree keeps is formatted by the tree's own .clang-format. Lists the files
# that differ and how to fix them; exit code 1 when any does.
#
# Usage: scripts/check-format.sh [--fix]   (--fix formats them in place)
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format-14
command -v "$formatter" >/dev/null 2>&1 || formatter=clang-format
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    "$formatter" -i "${sources[@]}"
    exit 0
fi
differing=()
for source in "${sources[@]}"; do
    if ! "$formatter" --dry-run --Werror "$source" >/dev/null 2>&1; then
        differing+=("$source")
    fi
done
if ((${#differing[@]})); then
    echo "These files are not formatted by .clang-format (fix with scripts/check-format.sh --fix):" >&2
    printf '    %s\n' "${differing[@]}" >&2
    exit 1
fi
echo "All ${#sources[@]} sources formatted by .clang-format"
