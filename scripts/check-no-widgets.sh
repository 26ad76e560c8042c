#!/usr/bin/env bash
# Fails unless each program given loads Qt without its widget library. The programs that run without a
# window (rf4ce-capture, the simulator, the fuzzers) must not pull the widgets in, not even through another
# library, so the check reads everything the dynamic loader would load (ldd), not only the direct needs.
#
# Usage: scripts/check-no-widgets.sh <program>...
set -euo pipefail

if (($# == 0)); then
    echo "usage: $0 <program>..." >&2
    exit 2
fi

status=0
for program in "$@"; do
    if ! libraries="$(ldd "$program")"; then
        echo "$program: ldd could not list its libraries" >&2
        status=1
    elif ! grep -q 'libQt5Core\.so' <<<"$libraries"; then
        # Every program here loads QtCore: a list without it is no list to judge by.
        echo "$program: ldd lists no libQt5Core, so its libraries cannot be judged" >&2
        status=1
    elif widgets="$(grep 'libQt5Widgets\.so' <<<"$libraries")"; then
        echo "$program loads the widget library:$widgets" >&2
        status=1
    else
        echo "$program: no widget library"
    fi
done
exit "$status"
