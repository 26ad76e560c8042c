#!/usr/bin/env bash
# The whole acceptance check of one passing unit, with the simulator playing a Korvath remote at a person's
# pace (a key every 700 ms after the spoken sentence), as a bench runs it: pairing, the sentence against its
# reference, every key, the report, the JUnit results and the unit's record. Prints the check's length, the
# tool's overhead from the last key event to its exit (the report, the results and the record written), and
# the capture program's CPU time and peak memory.
#
# Usage: bench/unitcheck.sh BUILD [RUNS]      (BUILD: a build folder with rf4ce-capture and rf4ce-target-sim)
set -euo pipefail
build="$(cd "$1" && pwd)"
runs="${2:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -n -r 16000 -b 16 -c 1 sentence.wav synth 3 sine 300-3000 vol 0.5
{
    echo "wait pair"
    echo "press ok"
    echo "sleep 700"
    echo "voice sentence.wav"
    for key in "digit 0" "digit 1" "digit 2" "digit 3" "digit 4" "digit 5" "digit 6" "digit 7" "digit 8" \
        "digit 9" power "arrow up" "arrow down" "arrow left" "arrow right" back home "volume up" "volume down" \
        "channel up" "channel down" mute; do
        echo "sleep 700"
        echo "press \"$key\""
    done
} >unit.sim

for run in $(seq 1 "$runs"); do
    rm -rf out unit.log events.jsonl report-* results-*
    "$build/rf4ce-target-sim" --profile Korvath --script unit.sim >unit.log 2>/dev/null &
    simulator=$!
    until [ -s unit.log ]; do sleep 0.05; done
    started=$(date +%s.%N)
    /usr/bin/time -f '%e %U %S %M' -o time.txt "$build/rf4ce-capture" --port "$(head -n 1 unit.log)" \
        --profile Korvath --no-guide --json --unit "SN-$run" --station bench --operator bench \
        --pair-check 10 --key-test --timeout 120 --reference sentence.wav --min-snr 15 --max-lost-blocks 0 \
        --out out --report report.html --junit results.xml >events.jsonl || true
    ended=$(date +%s.%N)
    kill "$simulator" 2>/dev/null || true
    wait "$simulator" 2>/dev/null || true
    python3 - "$started" "$ended" <<'PY'
import json, sys, datetime
started, ended = float(sys.argv[1]), float(sys.argv[2])
events = [json.loads(line) for line in open("events.jsonl") if line.strip()]
keys = [e for e in events if e["event"] in ("key", "key_seen")]
last = datetime.datetime.fromisoformat(keys[-1]["time"]).timestamp()
wall, user, system, rss = open("time.txt").read().split()
print(f"check {ended - started:6.2f} s, exit code {events[-1]['exit_code']}, "
      f"overhead from the last key event to the exit {1000 * (ended - last):6.1f} ms, "
      f"rf4ce-capture CPU {float(user) + float(system):5.2f} s, peak memory {int(rss) / 1024:5.1f} MiB")
PY
done
