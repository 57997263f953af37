#!/bin/sh
# Sets up a fresh Debian or Ubuntu machine, builds Velmarrow and starts it in
# the current directory, where it keeps its files.
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
"$source_dir/tools/install-deps.sh"
cmake -S "$source_dir" -B "$source_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELMARROW_TESTS=OFF -DVELMARROW_BENCHMARKS=OFF
cmake --build "$source_dir/build" --target velmarrow
exec "$source_dir/build/velmarrow"
