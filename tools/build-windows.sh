#!/bin/sh
# Builds velmarrow.exe for 64-bit Windows on Debian or Ubuntu with MinGW-w64:
# one statically linked file that needs only the system's DLLs, written to
# build-win-release/velmarrow.exe (or $VELMARROW_WINDOWS_BUILD), and beside it
# velmarrow.com, the same program for the console (the command line), the
# installer velmarrow-VERSION-win64-setup.exe and the portable
# velmarrow-VERSION-win64.zip. Installs the cross compiler and NSIS when they
# are missing.
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VELMARROW_WINDOWS_BUILD:-$source_dir/build-win-release}

"$source_dir/tools/install-deps.sh" --windows

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVELMARROW_TESTS=OFF -DVELMARROW_BENCHMARKS=OFF
# The packages strip their own copies of the programs.
cmake --build "$build_dir" --target velmarrow velmarrow_console windows_packages
x86_64-w64-mingw32-strip "$build_dir/velmarrow.exe" "$build_dir/velmarrow.com"
echo "$build_dir/velmarrow.exe"
echo "$build_dir/velmarrow.com"
ls "$build_dir"/velmarrow-*-win64-setup.exe "$build_dir"/velmarrow-*-win64.zip
