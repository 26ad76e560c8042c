#!/usr/bin/env bash
# Builds the whole tool for 64-bit Windows with MinGW-w64 (every program of the tree and the core suites),
# installs it with cmake --install and zips it with cpack as the README says, and runs it under Wine (a
# private prefix, a private virtual X server) against the Linux simulator. The last stage of scripts/test.sh,
# and run by hand too.
#
# Qt for Windows (base with SQL and its SQLite driver, serial port, multimedia: 5.15.15 from Debian trixie's
# sources, SQLite's amalgamation made from bookworm's sqlite3 source) and KissFFT (bookworm's source) are
# cross-built into a cache outside the tree, keyed by their sources' versions and Qt's options, and reused.
# The sources come through an apt configuration of its own; the machine's apt sources are left as they are.
#
# Checked: the installation folder (every import in it or Windows' own, each DLL missed when taken away)
# and the ZIP (the folder's files); the sample pictures painted under Wine, by the cross build and by a
# Linux build, byte for byte; the core suites under Wine; --help and --version of every console program
# with output redirected, each within 60 s, as the Linux build prints them; the README's bench check of a
# unit by rf4ce-capture.exe on COM5 mapped to the simulator's pseudo-terminal, its recording, record and
# stored results compared with the Linux build's; the window connected to the simulator on Linux and under
# Wine, its recording compared byte for byte and its picture loosely; the station checking one unit through
# its guide on Linux and, from the installation folder, under Wine on COM6, its record compared with the
# Linux one's and its picture at the verdict loosely. The builds go to build-windows-check (the installation
# folder and the ZIP in it) and build-windows-check-native.
#
# Usage: scripts/windows-check.sh [--qt-only | --linux-build DIR]
#   --qt-only          fetch and build Qt and KissFFT for Windows, and stop
#   --linux-build DIR  compare with the Linux Release build in DIR (configured already, as scripts/package.sh
#                      leaves build-package) instead of making build-windows-check-native
# Environment: RF4CE_WINDOWS_CACHE (default ~/.cache/rf4ce-windows), JOBS (default: the number of cores).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${RF4CE_WINDOWS_CACHE:-$HOME/.cache/rf4ce-windows}"
jobs="${JOBS:-$(nproc)}"
qt_only=0
linux_build=""
usage() {
    echo "usage: $0 [--qt-only | --linux-build DIR]" >&2
    exit 2
}
case "${1:-}" in
"") ;;
--qt-only) qt_only=1 ;;
--linux-build)
    [ $# -eq 2 ] || usage
    linux_build="$(cd "$2" 2>/dev/null && pwd)" || usage
    grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$linux_build/CMakeCache.txt" 2>/dev/null || {
        echo "$0: $2 is not a configured Release build" >&2
        exit 2
    }
    ;;
*) usage ;;
esac

fail() {
    echo "windows check failed: $*" >&2
    exit 1
}

# The cross compiler (the POSIX thread model, whose runtime is the same for Qt and for the tool), Wine,
# the X server for Wine's windows, dpkg-source for unpacking the source packages, Tcl for making SQLite's
# amalgamation, unzip for reading the ZIP, SoX for the sentence of the bench check, xdotool and
# ImageMagick for driving and photographing the window.
packages=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth dpkg-dev tcl unzip sox xdotool imagemagick)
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
# One check at a time fills the cache (the sources, Qt, KissFFT): another one started meanwhile, from another
# clone on the same machine, waits here and then finds them made.
exec {cache_lock}>"$cache/.lock"
flock "$cache_lock"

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

# --- Sources, through a private apt configuration ------------------------------------------------------
# Debian's source packages, from an apt configuration of its own with the source indexes of bookworm (the
# release this machine runs) and trixie (the next one). Qt comes from trixie: bookworm's serial port module
# answers 404 for its files, and base, multimedia and the serial port module must be one version. KissFFT
# and SQLite come from bookworm, the versions the Linux build links.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/etc/sources.list.d" "$apt_dir/etc/preferences.d" "$apt_dir/state/lists/partial" \
    "$apt_dir/cache/archives/partial"
sources_list="$(for release in bookworm trixie; do
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $release main"
done)"
if [ "$(cat "$apt_dir/etc/sources.list" 2>/dev/null)" != "$sources_list" ]; then
    echo "$sources_list" >"$apt_dir/etc/sources.list"
    rm -f "$apt_dir/state/lists/"*Sources* "$apt_dir/state/lists/"*Release*
fi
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
if ! ls "$apt_dir/state/lists/"*trixie*Sources* >/dev/null 2>&1; then
    echo "== Reading the source indexes of Debian bookworm and trixie (private apt configuration in $apt_dir)"
    apt-get "${apt_options[@]}" -q update >/dev/null
fi

# source_version <package> <release>: the newest version of a source package in that release's index.
source_version() {
    local index
    index="$(ls "$apt_dir/state/lists/"*"_dists_$2_main_source_Sources"* 2>/dev/null | head -n1)"
    [ -n "$index" ] || fail "no source index of $2 in $apt_dir"
    # apt keeps its indexes compressed; its helper reads them whatever the compression.
    /usr/lib/apt/apt-helper cat-file "$index" |
        awk -v package="$1" '$1 == "Package:" { p = $2 } p == package && $1 == "Version:" { print $2 }' |
        sort -V | tail -n1
}
# fetch_source <package> <version>: unpacks the source package (Debian's patches applied) once, into its own
# folder of the cache, and prints that folder.
fetch_source() {
    local package="$1" version="$2" folder="$cache/src/$1_$2" unpacked
    if [ ! -f "$folder/.complete" ]; then
        echo "== Fetching $package $version" >&2
        rm -rf "$folder"
        mkdir -p "$folder"
        (cd "$folder" && apt-get "${apt_options[@]}" -q source "$package=$version") >"$folder.log" 2>&1 ||
            {
                tail -n 20 "$folder.log" >&2
                fail "fetching $package $version failed (log: $folder.log)"
            }
        touch "$folder/.complete"
    fi
    unpacked="$(find "$folder" -mindepth 1 -maxdepth 1 -type d | head -n1)"
    [ -n "$unpacked" ] || fail "apt-get source did not unpack $package"
    echo "$unpacked"
}

qtbase_version="$(source_version qtbase-opensource-src trixie)"
qtserialport_version="$(source_version qtserialport-opensource-src trixie)"
qtmultimedia_version="$(source_version qtmultimedia-opensource-src trixie)"
sqlite_version="$(source_version sqlite3 bookworm)"
kissfft_version="$(source_version kissfft bookworm)"
for version in "$qtbase_version" "$qtserialport_version" "$qtmultimedia_version" "$sqlite_version" "$kissfft_version"; do
    [ -n "$version" ] || fail "the archive lacks one of the source packages (Qt's base, serial port, multimedia; sqlite3; kissfft)"
done
upstream() {
    local version="${1%-*}"
    version="${version#*:}"
    echo "${version%+*}"
}
qt_upstream="$(upstream "$qtbase_version")"
for version in "$qtserialport_version" "$qtmultimedia_version"; do
    [ "$(upstream "$version")" = "$qt_upstream" ] ||
        fail "Qt's modules in trixie are not one version (base $qtbase_version, serial port $qtserialport_version, multimedia $qtmultimedia_version)"
done

# --- Qt for Windows ------------------------------------------------------------------------------------
# Base (Core, Gui, Widgets, Network, Sql with its SQLite driver, Test, the windows platform plugin and the
# offscreen one for the suites), then the serial port and multimedia modules built with its qmake. Debian's
# source of the base module leaves out its copy of SQLite, so the amalgamation (sqlite3.c and sqlite3.h) is
# made from Debian's sqlite3 source and put where Qt's driver takes it. No XML, D-Bus, OpenGL, ICU, JPEG or
# OpenSSL; the other SQL drivers are left out (PostgreSQL's needs the server's client library, which a lab
# adds, see the README). Debian's source lacks the header of Windows' tablet interface, so tablet events are
# left out too. Nor what the tool never uses, so that a machine without the cache builds less: Qt Concurrent,
# printing (Qt Print Support), the network bearer plugins, the touch input plugin, the GIF and ICO image
# plugins, and multimedia's DirectShow and Media Foundation players (the tool plays sound through Qt's audio
# plugin, and its pictures are BMP and PNG). The freetype font engine stays: the offscreen platform draws with
# it on Windows.
qt_options=(
    -opensource -confirm-license -release -shared
    -xplatform win32-g++ -device-option "CROSS_COMPILE=$toolchain/$triplet-"
    -nomake examples -nomake tests
    -no-feature-xml -no-dbus
    -sql-sqlite -qt-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-sql-ibase -no-sql-oci -no-sql-db2
    -no-opengl -no-angle -no-direct2d -no-icu -no-libjpeg -no-openssl -no-fontconfig -no-feature-tabletevent
    -no-feature-concurrent -no-feature-printer -no-feature-bearermanagement -no-feature-tuiotouch -no-gif -no-ico
    -qt-zlib -qt-libpng -qt-freetype -qt-harfbuzz -qt-pcre
)
# The multimedia module's own configure options, given to its qmake.
qtmultimedia_options=(-no-directshow -no-wmf -no-evr)
qtserialport_options=()
# The cache is keyed by every source's version and the options: a new Debian revision of any of them, or
# another option, builds Qt again; otherwise it is reused.
qt_hash="$( (
    printf '%s\n' "$qtbase_version" "$qtserialport_version" "$qtmultimedia_version" "$sqlite_version"
    printf '%s\n' "${qt_options[@]}" | sed "s|$toolchain|toolchain|"
    printf '%s\n' "${qtmultimedia_options[@]}"
) | sha1sum | cut -c1-10)"
qt_key="qt-$qt_upstream-$triplet-$qt_hash"
qt_prefix="$cache/$qt_key/prefix"

if [ ! -f "$qt_prefix/.complete" ]; then
    qt_work="$cache/$qt_key"
    log="$qt_work/build.log"
    echo "== Building Qt $qt_upstream for Windows into $qt_prefix"
    echo "   (the first time only; log in $log)"
    rm -rf "$qt_work"
    mkdir -p "$qt_work"
    started=$(date +%s)
    qtbase_source="$(fetch_source qtbase-opensource-src "$qtbase_version")"
    qtserialport_source="$(fetch_source qtserialport-opensource-src "$qtserialport_version")"
    qtmultimedia_source="$(fetch_source qtmultimedia-opensource-src "$qtmultimedia_version")"
    sqlite_source="$(fetch_source sqlite3 "$sqlite_version")"

    # SQLite's amalgamation, made by its own build (a configure for this machine, then one make target).
    echo "== Making SQLite's amalgamation from sqlite3 $sqlite_version"
    mkdir -p "$qt_work/sqlite"
    (cd "$qt_work/sqlite" && "$sqlite_source/configure" && make sqlite3.c) >>"$log" 2>&1 ||
        {
            tail -n 20 "$log" >&2
            fail "making SQLite's amalgamation failed (log: $log)"
        }
    mkdir -p "$qtbase_source/src/3rdparty/sqlite"
    cp "$qt_work/sqlite/sqlite3.c" "$qt_work/sqlite/sqlite3.h" "$qtbase_source/src/3rdparty/sqlite/"

    # One line per compiled file, numbered, as progress; the full commands go to the log.
    progress() {
        tee -a "$log" | awk -v module="$1" '/ -c .* -o [^ ]+\.o / { for (i = 1; i < NF; i++) if ($i == "-o") { n++; printf "  %s [%d] %s\n", module, n, $(i + 1); fflush() } }'
    }
    (
        set -o pipefail
        mkdir -p "$qt_work/build-qtbase"
        cd "$qt_work/build-qtbase"
        "$qtbase_source/configure" -prefix "$qt_prefix" "${qt_options[@]}" >>"$log" 2>&1 ||
            {
                tail -n 40 "$log" >&2
                fail "Qt's configure failed (log: $log)"
            }
        nice -n 19 make -j"$jobs" 2>&1 | progress qtbase || fail "Qt's base module failed to build (log: $log)"
        make install >>"$log" 2>&1 || fail "Qt's base module failed to install (log: $log)"
        for module in qtserialport qtmultimedia; do
            source_var="${module}_source"
            mkdir -p "$qt_work/build-$module"
            cd "$qt_work/build-$module"
            options_var="${module}_options[@]"
            "$qt_prefix/bin/qmake" "${!source_var}" -- "${!options_var}" >>"$log" 2>&1 ||
                fail "qmake of $module failed (log: $log)"
            nice -n 19 make -j"$jobs" 2>&1 | progress "$module" || fail "$module failed to build (log: $log)"
            make install >>"$log" 2>&1 || fail "$module failed to install (log: $log)"
        done
    )
    for file in bin/Qt5Sql.dll bin/Qt5SerialPort.dll bin/Qt5Multimedia.dll bin/Qt5Widgets.dll \
        plugins/sqldrivers/qsqlite.dll plugins/audio/qtaudio_windows.dll plugins/platforms/qwindows.dll; do
        [ -f "$qt_prefix/$file" ] || fail "Qt's build left no $file"
    done
    finished=$(date +%s)
    seconds=$((finished - started))
    echo "$((seconds / 60)) min $((seconds % 60)) s with $jobs jobs on $(nproc) cores" >"$qt_prefix/build-duration.txt"
    # The build folders are large and not needed again.
    rm -rf "$qt_work"/build-* "$qt_work/sqlite"
    touch "$qt_prefix/.complete"
fi
echo "== Qt for Windows: $qt_prefix (built in $(cat "$qt_prefix/build-duration.txt" 2>/dev/null || echo '?'))"

# --- KissFFT for Windows --------------------------------------------------------------------------------
# Its float build, shared, from Debian's source with the tree's toolchain file. Its CMake takes the GNU
# install folders only on Unix: without them given it would install to /kissfft and /cmake of the prefix's
# drive, so they are named here.
kissfft_key="kissfft-$kissfft_version-$triplet"
kissfft_prefix="$cache/$kissfft_key/prefix"
if [ ! -f "$kissfft_prefix/.complete" ]; then
    echo "== Building KissFFT $kissfft_version for Windows into $kissfft_prefix"
    rm -rf "$cache/$kissfft_key"
    mkdir -p "$cache/$kissfft_key"
    log="$cache/$kissfft_key/build.log"
    kissfft_source="$(fetch_source kissfft "$kissfft_version")"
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
exec {cache_lock}>&-
((qt_only)) && exit 0

# --- The whole tool for Windows, installed and zipped as the README says --------------------------------
build="$root/build-windows-check"
install_dir="$build/rf4ce-remote-tool-win64"
echo "== Building the whole tool and the core suites for Windows in $build"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt_prefix;$kissfft_prefix" -DCMAKE_BUILD_TYPE=Release \
    -DRF4CE_WARNINGS_AS_ERRORS=ON -DRF4CE_BUILD_TESTS=ON >"$build/configure.log" 2>&1 ||
    {
        cat "$build/configure.log" >&2
        fail "configuring the Windows build failed"
    }
nice -n 19 cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1 ||
    {
        grep -E -m 20 'error|warning' "$build/build.log" >&2 || tail -n 40 "$build/build.log" >&2
        fail "the Windows build failed (log: $build/build.log)"
    }
# The programs: every one the build puts beside the tool. A console program (subsystem 3) has its --help and
# --version checked below; the window programs (subsystem 2) are started on the screen.
mapfile -t programs < <(cd "$build" && ls ./*.exe | sed 's|^\./||; s|\.exe$||' | sort)
subsystem() { "$toolchain/$triplet-objdump" -p "$1" | sed -n 's/^Subsystem\s*0*\([0-9]*\).*/\1/p'; }
console_programs=()
for program in "${programs[@]}"; do
    [ "$(subsystem "$build/$program.exe")" = 3 ] && console_programs+=("$program")
done
for program in rf4ce-remote-tool rf4ce-capture rf4ce-target-sim rf4ce-results rf4ce-extcap rf4ce-profilegen; do
    [ -f "$build/$program.exe" ] || fail "the Windows build made no $program.exe"
done
if [ -d "$root/tools/station" ]; then
    ls "$build"/*station*.exe >/dev/null 2>&1 || fail "the Windows build made no station program"
fi
echo "   built: ${programs[*]}"

echo "== cmake --install $build --prefix $install_dir, and cpack -G ZIP"
rm -rf "$install_dir"
cmake --install "$build" --prefix "$install_dir" >"$build/install.log" 2>&1 ||
    {
        tail -n 20 "$build/install.log" >&2
        fail "cmake --install of the Windows build failed"
    }
rm -f "$build"/rf4ce-remote-tool-*-win64.zip
(cd "$build" && cpack -G ZIP -C Release) >"$build/cpack.log" 2>&1 ||
    {
        tail -n 20 "$build/cpack.log" >&2
        fail "cpack -G ZIP of the Windows build failed"
    }
zip_file="$(ls "$build"/rf4ce-remote-tool-*-win64.zip 2>/dev/null | head -n1)"
[ -n "$zip_file" ] || fail "cpack made no ZIP"
# The ZIP holds the installation folder, under one folder named for it.
zip_listing="$(unzip -Z1 "$zip_file" | grep -v '/$' | sed 's|^[^/]*/||' | sort)"
folder_listing="$(cd "$install_dir" && find . -type f | sed 's|^\./||' | sort)"
[ "$zip_listing" = "$folder_listing" ] ||
    fail "the ZIP and the installation folder differ: $(diff <(echo "$folder_listing") <(echo "$zip_listing") | tr '\n' ' ')"
echo "   $(basename "$zip_file"): the installation folder's $(wc -l <<<"$folder_listing") files"
echo "== The installation folder"
sed 's/^/   /' <<<"$folder_listing" | grep -v '^   profiles/'
echo "   profiles/: $(grep -c '^profiles/' <<<"$folder_listing") files"
installed_console_programs=()
for program in "${programs[@]}"; do
    if [ -f "$install_dir/$program.exe" ]; then
        [ "$(subsystem "$install_dir/$program.exe")" = 3 ] && installed_console_programs+=("$program")
    elif [ "$program" != rf4ce-profilegen ]; then
        # The generator paints profiles at build time; the folder has what it painted.
        fail "the installation folder lacks $program.exe"
    fi
done
for file in Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll Qt5SerialPort.dll Qt5Multimedia.dll Qt5Network.dll Qt5Sql.dll \
    libkissfft-float.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll audio/qtaudio_windows.dll \
    sqldrivers/qsqlite.dll profiles/Korvath/remote.ini; do
    [ -f "$install_dir/$file" ] || fail "the installation folder lacks $file"
done

# --- The Linux build to compare with ---------------------------------------------------------------------
native="${linux_build:-$root/build-windows-check-native}"
echo "== Building the tool for Linux in $native, to compare with"
if [ -z "$linux_build" ]; then
    mkdir -p "$native"
    cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DRF4CE_BUILD_TESTS=OFF >"$native/configure.log" 2>&1 ||
        {
            cat "$native/configure.log" >&2
            fail "configuring the Linux build failed"
        }
fi
# A build given with --linux-build is brought up to date (nothing to do when it was just built).
nice -n 19 cmake --build "$native" -j"$jobs" >"$native/build.log" 2>&1 ||
    {
        tail -n 40 "$native/build.log" >&2
        fail "the Linux build failed (log: $native/build.log)"
    }

# --- Wine -----------------------------------------------------------------------------------------------
# The Wine prefix and the display are the build folder's own, so that checks from two clones at once never
# share a Wine server (each stops its own) or a screen.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No prompts to install Wine's .NET and HTML engines.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A display for Wine's windows, the tool's among them: always a private one, so that a screenshot shows
# nothing else.
display_file="$build/xvfb-display"
rm -f "$display_file"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
background_pids=()
cleanup() {
    local pid
    for pid in "${background_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wineserver --kill 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    rm -f "$install_dir/qt.conf"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
done
[ -s "$display_file" ] || fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' <"$display_file")"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== Making the Wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait 2>/dev/null || true
fi
[ -f "$WINEPREFIX/system.reg" ] || fail "Wine could not make its prefix in $WINEPREFIX"
# A program that ends abnormally (a suite checks one that cannot load its platform) ends there, without
# Wine's crash dialog waiting for someone to close it.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 ||
    fail "Wine's crash dialog could not be turned off"
# A program that stops on an error may show a message box and wait for it: each run has a time limit.
run_wine=(timeout 600 wine)
windows_path() { winepath -w "$1" 2>/dev/null; }

# Every library a program or plugin of the installation folder imports lies beside the programs or is one
# of Windows' own. Prints "<file> imports <dll>" for each that does not.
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

# Qt would also look for its plugins in the prefix it was built for, which Wine reaches too (as Z:); a
# qt.conf that moves that prefix into the folder itself leaves the folder's own plugins as the only ones,
# as on a machine where that prefix does not exist. It is taken away again at the end.
printf '[Paths]\nPrefix=.\n' >"$install_dir/qt.conf"
export WINEPATH=
unset QT_PLUGIN_PATH

# The programs that are not installed (the generator, the suites) run from their build folders, laid out as
# the installation folder is: the DLLs they import, gathered by the installation's own rule from the
# installation folder (Qt's test library alone, which a user does not need, from Qt), and the platform
# plugins with a qt.conf that keeps Qt to them. A DLL the installation lacks stops them at their start.
runtime_folder() {
    local program="$1" folder
    folder="$(dirname "$program")"
    mkdir -p "$folder/platforms"
    cp "$install_dir/platforms/qwindows.dll" "$qt_prefix/plugins/platforms/qoffscreen.dll" "$folder/platforms/"
    printf '[Paths]\nPrefix=.\n' >"$folder/qt.conf"
    cmake -DFILES="$program;$folder/platforms/qwindows.dll;$folder/platforms/qoffscreen.dll" \
        -DDESTINATION="$folder" -DDIRECTORIES="$install_dir;$qt_prefix/bin" \
        -DOBJDUMP="$toolchain/$triplet-objdump" -DCOMPILER="$toolchain/$triplet-g++" \
        -P "$root/cmake/CopyImportedDlls.cmake" >"$build/dlls.log" 2>&1 ||
        {
            cat "$build/dlls.log" >&2
            fail "gathering the DLLs of $(basename "$program") failed"
        }
}

# --- The sample pictures --------------------------------------------------------------------------------
# The Windows generator under Wine paints the sample profiles; the pictures must be the bytes that Linux
# paints, and that the cross build painted (through the generator it built for this machine).
echo "== The sample pictures: Windows generator under Wine, cross build, Linux build"
runtime_folder "$build/rf4ce-profilegen.exe"
wine_profiles="$build/profiles-under-wine"
rm -rf "$wine_profiles"
(cd "$build" && "${run_wine[@]}" ./rf4ce-profilegen.exe "$(windows_path "$wine_profiles")") \
    >"$build/profilegen.wine.log" 2>&1 ||
    {
        tail -n 20 "$build/profilegen.wine.log" >&2
        fail "the Windows generator did not run under Wine"
    }
pictures_differ=0
for picture in "$native"/profiles/*/*; do
    name="${picture#"$native/profiles/"}"
    for other in "$build/profiles/$name" "$wine_profiles/$name" "$install_dir/profiles/$name"; do
        if ! cmp -s "$picture" "$other"; then
            echo "   differs from the Linux build's: $other"
            pictures_differ=1
        fi
    done
done
((pictures_differ)) && fail "the sample profiles are not the same bytes everywhere"
echo "   $(find "$native/profiles" -type f | wc -l) files, byte-identical in all four (the installed ones too)"

# --- The suites under Wine ------------------------------------------------------------------------------
# Each from its own folder, as under CTest, on the offscreen platform.
echo "== The core suites under Wine"
passed=0
failed=0
for suite in "$build"/tests/tst_*/tst_*.exe; do
    runtime_folder "$suite"
done
for suite in "$build"/tests/tst_*/tst_*.exe; do
    name="$(basename "$suite" .exe)"
    # The suite's own report goes to a file: under Wine its standard output reaches no terminal.
    log="$build/tests/$name.wine.log"
    rm -f "$log"
    status=0
    (cd "$(dirname "$suite")" && QT_QPA_PLATFORM=offscreen "${run_wine[@]}" "./$name.exe" \
        -o "$(windows_path "$log"),txt" >"$build/tests/$name.wine.out" 2>&1) || status=$?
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
((passed > 0)) || fail "no suite ran"
# The checks below go on after a failed suite; the check fails at its end.
echo "   $passed passed, $failed failed"

# --- --help and --version of the console programs --------------------------------------------------------
# With their output redirected to files, as a script or a CI job runs them: nothing may wait for a person
# (a message box where there is no console), so each has 60 s. Each prints on standard output what its
# Linux build prints, the program's name in the usage line and Windows' line ends aside.
echo "== --help and --version of the console programs under Wine, output redirected"
help_log="$build/help"
rm -rf "$help_log"
mkdir -p "$help_log"
for program in "${console_programs[@]}"; do
    folder="$install_dir"
    [ -f "$install_dir/$program.exe" ] || folder="$build"
    for option in --help --version; do
        out="$help_log/$program$option.out"
        err="$help_log/$program$option.err"
        status=0
        (cd "$folder" && timeout 60 wine "./$program.exe" "$option" >"$out" 2>"$err" </dev/null) || status=$?
        ((status != 124)) || fail "$program.exe $option did not end within 60 s (a message box?)"
        ((status == 0)) || fail "$program.exe $option ended with exit code $status: $(head -c 300 "$err")"
        [ ! -s "$err" ] || fail "$program.exe $option wrote on standard error: $(head -c 300 "$err")"
        status=0
        "$native/$program" "$option" >"$out.linux" 2>/dev/null </dev/null || status=$?
        ((status == 0)) || fail "the Linux $program $option ended with exit code $status"
        # The usage line names the program as it was started; -? is the help option's third name on Windows.
        if ! diff <(tr -d '\r' <"$out" | sed "s|^Usage: [^ ]*$program\(\.exe\)\?|Usage: $program|; s|^  -?, -h, --help |  -h, --help     |") \
            <(sed "s|^Usage: [^ ]*$program|Usage: $program|" "$out.linux") >"$out.diff"; then
            cat "$out.diff" >&2
            fail "$program.exe $option does not print what the Linux build prints"
        fi
    done
    echo "   $program.exe: --help ($(wc -l <"$help_log/$program--help.out") lines) and --version ($(tr -d '\r\n' <"$help_log/$program--version.out")), as on Linux"
done

# --- The simulator on a COM port ------------------------------------------------------------------------
# The Linux simulator serves a pseudo-terminal; Wine's COMn is that device once its port table
# (HKLM\Software\Wine\Ports) says so: Wine reads the table when its server starts, and links
# dosdevices\comn to the device.
map_com_port() {
    local number="$1" device="$2"
    wineserver --kill 2>/dev/null || true
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$number" /d "$device" /f >/dev/null 2>&1 ||
        fail "Wine's port table did not take COM$number"
    wineserver --kill 2>/dev/null || true
    wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >/dev/null 2>&1 || true
    [ "$(readlink "$WINEPREFIX/dosdevices/com$number")" = "$device" ] ||
        fail "Wine did not map COM$number to $device"
}
# start_simulator <folder> <script>: the Linux simulator on a new pseudo-terminal, playing the script once a
# tool has opened the line; sets simulator_pid and simulator_pty.
start_simulator() {
    local folder="$1" script="$2"
    "$native/rf4ce-target-sim" --profile Korvath --script "$script" >"$folder/simulator.log" 2>&1 &
    simulator_pid=$!
    background_pids+=("$simulator_pid")
    for _ in $(seq 100); do
        [ -s "$folder/simulator.log" ] && break
        sleep 0.1
    done
    simulator_pty="$(head -n1 "$folder/simulator.log")"
    [ -c "$simulator_pty" ] || fail "the simulator gave no pseudo-terminal: $(head -c 300 "$folder/simulator.log")"
}
stop_simulator() {
    kill "$simulator_pid" 2>/dev/null || true
    wait "$simulator_pid" 2>/dev/null || true
}

# --- The capture program's bench check of a unit --------------------------------------------------------
# The README's bench check against the simulator: a unit that pairs, sends a spoken sentence (a sweep made
# by SoX stands in for it) and presses every key, its record stored in a SQLite file. Run by the Linux build
# on the pseudo-terminal and by the installed Windows program on COM5; the WAV must be the same bytes, the
# record the same but for its times, its ID and the paths, and the stored results the same when the Linux
# rf4ce-results reads both files (and the Windows one reads the Linux file as Linux does).
echo "== The capture program's bench check of a unit: Linux on the pseudo-terminal, Windows on COM5"
bench="$build/bench"
rm -rf "$bench"
mkdir -p "$bench/linux" "$bench/windows"
sox -n -r 16000 -b 16 -c 1 "$bench/sentence.wav" synth 3 sine 300-3000 vol 0.5
{
    echo "wait pair"
    echo "press ok"
    echo "voice $bench/sentence.wav"
    for key in "digit 0" "digit 1" "digit 2" "digit 3" "digit 4" "digit 5" "digit 6" "digit 7" "digit 8" \
        "digit 9" power "arrow up" "arrow down" "arrow left" "arrow right" back home "volume up" "volume down" \
        "channel up" "channel down" mute; do
        echo "press \"$key\""
    done
} >"$bench/unit.sim"
bench_options=(--profile Korvath --no-guide --unit SN-0001 --station bench-1 --operator ana --pair-check 10
    --key-test --timeout 120 --reference ../sentence.wav --min-snr 15 --min-peak-dbfs -30 --max-lost-blocks 0
    --out recordings --report bench-report.html --junit bench-results.xml --results results.db)
for side in linux windows; do
    start_simulator "$bench/$side" "$bench/unit.sim"
    status=0
    if [ "$side" = linux ]; then
        (cd "$bench/linux" && timeout 300 "$native/rf4ce-capture" --port "$simulator_pty" "${bench_options[@]}" \
            >capture.out 2>capture.err) || status=$?
    else
        map_com_port 5 "$simulator_pty"
        (cd "$bench/windows" && timeout 300 wine "$install_dir/rf4ce-capture.exe" --port COM5 "${bench_options[@]}" \
            >capture.out 2>capture.err) || status=$?
    fi
    stop_simulator
    if ((status != 0)); then
        tail -n 5 "$bench/$side/capture.out" "$bench/$side/capture.err" >&2
        fail "the $side bench check ended with exit code $status"
    fi
done
mapfile -t linux_wavs < <(cd "$bench/linux" && find recordings -name '*.wav' | sort)
mapfile -t windows_wavs < <(cd "$bench/windows" && find recordings -name '*.wav' | sort)
((${#linux_wavs[@]} == 1 && ${#windows_wavs[@]} == 1)) ||
    fail "one recording expected on each side: Linux ${#linux_wavs[@]}, Windows ${#windows_wavs[@]}"
cmp "$bench/linux/${linux_wavs[0]}" "$bench/windows/${windows_wavs[0]}" >&2 ||
    fail "the Windows recording is not the Linux one's bytes"
echo "   the recording: byte-identical ($(stat -c %s "$bench/linux/${linux_wavs[0]}") bytes)"
# What differs between two runs of one check: the instants, the record's ID, the port, the command line,
# the times measured (pairing, holds) and the files' folders and time-stamped names.
normalized() {
    tr -d '\r' <"$1" | sed -E \
        -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[+-][0-9]{2}:[0-9]{2})?/TIME/g' \
        -e 's/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/ID/g' \
        -e 's/"commandLine":"([^"\\]|\\.)*"/"commandLine":"..."/; s/"port":"[^"]*"/"port":"..."/' \
        -e 's/("name":"(pair_response_time|hold_time)".*\],"value":)[0-9.]+/\1T/' \
        -e 's/(pair_response_time|hold_time) = [0-9.]+ s/\1 = T s/; s/[0-9.]+ s after the pair request/T s after the pair request/' \
        -e 's#[^ "]*[/\\](linux|windows)[/\\]#RUN/#g' \
        -e ':digits' -e 's#(RUN/[^ "0-9]*)[0-9]+#\1N#' -e 't digits'
}
linux_record="$(ls "$bench"/linux/bench-report-SN-0001-*.jsonl)"
windows_record="$(ls "$bench"/windows/bench-report-SN-0001-*.jsonl)"
diff <(normalized "$linux_record") <(normalized "$windows_record") >"$bench/record.diff" ||
    {
        head -n 20 "$bench/record.diff" >&2
        fail "the Windows record differs from the Linux one (beyond times, IDs and paths)"
    }
echo "   the record: $(wc -l <"$linux_record") lines, the same but for times, IDs and paths"
for side in linux windows; do
    "$native/rf4ce-results" --results "$bench/$side/results.db" unit SN-0001 >"$bench/$side/unit.txt" ||
        fail "the Linux rf4ce-results could not read the $side results file"
done
diff <(normalized "$bench/linux/unit.txt") <(normalized "$bench/windows/unit.txt") >"$bench/results.diff" ||
    {
        head -n 20 "$bench/results.diff" >&2
        fail "the results stored by Windows differ from those stored by Linux"
    }
(cd "$bench/linux" && timeout 120 wine "$install_dir/rf4ce-results.exe" --results results.db unit SN-0001 \
    >unit.windows.txt 2>unit.windows.err) || fail "the Windows rf4ce-results could not read the Linux results file"
diff <(tr -d '\r' <"$bench/linux/unit.windows.txt" | sed 's#Z:\\#/#; s#\\#/#g') "$bench/linux/unit.txt" >"$bench/results-read.diff" ||
    {
        head -n 20 "$bench/results-read.diff" >&2
        fail "the Windows rf4ce-results reads the Linux file otherwise than Linux does"
    }
echo "   the results in SQLite: stored by either, read by either, the same"
timeout 120 wine "$install_dir/rf4ce-capture.exe" --list-ports >"$bench/list-ports.out" 2>&1 ||
    fail "rf4ce-capture.exe --list-ports failed: $(head -c 300 "$bench/list-ports.out")"
echo "   --list-ports: $(tr -d '\r' <"$bench/list-ports.out" | grep -c . ) lines"

# --- The window -----------------------------------------------------------------------------------------
# Started on the virtual screen against the simulator, on Linux through tools/attach-tool-to-pty.sh (the
# pseudo-terminal stands in for the first listed port) and on Windows on COM1 (the first port Wine lists):
# connected with the keyboard as a user would (the COM port box, which Tab reaches ninth from the window's
# first focus, and Down to its first port), then the simulator sends a recording and holds OK. The
# window's picture is compared with Linux loosely (the fonts differ): the remote with its lit key must be
# the same picture, and the recording the same bytes.
echo "== The window: Linux and Windows against the simulator"
window_title="$(sed -n 's/.*setWindowTitle(QCoreApplication::translate("Dialog", "\([^"]*\)".*/\1/p' "$root/app/dialogform.cpp")"
[ -n "$window_title" ] || fail "the window's title is not in app/dialogform.cpp"
screens="$build/window"
rm -rf "$screens"
mkdir -p "$screens/linux" "$screens/windows"
printf 'voice %s\nkey ok 1\n' "$bench/sentence.wav" >"$screens/window.sim"
for side in linux windows; do
    folder="$screens/$side"
    start_simulator "$folder" "$screens/window.sim"
    if [ "$side" = linux ]; then
        (cd "$folder" && exec bash "$root/tools/attach-tool-to-pty.sh" "$simulator_pty" "$native/rf4ce-remote-tool") \
            >"$folder/tool.log" 2>&1 &
    else
        map_com_port 1 "$simulator_pty"
        (cd "$folder" && exec timeout 300 wine "$install_dir/rf4ce-remote-tool.exe") >"$folder/tool.log" 2>&1 &
    fi
    tool_pid=$!
    background_pids+=("$tool_pid")
    window=""
    for _ in $(seq 300); do
        window="$(xdotool search --onlyvisible --name "^$window_title\$" 2>/dev/null | head -n1 || true)"
        [ -n "$window" ] && break
        kill -0 "$tool_pid" 2>/dev/null || break
        sleep 0.2
    done
    [ -n "$window" ] || fail "the $side window did not appear: $(tail -c 300 "$folder/tool.log")"
    # The window takes the keyboard first; the first paint must be done before keys come.
    sleep 2
    xdotool windowfocus --sync "$window" key --delay 100 Tab Tab Tab Tab Tab Tab Tab Tab Tab Down
    for _ in $(seq 300); do
        grep -q '^voice: sent' "$folder/simulator.log" && break
        sleep 0.1
    done
    grep -q '^voice: sent' "$folder/simulator.log" ||
        fail "the $side window did not connect, or took no recording: $(tail -n 5 "$folder/simulator.log" | tr '\n' ' ')"
    # The recording is saved and listed, OK lit.
    sleep 2
    import -window "$window" "$folder/window.png"
    kill "$tool_pid" 2>/dev/null || true
    wait "$tool_pid" 2>/dev/null || true
    stop_simulator
    wineserver --kill 2>/dev/null || true
done
mapfile -t linux_wavs < <(cd "$screens/linux" && find . -name '*.wav' | sort)
mapfile -t windows_wavs < <(cd "$screens/windows" && find . -name '*.wav' | sort)
((${#linux_wavs[@]} == 1 && ${#windows_wavs[@]} == 1)) ||
    fail "one recording expected from each window: Linux ${#linux_wavs[@]}, Windows ${#windows_wavs[@]}"
cmp "$screens/linux/${linux_wavs[0]}" "$screens/windows/${windows_wavs[0]}" >&2 ||
    fail "the Windows window's recording is not the Linux one's bytes"
echo "   both connected, lit OK and saved the recording, byte-identical"
# The remote (the window's left 30 %) with OK lit, the Linux picture scaled to the Windows one's size (the
# virtual screen's resolution scales the Linux window a little): the root mean square difference, from 0
# to 1, is about 0.05 for the same picture, 0.13 for the remote mirrored and 0.7 for a blank one.
width="$(identify -format %w "$screens/windows/window.png")"
height="$(identify -format %h "$screens/windows/window.png")"
remote="$((width * 30 / 100))x$height+0+0"
convert "$screens/linux/window.png" -resize "${width}x$height!" -crop "$remote" +repage "$screens/linux/remote.png"
convert "$screens/windows/window.png" -crop "$remote" +repage "$screens/windows/remote.png"
difference="$(compare -metric RMSE "$screens/linux/remote.png" "$screens/windows/remote.png" null: 2>&1 |
    sed -n 's/.*(\([0-9.e-]*\)).*/\1/p' || true)"
[ -n "$difference" ] || fail "the windows' pictures could not be compared"
awk -v d="$difference" 'BEGIN { exit !(d < 0.08) }' ||
    fail "the Windows window's remote differs from the Linux one's (RMSE $difference; pictures in $screens)"
echo "   the remote drawn as on Linux (RMSE $difference of 1; pictures in $screens)"

# --- The station ----------------------------------------------------------------------------------------
# rf4ce-station from the installation folder under Wine, its one fixture on COM6 mapped to the Linux
# simulator's pseudo-terminal, and the Linux build's on the pseudo-terminal itself: the same station file
# (a three-key remote drawn as Lumen) and one passing unit checked through the guide on each, the operator's
# and the scanner's keystrokes typed by xdotool into the window and the unit's keys pressed on the
# simulator's input when the station asks for them (its status file says what it shows). The unit's record
# must be the same but for times, IDs and paths, and the window at the verdict the same picture (loosely:
# the fonts differ).
echo "== The station: Linux and Windows against the simulator, one unit checked through the guide"
station_title="Bench 7 – RF4CE station"
stations="$build/station"
rm -rf "$stations"
mkdir -p "$stations/Mini"
cp "$native/profiles/Lumen/"*.bmp "$stations/Mini/"
# Lumen's first three keys (power, input, arrow up): reading stops after the SumKey-th key block.
sed 's/^SumKey=.*/SumKey=3/' "$native/profiles/Lumen/remote.ini" >"$stations/Mini/remote.ini"
# The station file of a side, its fixture on `port`.
station_file() {
    printf '%s\n' "[station]" "name = Bench 7" "profile = ../Mini" \
        "checks = --pair-check 10 --key-test --key-timeout 60 --max-hold 5" "output = units" \
        "results = results.sqlite" "unit_pattern = SN-[0-9]{4}" "" "[fixture1]" "name = Left" "port = $1"
}
# wait_status <what> <text>...: waits for a line of the status file of the station under way (in $folder,
# process $station_pid), after the one found last, that holds every text; fails naming `what` when the
# station ends or two minutes pass first.
wait_status() {
    local what="$1" line number matched text
    shift
    for _ in $(seq 1200); do
        number=0
        while IFS= read -r line; do
            number=$((number + 1))
            ((number > status_seen)) || continue
            matched=1
            for text in "$@"; do
                [[ "$line" == *"$text"* ]] || matched=0
            done
            if ((matched)); then
                status_seen=$number
                return 0
            fi
        done < <([ ! -f "$folder/status.jsonl" ] || tr -d '\r' <"$folder/status.jsonl")
        kill -0 "$station_pid" 2>/dev/null || fail "the $side station ended before it showed $what: $(tail -c 300 "$folder/station.log")"
        sleep 0.1
    done
    fail "the $side station did not show $what; its last status: $(tail -n 1 "$folder/status.jsonl" 2>/dev/null)"
}
# The simulator's command line, as a person types it.
simulator_says() { echo "$1" >&"$simulator_input"; }
for side in linux windows; do
    folder="$stations/$side"
    mkdir -p "$folder"
    mkfifo "$folder/simulator.in"
    "$native/rf4ce-target-sim" --profile "$stations/Mini" --target-heartbeat off --controller-heartbeat off \
        <"$folder/simulator.in" >"$folder/simulator.log" 2>&1 &
    simulator_pid=$!
    background_pids+=("$simulator_pid")
    exec {simulator_input}>"$folder/simulator.in"
    for _ in $(seq 100); do
        [ -s "$folder/simulator.log" ] && break
        sleep 0.1
    done
    simulator_pty="$(head -n1 "$folder/simulator.log")"
    [ -c "$simulator_pty" ] || fail "the simulator gave no pseudo-terminal: $(head -c 300 "$folder/simulator.log")"
    if [ "$side" = linux ]; then
        station_file "$simulator_pty" >"$folder/station.ini"
        (cd "$folder" && QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none exec "$native/rf4ce-station" \
            --status-file status.jsonl station.ini) >"$folder/station.log" 2>&1 &
    else
        map_com_port 6 "$simulator_pty"
        station_file COM6 >"$folder/station.ini"
        (cd "$folder" && exec timeout 600 wine "$install_dir/rf4ce-station.exe" --status-file status.jsonl \
            station.ini) >"$folder/station.log" 2>&1 &
    fi
    station_pid=$!
    background_pids+=("$station_pid")
    status_seen=0
    wait_status "the sign-in" '"step":"sign_in"'
    window=""
    for _ in $(seq 300); do
        window="$(xdotool search --onlyvisible --name "^$station_title\$" 2>/dev/null | head -n1 || true)"
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || fail "the $side station's window did not appear: $(tail -c 300 "$folder/station.log")"
    sleep 2
    xdotool windowfocus --sync "$window"
    xdotool type --delay 50 "Ada Lovelace"
    xdotool key Return
    wait_status "the operator signed in" '"step":"signed_in"' '"operator":"Ada Lovelace"'
    xdotool type --delay 50 "SN-0001"
    xdotool key Return
    wait_status "the pairing step" '"fixture":1,' '"step":"pairing"' '"unit":"SN-0001"'
    xdotool key Return
    wait_status "the wait for the unit's first key" '"fixture":1,' '"step":"pairing_wait"'
    simulator_says "press power 50"
    wait_status "key input asked for" '"asked_key":1,' '"fixture":1,' '"step":"keys"'
    simulator_says "press input 50"
    wait_status "key arrow up asked for" '"asked_key":2,' '"fixture":1,' '"step":"keys"'
    simulator_says 'press "arrow up" 50'
    wait_status "the verdict" '"fixture":1,' '"step":"verdict"'
    verdict_line="$(tr -d '\r' <"$folder/status.jsonl" | sed -n "${status_seen}p")"
    [[ "$verdict_line" == *'"verdict":"PASS"'* && "$verdict_line" == *'"record":"stored"'* ]] ||
        fail "the $side station's verdict is not a PASS with its record stored: $verdict_line"
    # The verdict stays; the scan field takes the next unit a second later.
    wait_status "the scan field ready again" '"fixture":1,' '"scan_ready":true' '"step":"verdict"'
    sleep 1
    import -window "$window" "$folder/window.png"
    kill "$station_pid" 2>/dev/null || true
    wait "$station_pid" 2>/dev/null || true
    exec {simulator_input}>&-
    stop_simulator
    wineserver --kill 2>/dev/null || true
done
echo "   both checked SN-0001 through the guide: PASS, the record stored"
linux_record="$(ls "$stations"/linux/units/*/report-*.jsonl)"
windows_record="$(ls "$stations"/windows/units/*/report-*.jsonl)"
diff <(normalized "$linux_record") <(normalized "$windows_record") >"$stations/record.diff" ||
    {
        head -n 20 "$stations/record.diff" >&2
        fail "the Windows station's record differs from the Linux one's (beyond times, IDs and paths)"
    }
echo "   the record: $(wc -l <"$linux_record") lines, the same but for times, IDs and paths"
# The remote with its three keys marked passed: the picture at the left of the fixture's column below the
# verdict's green bar (whose last row is found down the column's left margin, since the fonts move it by a
# few pixels), its margin trimmed, the Linux one scaled to the Windows one's size (the column's height
# differs with the fonts). The root mean square difference is about 0.03 for the same picture, 0.14 for the
# remote mirrored and 0.24 for it upside down.
for side in linux windows; do
    bar_end="$(convert "$stations/$side/window.png" -crop 1x500+36+100 +repage txt:- |
        awk -F'[(),: ]+' 'NR > 1 && $3 + 60 < $4 { last = $2 } END { print last + 101 }')"
    ((bar_end > 101)) || fail "the $side station's picture shows no verdict bar (in $stations)"
    convert "$stations/$side/window.png" -crop "232x614+34+$bar_end" +repage -fuzz 8% -trim +repage \
        "$stations/$side/remote.png"
done
width="$(identify -format %w "$stations/windows/remote.png")"
height="$(identify -format %h "$stations/windows/remote.png")"
convert "$stations/linux/remote.png" -resize "${width}x$height!" "$stations/linux/remote.png"
difference="$(compare -metric RMSE "$stations/linux/remote.png" "$stations/windows/remote.png" null: 2>&1 |
    sed -n 's/.*(\([0-9.e-]*\)).*/\1/p' || true)"
[ -n "$difference" ] || fail "the stations' pictures could not be compared"
awk -v d="$difference" 'BEGIN { exit !(d < 0.08) }' ||
    fail "the Windows station's remote differs from the Linux one's (RMSE $difference; pictures in $stations)"
echo "   the remote at the verdict drawn as on Linux (RMSE $difference of 1; pictures in $stations)"

echo "Qt for Windows built in $(cat "$qt_prefix/build-duration.txt" 2>/dev/null || echo '?')"
((failed == 0)) || fail "$failed of the core suites failed under Wine (above)"
echo "windows check passed"
