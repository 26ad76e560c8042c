#!/usr/bin/env bash
# Starts the tool so that it can connect to a pseudo-terminal, such as the one the target simulator
# prints on its first line. The tool offers only the serial ports the machine lists, so this runs it in a
# private mount namespace in which the pseudo-terminal is mounted over the device node of the first listed
# port: in the tool, pick that port (the script says which). Nothing changes outside the namespace.
#
# Usage: tools/attach-tool-to-pty.sh /dev/pts/N [path/to/rf4ce-remote-tool]
# Needs Linux and root (it re-runs itself with sudo when needed).
set -euo pipefail

if [ $# -lt 1 ] || [ ! -c "$1" ]; then
    echo "usage: $0 /dev/pts/N [path/to/rf4ce-remote-tool]" >&2
    exit 2
fi
pty="$1"
tool="${2:-$(cd "$(dirname "$0")/.." && pwd)/build/rf4ce-remote-tool}"
if [ ! -x "$tool" ]; then
    echo "no tool at $tool: build it first (bash scripts/run.sh), or give its path" >&2
    exit 2
fi

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,QT_QPA_PLATFORM "$0" "$pty" "$tool"
fi

# The ports the tool lists are the ttys with a driver behind them.
port=""
for driver in /sys/class/tty/*/device/driver; do
    [ -e "$driver" ] || continue
    name="$(basename "$(dirname "$(dirname "$driver")")")"
    if [ -c "/dev/$name" ]; then
        port="$name"
        break
    fi
done
if [ -z "$port" ]; then
    echo "this machine lists no serial port whose device node could stand in for $pty" >&2
    exit 1
fi

echo "In the tool, pick the port $port: it is $pty in the tool's view."
exec unshare --mount -- sh -c 'mount --make-rprivate / && mount --bind "$1" "/dev/$2" && exec "$3"' \
    attach "$pty" "$port" "$tool"
