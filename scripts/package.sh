#!/usr/bin/env bash
# Builds the Debian package: a Release build with Debian's hardening flags, the tests left out, then
# `cpack -G DEB`. The package is left in the build folder as rf4ce-remote-tool_<version>_<arch>.deb.
#
# Usage: scripts/package.sh [build-dir]     (default build-package)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-package}"

# Debian's compiler and linker flags, with every hardening feature (binding at load time included). They
# are given on the command line, so a build folder configured earlier takes them too; CMake has no
# preprocessor flags of its own, so those (fortified functions) go with the compiler's.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRF4CE_BUILD_TESTS=OFF -DRF4CE_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
