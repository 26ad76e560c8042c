#!/usr/bin/env bash
# Installs the Debian packages that are missing for one use of the tree. Does nothing when all are present.
#
# Usage: scripts/install-deps.sh run|package|test
#   run      build the tool, the programs beside it and the sample profiles, and run them
#   package  that, and what building the Debian package needs
#   test     all of that, and what only the test suite uses
set -euo pipefail

# Building and running: the compiler and build tools, the Qt modules the tool links (their development
# packages bring the libraries and the window system plugins), the audio output plugins, the FFT library of
# the capture program's report, a font, Qt's SQL drivers for the results store (SQLite, PostgreSQL).
run_packages=(
    cmake g++ make
    qtbase5-dev libqt5serialport5-dev qtmultimedia5-dev libqt5multimedia5-plugins
    libqt5sql5-sqlite libqt5sql5-psql
    libkissfft-dev
    fonts-dejavu-core
)

# The Debian package: build flags and shared library dependencies, manual pages from the programs' help.
package_packages=(
    dpkg-dev file help2man
)

# Only the tests use these: SoX as the reference decoder, a sound server for the playback test, clang with
# its sanitizer and fuzzer runtimes, the benchmark library, a virtual X server with the tools that set its
# resources (xrdb), find and measure a window (xwininfo), take its picture (xwd) and press its keys and
# buttons (xdotool), the package checker, a browser that opens the capture program's bench report headless,
# and the XML schema checker for its JUnit results, the JSON schema checker for its test records; the source
# formatter whose rules (.clang-format) the tree keeps; a PostgreSQL server that the results store's tests
# start privately, and GNU time, with which its benchmark reads a program's peak memory; Wireshark's console
# reader, which reads the capture program's pcapng files with the tree's dissector and captures through its
# extcap program; NumPy and SciPy, which compute the results store's lab figures again for its tests; gdb,
# with which a test shows where a program that does not end is waiting.
test_packages=(
    pkg-config clang-format-14
    sox pulseaudio pulseaudio-utils
    clang libclang-rt-14-dev
    libbenchmark-dev
    xvfb xauth x11-xserver-utils x11-utils x11-apps xdotool
    lintian
    chromium libxml2-utils python3-jsonschema
    postgresql-15 time
    gdb
    tshark
    python3-numpy python3-scipy
)

case "${1:-}" in
run) packages=("${run_packages[@]}") ;;
package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
*)
    echo "usage: $0 run|package|test" >&2
    echo "  run      what building and running the tool needs" >&2
    echo "  package  that, and what building the Debian package needs" >&2
    echo "  test     all of that, and what the tests need" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
((${#missing[@]})) || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "These packages are missing: ${missing[*]}" >&2
        echo "Installing them needs root, and sudo is not installed. Install them as root:" >&2
        echo "    su -c 'apt-get update && apt-get install -y ${missing[*]}'" >&2
        exit 1
    fi
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
# Wireshark's packages ask whether non-root users may capture; the answer is no, given beforehand, so that
# the install never stops to ask.
if [[ " ${missing[*]} " == *" tshark "* ]]; then
    echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo[@]}" debconf-set-selections
fi
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
