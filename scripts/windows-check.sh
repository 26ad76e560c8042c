#!/usr/bin/env bash
# Builds the core library, the bench report's library and the test suites that need neither a serial port
# nor a pseudo-terminal for 64-bit Windows with MinGW-w64, and runs them under Wine. Run by hand; not part
# of scripts/test.sh.
#
# Qt for Windows is cross-built here from Debian's source package of Qt's base module, fetched through an
# apt configuration of its own (the machine's apt sources are left as they are), with only what the core
# library and the tests use: Core, Gui, Test, and the platform plugins. The first run builds it (most of an
# hour on two cores); later runs find it in the cache folder, keyed by its version and its options.
# Nothing else of Qt is fetched: the core library and its suites use neither the multimedia module nor
# the serial port module. KissFFT, which the report's analysis uses, is cross-built the same way from
# Debian's source package (a few seconds), and cached by its version.
#
# Also compiles with the cross compiler every source file of the programs beside the tool whose includes
# this Qt has (the code only Windows runs among them: the simulator's console input; the stop handling of the
# window and the capture program, Windows' console and session handlers, is in the core library and its
# suite) and lists those it cannot (the serial port module's users, the simulator's COM port side
# among them); checks the installation folder of the core build (the profile generator with its Qt and
# MinGW libraries) under Wine, and that the check finds each of its DLLs missing when it is; and compares
# the sample pictures painted on Windows, by the cross build and by a Linux build. Each suite runs from a
# folder that holds the DLLs it imports, gathered by the rule that fills the installation folder. The builds
# go to build-windows-check and build-windows-check-native.
#
# Usage: scripts/windows-check.sh [--qt-only]
#   --qt-only   fetch and build Qt and KissFFT for Windows, and stop
# Environment: RF4CE_WINDOWS_CACHE (default ~/.cache/rf4ce-windows), JOBS (default: the number of cores).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${RF4CE_WINDOWS_CACHE:-$HOME/.cache/rf4ce-windows}"
jobs="${JOBS:-$(nproc)}"
qt_only=0
case "${1:-}" in
"") ;;
--qt-only) qt_only=1 ;;
*)
    echo "usage: $0 [--qt-only]" >&2
    exit 2
    ;;
esac

fail() {
    echo "windows check failed: $*" >&2
    exit 1
}

# The cross compiler (the POSIX thread model, whose runtime is the same for Qt and for the tool), Wine,
# the X server for Wine's windows, and dpkg-source for unpacking the source package.
packages=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth dpkg-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
fi

# The build host's side: the compiler, Qt and the label font for the generator that paints the sample
# profiles, and a Linux build of them to compare with.
bash "$root/scripts/install-deps.sh" run

mkdir -p "$cache"

# The compilers under the names Qt's win32-g++ platform expects (<prefix>gcc, <prefix>g++), always the
# POSIX thread model whichever one the system's alternatives point to.
toolchain="$cache/toolchain"
mkdir -p "$toolchain"
triplet=x86_64-w64-mingw32
for tool in gcc g++; do
    ln -sfn "/usr/bin/$triplet-$tool-posix" "$toolchain/$triplet-$tool"
done
for tool in ar ranlib nm objcopy objdump strip windres; do
    ln -sfn "/usr/bin/$triplet-$tool" "$toolchain/$triplet-$tool"
done

# --- Qt's source, through a private apt configuration --------------------------------------------------
apt_dir="$cache/apt"
mkdir -p "$apt_dir/etc/sources.list.d" "$apt_dir/etc/preferences.d" "$apt_dir/state/lists/partial" \
    "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    >"$apt_dir/etc/sources.list"
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$apt_dir/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
    -o "Dir::State=$apt_dir/state"
    -o "Dir::State::status=$apt_dir/state/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
)
touch "$apt_dir/state/status"

source_name=qtbase-opensource-src
qt_version="$(apt-cache "${apt_options[@]}" showsrc "$source_name" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1 || true)"
if [ -z "$qt_version" ]; then
    echo "== Reading the source index of Debian bookworm (private apt configuration in $apt_dir)"
    apt-get "${apt_options[@]}" -q update
    qt_version="$(apt-cache "${apt_options[@]}" showsrc "$source_name" | sed -n 's/^Version: //p' | sort -V | tail -n1)"
fi
[ -n "$qt_version" ] || fail "the archive has no $source_name"

upstream="${qt_version%-*}"
upstream="${upstream#*:}"
qt_source="$cache/src/$source_name-$upstream"
if [ ! -f "$qt_source/.unpacked-$qt_version" ]; then
    echo "== Fetching $source_name $qt_version"
    rm -rf "$cache/src"
    mkdir -p "$cache/src"
    (cd "$cache/src" && apt-get "${apt_options[@]}" -q source "$source_name=$qt_version")
    [ -d "$qt_source" ] || fail "apt-get source did not unpack into $qt_source"
    touch "$qt_source/.unpacked-$qt_version"
fi

# --- Qt for Windows ------------------------------------------------------------------------------------
# Only Core, Gui (with the windows and offscreen platform plugins) and Test: no widgets, network, SQL,
# XML, concurrency, D-Bus, OpenGL, ICU or JPEG. The third-party libraries Gui needs are Qt's own copies.
# Debian's source lacks the header of Windows' tablet interface, so tablet events are left out too.
qt_options=(
    -opensource -confirm-license -release -shared
    -xplatform win32-g++ -device-option "CROSS_COMPILE=$toolchain/$triplet-"
    -nomake examples -nomake tests
    -no-widgets -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent -no-dbus
    -no-opengl -no-angle -no-direct2d -no-icu -no-libjpeg -no-openssl -no-fontconfig -no-feature-tabletevent
    -qt-zlib -qt-libpng -qt-freetype -qt-harfbuzz -qt-pcre
)
options_key="$(printf '%s\n' "${qt_options[@]}" | sed "s|$toolchain|toolchain|" | sha1sum | cut -c1-10)"
qt_key="qt-$qt_version-$triplet-$options_key"
qt_build="$cache/$qt_key/build"
qt_prefix="$cache/$qt_key/prefix"

if [ ! -f "$qt_prefix/.complete" ]; then
    echo "== Building Qt $qt_version for Windows into $qt_prefix"
    echo "   (the first time only: most of an hour on two cores; log in $cache/$qt_key/build.log)"
    rm -rf "$qt_build" "$qt_prefix"
    mkdir -p "$qt_build"
    log="$cache/$qt_key/build.log"
    started=$(date +%s)
    (
        cd "$qt_build"
        "$qt_source/configure" -prefix "$qt_prefix" "${qt_options[@]}" >"$log" 2>&1 ||
            {
                tail -n 40 "$log" >&2
                fail "Qt's configure failed (log: $log)"
            }
        # One line per compiled file, numbered, as progress; the full commands go to the log.
        set -o pipefail
        nice -n 19 make -j"$jobs" 2>&1 | tee -a "$log" |
            awk '/ -c .* -o [^ ]+\.o / { for (i = 1; i < NF; i++) if ($i == "-o") { n++; printf "  qt [%d] %s\n", n, $(i + 1); fflush() } }' ||
            {
                grep -n -m 20 -e 'error' "$log" >&2 || true
                fail "Qt's build failed (log: $log)"
            }
        make install >>"$log" 2>&1 || fail "Qt's install failed (log: $log)"
    )
    finished=$(date +%s)
    minutes=$(((finished - started + 30) / 60))
    echo "$minutes minutes with $jobs jobs on $(nproc) cores" >"$qt_prefix/build-duration.txt"
    touch "$qt_prefix/.complete"
fi
echo "== Qt for Windows: $qt_prefix (built in $(cat "$qt_prefix/build-duration.txt" 2>/dev/null || echo '?'))"

# --- KissFFT for Windows --------------------------------------------------------------------------------
# Its float build, shared, from Debian's source with the tree's toolchain file. Its CMake takes the GNU
# install folders only on Unix: without them given it would install to /kissfft and /cmake of the prefix's
# drive, so they are named here.
kissfft_version="$(apt-cache "${apt_options[@]}" showsrc kissfft | sed -n 's/^Version: //p' | sort -V | tail -n1)"
[ -n "$kissfft_version" ] || fail "the archive has no kissfft"
kissfft_key="kissfft-$kissfft_version-$triplet"
kissfft_prefix="$cache/$kissfft_key/prefix"
if [ ! -f "$kissfft_prefix/.complete" ]; then
    echo "== Building KissFFT $kissfft_version for Windows into $kissfft_prefix"
    rm -rf "$cache/$kissfft_key"
    mkdir -p "$cache/$kissfft_key/src"
    log="$cache/$kissfft_key/build.log"
    (cd "$cache/$kissfft_key/src" && apt-get "${apt_options[@]}" -q source "kissfft=$kissfft_version") >"$log" 2>&1 ||
        {
            tail -n 20 "$log" >&2
            fail "fetching kissfft's source failed (log: $log)"
        }
    kissfft_source="$(find "$cache/$kissfft_key/src" -mindepth 1 -maxdepth 1 -type d -name 'kissfft-*' | head -n1)"
    [ -n "$kissfft_source" ] || fail "apt-get source did not unpack kissfft"
    {
        cmake -S "$kissfft_source" -B "$cache/$kissfft_key/build" \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
            -DKISSFFT_DATATYPE=float -DKISSFFT_STATIC=OFF -DKISSFFT_TEST=OFF -DKISSFFT_TOOLS=OFF \
            -DKISSFFT_PKGCONFIG=OFF -DCMAKE_INSTALL_PREFIX="$kissfft_prefix" -DCMAKE_INSTALL_BINDIR=bin \
            -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include -DCMAKE_INSTALL_DATADIR=share &&
            nice -n 19 cmake --build "$cache/$kissfft_key/build" -j"$jobs" &&
            cmake --install "$cache/$kissfft_key/build"
    } >>"$log" 2>&1 ||
        {
            tail -n 40 "$log" >&2
            fail "KissFFT's cross build failed (log: $log)"
        }
    [ -f "$kissfft_prefix/bin/libkissfft-float.dll" ] || fail "KissFFT's build left no libkissfft-float.dll"
    touch "$kissfft_prefix/.complete"
fi
echo "== KissFFT for Windows: $kissfft_prefix"
((qt_only)) && exit 0

# --- The core library and its suites for Windows -------------------------------------------------------
build="$root/build-windows-check"
install_dir="$build/install"
echo "== Building the core library, the report library, the profile generator and the core suites for Windows in $build"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt_prefix;$kissfft_prefix" -DCMAKE_BUILD_TYPE=Release -DRF4CE_CORE_ONLY=ON \
    -DRF4CE_WARNINGS_AS_ERRORS=ON -DCMAKE_INSTALL_PREFIX="$install_dir" >"$build/configure.log" 2>&1 ||
    {
        cat "$build/configure.log" >&2
        fail "configuring the Windows build failed"
    }
cmake --build "$build" -j"$jobs"
rm -rf "$install_dir"
cmake --install "$build" >/dev/null

# --- The sources only Windows runs ----------------------------------------------------------------------
# The programs beside the tool need the serial port module, which this Qt lacks; each of their source files
# whose includes this Qt has is compiled for Windows (syntax and warnings, as errors).
echo "== Compiling the programs' sources for Windows where this Qt has their includes"
compile_flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Werror -DUNICODE -D_UNICODE -DWIN32 -DQT_CORE_LIB -DQT_GUI_LIB
    -I"$root" -I"$root/tools/common" -I"$root/tools/capture" -I"$root/tools/report" -I"$root/tools/targetsim"
    -I"$build/tools/rf4ce_version_generated"
    -isystem "$qt_prefix/include"
    -isystem "$qt_prefix/include/QtCore" -isystem "$qt_prefix/include/QtGui" -isystem "$qt_prefix/mkspecs/win32-g++")
compiled=()
not_compiled=()
for source in "$root"/tools/common/*.cpp "$root"/tools/capture/*.cpp "$root"/tools/targetsim/*.cpp; do
    name="${source#"$root/"}"
    if output="$("$toolchain/$triplet-g++" "${compile_flags[@]}" "$source" 2>&1)"; then
        compiled+=("$name")
    elif missing_header="$(grep -o -m1 "fatal error: Q[A-Za-z]*\(/[A-Za-z]*\)\?: No such file" <<<"$output")"; then
        missing_header="${missing_header#fatal error: }"
        not_compiled+=("$name (needs ${missing_header%%:*})")
    else
        echo "$output" >&2
        fail "$name does not compile for Windows"
    fi
done
printf '   compiled: %s\n' "${compiled[@]}"
printf '   not compiled here: %s\n' "${not_compiled[@]}"

# --- Wine -----------------------------------------------------------------------------------------------
export WINEPREFIX="$cache/wineprefix"
export WINEDEBUG=-all
# No prompts to install Wine's .NET and HTML engines.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A display for what Wine opens (its desktop, a hidden window of Qt's event loop), unless there is one.
if [ -z "${DISPLAY:-}" ]; then
    display_file="$cache/xvfb-display"
    rm -f "$display_file"
    Xvfb -displayfd 3 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'wineserver --kill 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    [ -s "$display_file" ] || fail "Xvfb did not start"
    export DISPLAY=":$(tr -d '\n' <"$display_file")"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== Making the Wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait 2>/dev/null || true
fi
[ -f "$WINEPREFIX/system.reg" ] || fail "Wine could not make its prefix in $WINEPREFIX"
# A program that stops on an error may show a message box and wait for it: a run has ten minutes.
run_wine=(timeout 600 wine)
windows_path() { winepath -w "$1" 2>/dev/null; }

# The installation folder, checked as a machine without Qt or MinGW sees it: every library a program or
# plugin there imports lies beside the programs or is one of Windows' own. Prints "<file> imports <dll>"
# for each that does not.
system32="$WINEPREFIX/drive_c/windows/system32"
missing_imports() {
    local folder="$1" binary dll
    while IFS= read -r -d '' binary; do
        while read -r dll; do
            # Wine keeps its own libraries under lower-case names.
            if [ ! -e "$folder/$dll" ] && [ ! -e "$system32/${dll,,}" ]; then
                echo "${binary#"$folder/"} imports $dll"
            fi
        done < <("$toolchain/$triplet-objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
    done < <(find "$folder" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
}
echo "== The installation folder $install_dir"
(cd "$install_dir" && find . -type f | sed 's|^\./|   |' | sort)
missing="$(missing_imports "$install_dir")"
[ -z "$missing" ] || fail "the installation folder lacks: $(tr '\n' ';' <<<"$missing")"
# The check itself: each DLL beside the programs, taken away in turn, is reported missing (which also
# shows that the folder holds no DLL that nothing imports).
set_aside="$build/set-aside"
rm -rf "$set_aside"
mkdir -p "$set_aside"
dlls_checked=0
for dll in "$install_dir"/*.dll; do
    name="$(basename "$dll")"
    mv "$dll" "$set_aside/"
    missing="$(missing_imports "$install_dir")"
    mv "$set_aside/$name" "$install_dir/"
    [[ "$missing"$'\n' == *" imports $name"$'\n'* ]] ||
        fail "with $name taken away, the installation check did not miss it"
    dlls_checked=$((dlls_checked + 1))
done
((dlls_checked > 0)) || fail "the installation folder holds no DLL"
echo "   every import there lies in the folder or is Windows' own; each of its $dlls_checked DLLs, taken away, is missed"

# The generator from the installation folder, with no Qt and no compiler on the path, paints the sample
# profiles; the pictures must be the bytes that Linux paints, and that the cross build painted (through
# the generator it built for this machine).
echo "== The sample pictures: Windows generator under Wine, cross build, Linux build"
native="$root/build-windows-check-native"
mkdir -p "$native"
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release >"$native/configure.log" 2>&1 ||
    {
        cat "$native/configure.log" >&2
        fail "configuring the Linux build failed"
    }
cmake --build "$native" -j"$jobs" --target sample-profiles >/dev/null
wine_profiles="$build/profiles-under-wine"
rm -rf "$wine_profiles"
# Qt would also look for its plugins in the prefix it was built for, which Wine reaches too (as Z:); a
# qt.conf that moves that prefix into the folder itself leaves the folder's own plugins as the only ones,
# as on a machine where that prefix does not exist. Libraries come from the folder: the path has neither
# Qt nor the compiler on it.
printf '[Paths]\nPrefix=.\n' >"$install_dir/qt.conf"
generator_status=0
(cd "$install_dir" && WINEPATH= "${run_wine[@]}" ./rf4ce-profilegen.exe "$(windows_path "$wine_profiles")") \
    >"$build/profilegen.wine.log" 2>&1 || generator_status=$?
rm -f "$install_dir/qt.conf"
if ((generator_status != 0)); then
    tail -n 20 "$build/profilegen.wine.log" >&2
    fail "the installed generator did not run under Wine"
fi
echo "   the installed generator ran from the folder alone"
pictures_differ=0
for picture in "$native"/profiles/*/*; do
    name="${picture#"$native/profiles/"}"
    for other in "$build/profiles/$name" "$wine_profiles/$name"; do
        if ! cmp -s "$picture" "$other"; then
            echo "   differs from the Linux build's: $other"
            pictures_differ=1
        fi
    done
done
((pictures_differ)) && fail "the sample profiles are not the same bytes everywhere"
echo "   $(find "$native/profiles" -type f | wc -l) files, byte-identical in all three"

# --- The suites under Wine ------------------------------------------------------------------------------
# Each from its own folder, as under CTest, on the offscreen platform. Each folder is laid out as the
# installation folder is: the DLLs the suite imports, gathered by the rule that fills the installation
# folder (the compiler's runtime, Qt's and KissFFT's libraries), and the platform plugins beside it with a
# qt.conf that keeps Qt to them. Nothing is on the path: a DLL that rule misses stops the suite at its
# start. The build's own generator, which a suite runs, gets the same.
echo "== The core suites under Wine"
runtime_dir="$(dirname "$("$toolchain/$triplet-g++" -print-file-name=libstdc++-6.dll)")"
pthread_dir="$(dirname "$(readlink -f "$("$toolchain/$triplet-g++" -print-file-name=libwinpthread-1.dll)")")"
for program in "$build"/rf4ce-profilegen.exe "$build"/tests/tst_*/tst_*.exe; do
    folder="$(dirname "$program")"
    mkdir -p "$folder/platforms"
    cp "$qt_prefix/plugins/platforms/qwindows.dll" "$qt_prefix/plugins/platforms/qoffscreen.dll" "$folder/platforms/"
    printf '[Paths]\nPrefix=.\n' >"$folder/qt.conf"
    cmake -DFILES="$program;$folder/platforms/qwindows.dll;$folder/platforms/qoffscreen.dll" \
        -DDESTINATION="$folder" -DDIRECTORIES="$runtime_dir;$pthread_dir;$qt_prefix/bin;$kissfft_prefix/bin" \
        -DOBJDUMP="$toolchain/$triplet-objdump" -DCOMPILER="$toolchain/$triplet-g++" \
        -P "$root/cmake/CopyImportedDlls.cmake" >"$build/tests/dlls.log" 2>&1 ||
        {
            cat "$build/tests/dlls.log" >&2
            fail "gathering the DLLs of $(basename "$program") failed"
        }
done
export WINEPATH=
unset QT_PLUGIN_PATH
export QT_QPA_PLATFORM=offscreen
passed=0
failed=0
for suite in "$build"/tests/tst_*/tst_*.exe; do
    name="$(basename "$suite" .exe)"
    # The suite's own report goes to a file: under Wine its standard output reaches no terminal.
    log="$build/tests/$name.wine.log"
    rm -f "$log"
    status=0
    (cd "$(dirname "$suite")" && "${run_wine[@]}" "./$name.exe" -o "$(windows_path "$log"),txt" \
        >"$build/tests/$name.wine.out" 2>&1) || status=$?
    totals="$(grep -a '^Totals:' "$log" 2>/dev/null | tail -n1 | tr -d '\r' || true)"
    if ((status == 0)) && [ -n "$totals" ]; then
        passed=$((passed + 1))
        echo "   $name: $totals"
    else
        failed=$((failed + 1))
        echo "   $name FAILED (exit status $status): ${totals:-no report}"
        { grep -a -E '^(FAIL!|   Loc:|   Actual|   Expected)' "$log" 2>/dev/null || true; } | head -n 20 | sed 's/^/      /'
    fi
done
wineserver --kill 2>/dev/null || true

echo "Qt for Windows built in $(cat "$qt_prefix/build-duration.txt" 2>/dev/null || echo '?')"
echo "$passed passed, $failed failed"
((failed == 0))
