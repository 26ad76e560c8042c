#!/usr/bin/env bash
# Starts the tool so that it can connect to a pseudo-terminal, such as the one the target simulator
# prints on its first line. The tool offers only the serial ports the machine lists, so this runs it in a
# private mount namespace in which the pseudo-terminal is mounted over the device node of the first listed
# port: in the tool, pick that port (the script says which). The namespace also gets an empty lock folder
# of its own, so a copy of the tool that holds the real port's lock outside does not keep this one from
# opening the port. Nothing changes outside the namespace.
#
# The simulator makes a new pseudo-terminal at each start: start this again after restarting it.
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
    if ! command -v sudo >/dev/null 2>&1; then
        cat >&2 <<EOF
$0 needs root to make a private mount namespace, and sudo is not installed.
Either start it from a root shell that keeps your DISPLAY and XAUTHORITY, for example:
    su --preserve-environment -c '$0 $pty $tool'
or install sudo as root (apt-get install sudo; adduser $(id -un) sudo; then log in again).
EOF
        exit 1
    fi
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

# Port lock files live in a machine-wide folder; a tool outside that holds the lock of the same port name
# (the real port) would make the open fail. The namespace gets an empty folder of its own over it.
lock_folder="$(readlink -f /var/lock 2>/dev/null || true)"
if [ -z "$lock_folder" ] || [ ! -d "$lock_folder" ]; then
    lock_folder=""
fi

echo "In the tool, pick the port $port: it is $pty in the tool's view."
exec unshare --mount -- sh -c '
    mount --make-rprivate / &&
    mount --bind "$1" "/dev/$2" &&
    { [ -z "$4" ] || mount -t tmpfs -o mode=1777 attach-locks "$4"; } &&
    exec "$3"' attach "$pty" "$port" "$tool" "$lock_folder"
