#!/bin/sh
# Builds velmarrow.exe for 64-bit Windows on Debian or Ubuntu with MinGW-w64:
# one statically linked file that needs only the system's DLLs, written to
# build-win-release/velmarrow.exe (or $VELMARROW_WINDOWS_BUILD). Installs the
# cross compiler when it is missing.
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VELMARROW_WINDOWS_BUILD:-$source_dir/build-win-release}

missing=""
for package in cmake ninja-build g++-mingw-w64-x86-64-posix; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
fi

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVELMARROW_TESTS=OFF -DVELMARROW_BENCHMARKS=OFF
cmake --build "$build_dir" --target velmarrow
x86_64-w64-mingw32-strip "$build_dir/velmarrow.exe"
echo "$build_dir/velmarrow.exe"
