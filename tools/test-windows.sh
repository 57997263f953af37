#!/bin/sh
# Cross-builds Velmarrow for 64-bit Windows and tests it here under Wine: the
# unit tests, the Windows backend in a real window, the command line through
# the console twin velmarrow.com, then velmarrow.exe itself driven with real
# key events in Xvfb (the same end-to-end tests as the Linux build), then the
# installer and the portable .zip. Installs what is missing; the build and a
# fresh Wine prefix go into
# build-win (or $VELMARROW_WINDOWS_BUILD).
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VELMARROW_WINDOWS_BUILD:-$source_dir/build-win}
jobs=$(nproc 2>/dev/null || echo 2)

"$source_dir/tools/install-deps.sh" --windows-test

toolchain="$source_dir/cmake/mingw-w64-x86_64.cmake"
mkdir -p "$build_dir"

# One Wine prefix per build tree, without the Mono and Gecko installers.
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps a folder for each prefix's server (its socket and lock) in
# TMPDIR, which would stay in /tmp after every run: a folder of the run's own
# takes those and whatever else the tests make there.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmarrow-windows-XXXXXX")
export TMPDIR="$run_tmp"
xvfb_pid=""
cleanup() {
    wineserver -k 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
    fi
    wineserver -w 2>/dev/null || true
    rm -rf "$run_tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== Wine prefix in $WINEPREFIX"
    wineboot -i
    wineserver -w
fi

# Debian ships Google Test as source only: build it with the same compiler.
gtest_dir="$build_dir/googletest-install"
if [ ! -f "$gtest_dir/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "== Google Test for MinGW"
    cmake -S /usr/src/googletest -B "$build_dir/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$gtest_dir"
    cmake --build "$build_dir/googletest" -j "$jobs"
    cmake --install "$build_dir/googletest" >/dev/null
fi

echo "== Cross-build (MinGW-w64)"
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGTest_DIR="$gtest_dir/lib/cmake/GTest" -DVELMARROW_TESTS=ON \
    -DVELMARROW_SDL=OFF -DVELMARROW_BENCHMARKS=ON -DVELMARROW_SANITIZE=OFF -DVELMARROW_TSAN=OFF -DVELMARROW_FUZZ=OFF
# Only what runs here: the program, its start-up baseline and the tests.
cmake --build "$build_dir" -j "$jobs" --target velmarrow velmarrow_console minimal_win32_window unit_tests \
    batch_front_end win32_window_tests windows_packages
# Finding the unit tests ran them under Wine without a display.
wineserver -k 2>/dev/null || true

echo "== Unit tests under Wine"
ctest --no-tests=error --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 -L unit

echo "== The Windows backend in a real window (Wine, Xvfb)"
display_file="$build_dir/xvfb-display"
rm -f "$display_file"
# Large enough for the client area at twice the surface's size.
Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
tries=0
until [ -s "$display_file" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.05
done
DISPLAY=":$(cat "$display_file")" ctest --no-tests=error --test-dir "$build_dir" --output-on-failure --timeout 600 -L win32_window
wineserver -k 2>/dev/null || true

echo "== The Windows backend at 192 DPI (Wine's LogPixels)"
set_dpi() {
    DISPLAY=":$(cat "$display_file")" wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
        /d "$1" /f >/dev/null
    # Each Wine process reads the setting when it starts.
    wineserver -w
}
set_dpi 192
dpi_status=0
DISPLAY=":$(cat "$display_file")" VELMARROW_EXPECT_DPI=192 \
    wine "$build_dir/tests/win32/win32_window_tests.exe" --gtest_filter=Win32Window.ClientAreaIsTheWholeStepOfTheDpi ||
    dpi_status=$?
# velmarrow.exe itself, with the manifest it ships with, in its own X server.
(cd "$source_dir/tests/e2e" && VELMARROW_PROGRAM="$build_dir/velmarrow.exe" VELMARROW_LAUNCHER=wine \
    VELMARROW_EXPECT_DPI=192 /usr/bin/python3 -m unittest -v \
    test_scaled.Scaled.test_windows_program_at_192_dpi_doubles_the_window_and_keys_make) || dpi_status=$?
set_dpi 96
[ "$dpi_status" -eq 0 ] || exit "$dpi_status"
kill "$xvfb_pid"
xvfb_pid=""

echo "== velmarrow.com, the console twin, on the command line (Wine, no display)"
(cd "$source_dir/tests/cli" && env -u DISPLAY VELMARROW_PROGRAM="$build_dir/velmarrow.com" VELMARROW_LAUNCHER=wine \
    /usr/bin/python3 -m unittest -v test_cli)
wineserver -k 2>/dev/null || true

echo "== velmarrow.exe end to end (Wine, Xvfb, real key events)"
cd "$source_dir/tests/e2e"
VELMARROW_PROGRAM="$build_dir/velmarrow.exe" VELMARROW_LAUNCHER=wine /usr/bin/python3 -m unittest -v test_program

echo "== The installer and the portable .zip (a fresh Wine prefix, Xvfb)"
ctest --test-dir "$build_dir" --output-on-failure --timeout 600 --no-tests=error -L windows_packages
