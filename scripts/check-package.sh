#!/usr/bin/env bash
# Checks the Debian package as a user receives it: builds it, unpacks it into a temporary root, looks for
# what it must hold, starts the unpacked tool through its link in bin on the offscreen platform and checks
# that its window offers exactly the sample profiles that the package carries, then runs lintian, which
# fails the check on any error (warnings are shown).
#
# Usage: scripts/check-package.sh [build-dir]     (default build-package)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-package}"

fail() {
    echo "package check failed: $*" >&2
    exit 1
}

bash "$root/scripts/package.sh" "$build"
packages=("$build"/rf4ce-remote-tool_*.deb)
((${#packages[@]} == 1)) && [ -f "${packages[0]}" ] || fail "expected one package in $build, found: ${packages[*]}"
package="${packages[0]}"
echo "== Checking $(basename "$package")"

unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"

program_dir=usr/lib/rf4ce-remote-tool
for path in \
    "$program_dir/rf4ce-remote-tool" "$program_dir/rf4ce-target-sim" "$program_dir/rf4ce-capture" \
    "$program_dir/rf4ce-results" "$program_dir/rf4ce-extcap" "$program_dir/rf4ce-station" \
    usr/lib/x86_64-linux-gnu/wireshark/plugins/rf4ce-serial.lua \
    usr/share/applications/rf4ce-remote-tool.desktop usr/share/applications/rf4ce-station.desktop \
    usr/share/man/man1/rf4ce-remote-tool.1.gz usr/share/man/man1/rf4ce-target-sim.1.gz \
    usr/share/man/man1/rf4ce-capture.1.gz usr/share/man/man1/rf4ce-results.1.gz \
    usr/share/man/man1/rf4ce-station.1.gz \
    usr/share/doc/rf4ce-remote-tool/copyright; do
    [ -f "$unpacked/$path" ] || fail "/$path is missing"
done
# Wireshark starts the extcap program from its own folder, through a relative link.
[ "$(readlink "$unpacked/usr/lib/x86_64-linux-gnu/wireshark/extcap/rf4ce-extcap")" = \
    "../../../rf4ce-remote-tool/rf4ce-extcap" ] ||
    fail "Wireshark's extcap folder has no relative link to /$program_dir/rf4ce-extcap"
for size in 16 32 48 64 128 256; do
    [ -f "$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/rf4ce-remote-tool.png" ] ||
        fail "the ${size}x${size} icon is missing"
done
for program in rf4ce-remote-tool rf4ce-station rf4ce-target-sim rf4ce-capture rf4ce-results; do
    [ "$(readlink "$unpacked/usr/bin/$program")" = "../lib/rf4ce-remote-tool/$program" ] ||
        fail "/usr/bin/$program is not a relative link to /$program_dir/$program"
done

# The programs without a window load no widget library. The package's Depends, computed from the programs
# by dpkg-shlibdeps, names the package of every library a program loads directly.
bash "$root/scripts/check-no-widgets.sh" "$unpacked/$program_dir/rf4ce-capture" "$unpacked/$program_dir/rf4ce-target-sim" \
    "$unpacked/$program_dir/rf4ce-results" "$unpacked/$program_dir/rf4ce-extcap"
depends="$(dpkg-deb -f "$package" Depends)"
depends_names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//')"
for program in rf4ce-remote-tool rf4ce-station rf4ce-target-sim rf4ce-capture rf4ce-results rf4ce-extcap; do
    needed="$(objdump -p "$unpacked/$program_dir/$program" | awk '$1 == "NEEDED" { print $2 }')"
    [ -n "$needed" ] || fail "objdump lists no library that $program needs"
    for library in $needed; do
        # The folder and the name as the loader found them, e.g. x86_64-linux-gnu/libQt5Core.so.5: the
        # folder tells the package of this architecture from the others holding a library of that name.
        # The dynamic loader itself (needed by a program that uses thread-local storage) is listed by its
        # path alone, e.g. "/lib64/ld-linux-x86-64.so.2 (0x...)".
        # awk reads ldd's whole output: leaving early would end ldd by a broken pipe, which pipefail
        # takes for a failure.
        found="$(ldd "$unpacked/$program_dir/$program" | awk -v lib="$library" '
            found == "" && $1 == lib && $2 == "=>" { found = $3 }
            found == "" && $1 ~ ("/" lib "$") { found = $1 }
            END { print found }')"
        [ -n "$found" ] || fail "$program needs $library, which the loader does not find"
        owner="$(dpkg -S "*/$(basename "$(dirname "$found")")/$library" 2>/dev/null | sed -n '1s/[:,].*//p')"
        [ -n "$owner" ] || fail "no installed package holds $found, which $program needs"
        grep -Fxq "$owner" <<<"$depends_names" || fail "Depends ($depends) lacks $owner, whose $library $program needs"
    done
done
echo "Depends names the package of every library the programs need: $depends"

# The profiles the package carries, in the order the window lists them (names compared without case).
expected="$(find "$unpacked/$program_dir/profiles" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort -f)"
[ -n "$expected" ] || fail "the package carries no profiles"

# The window takes no options: a probe loaded into the tool reports what the window offers once it shows.
cmake -S "$root/tests/package" -B "$build/probe" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/probe" -j"$(nproc)" >/dev/null
probe="$build/probe/librf4ce-window-probe.so"
[ -f "$probe" ] || fail "the window probe was not built"

# Started from an unrelated folder, so only the program's own location can lead it to its profiles.
workdir="$unpacked/workdir"
mkdir "$workdir"
if ! output="$(cd "$workdir" && QT_QPA_PLATFORM=offscreen LD_PRELOAD="$probe" \
    timeout 60 "$unpacked/usr/bin/rf4ce-remote-tool" 2>"$build/installed-tool.log")"; then
    cat "$build/installed-tool.log" >&2
    fail "the installed tool did not show its window and exit"
fi
listed="$(sed -n 's/^profile: //p' <<<"$output")"
if [ "$listed" != "$expected" ]; then
    fail "the installed tool lists [$(echo $listed)], the package carries [$(echo $expected)]"
fi
echo "The installed tool, started through /usr/bin, lists the profiles: $(echo $listed)"

lintian --fail-on error --tag-display-limit 0 "$package"
echo "Package check passed: $(basename "$package")"
