#!/usr/bin/env bash
# Installs the Debian packages the tool, its tests and its tools need. Does nothing when all are present.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qtbase5-dev libqt5serialport5-dev qtmultimedia5-dev libqt5multimedia5-plugins
    fonts-dejavu-core
    sox pulseaudio pulseaudio-utils
    clang libclang-rt-14-dev
    libbenchmark-dev
    xvfb xauth
    dpkg-dev file help2man lintian
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
((${#missing[@]})) || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
