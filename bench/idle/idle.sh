#!/usr/bin/env bash
# Idle CPU of the real window program, not connected and connected to the simulator, with or without a
# sound server, and the server's CPU meanwhile. Run by hand as root (the tool reaches the simulator's
# pseudo-terminal through tools/attach-tool-to-pty.sh); see bench/README.md.
#
# Usage: bench/idle/idle.sh BUILD_DIR [SECONDS] [server|no-server] [playback]
#   BUILD_DIR  a build with the tool, the simulator and rf4ce-pick-port (configure with RF4CE_BUILD_BENCH=ON)
#   SECONDS    length of each measurement (default 20)
#   server     start a private sound server with the usual desktop set-up (its own runtime folder; a null
#              sink stands in when the machine has no sound card); no-server: none can be reached
#   playback   also tick the live playback box, send a 2 s recording, and measure once it has played
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
seconds="${2:-20}"
server="${3:-server}"
playback="${4:-}"
work="$(mktemp -d /tmp/rf4ce-idle-XXXXXX)"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$XDG_RUNTIME_DIR"
server_pid=""
sim_pid=""
tool_pid=""
cleanup() {
    [ -n "$tool_pid" ] && kill "$tool_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && pulseaudio --kill 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# CPU time of every thread of a process so far, in nanoseconds.
cpu_ns() {
    local total=0 ns
    for stat in /proc/"$1"/task/*/schedstat; do
        read -r ns _ <"$stat" 2>/dev/null && total=$((total + ns))
    done
    echo "$total"
}
percent() { python3 -c "print('%.3f %%' % (($2 - $1) / 1e9 / $seconds * 100))"; }

# Prints the share of a core the tool (and the server) used over the measurement.
measure() {
    local tool0 tool1 server0=0 server1=0
    tool0="$(cpu_ns "$tool_pid")"
    [ -n "$server_pid" ] && server0="$(cpu_ns "$server_pid")"
    sleep "$seconds"
    tool1="$(cpu_ns "$tool_pid")"
    [ -n "$server_pid" ] && server1="$(cpu_ns "$server_pid")"
    if [ -n "$server_pid" ]; then
        echo "$1: tool $(percent "$tool0" "$tool1"), server $(percent "$server0" "$server1")"
    else
        echo "$1: tool $(percent "$tool0" "$tool1")"
    fi
}

if [ "$server" = server ]; then
    # The server refuses to start while PULSE_SERVER names one.
    pulseaudio --start --exit-idle-time=-1 2>/dev/null
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    pactl list short sinks | grep -q . || pactl load-module module-null-sink >/dev/null
    server_pid="$(cat "$XDG_RUNTIME_DIR/pulse/pid")"
    sleep 2
    server0="$(cpu_ns "$server_pid")"
    sleep "$seconds"
    echo "server alone: $(percent "$server0" "$(cpu_ns "$server_pid")")"
else
    export PULSE_SERVER="unix:$work/no-server"
fi

cd "$work"
"$build/rf4ce-remote-tool" >tool.log 2>&1 &
tool_pid=$!
sleep 3
measure "not connected"
kill "$tool_pid"
wait "$tool_pid" 2>/dev/null || true
tool_pid=""

mkfifo sim.in
"$build/rf4ce-target-sim" <sim.in >sim.out 2>&1 &
sim_pid=$!
exec 3>sim.in
for _ in $(seq 50); do [ -s sim.out ] && break; sleep 0.1; done
pty="$(head -n 1 sim.out)"
env PICK_PORT=ttyS0 ${playback:+PICK_PLAYBACK=1} LD_PRELOAD="$build/librf4ce-pick-port.so" \
    "$root/tools/attach-tool-to-pty.sh" "$pty" "$build/rf4ce-remote-tool" >tool.log 2>&1 &
tool_pid=$!
sleep 4
grep -h "pick-port" tool.log || true
measure "connected, heartbeats every second"

if [ -n "$playback" ]; then
    mkdir voice
    sox -n -r 16000 -b 16 -c 1 voice/tone.wav synth 2 sine 440 2>/dev/null
    echo "voice $work/voice/tone.wav" >&3
    most=0
    for _ in $(seq 30); do
        n="$(pactl list short sink-inputs 2>/dev/null | wc -l)"
        [ "$n" -gt "$most" ] && most="$n"
        sleep 0.2
    done
    sleep 2
    echo "recordings: $(ls ./*.wav 2>/dev/null | wc -l); streams on the server while it played: at most $most, now $(pactl list short sink-inputs 2>/dev/null | wc -l)"
    measure "connected, after a recording played live"
fi
echo quit >&3
