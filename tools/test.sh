#!/bin/sh
# Sets up a fresh Debian or Ubuntu machine, builds Velmarrow and runs the whole
# test suite: unit tests, window and end-to-end tests (each starts its own X
# server), then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of every fuzz target, the tests
# that run both threads under ThreadSanitizer, and the Windows build with its
# tests under Wine, and the web build in headless Chromium.
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$source_dir/tools/install-deps.sh" --test

# build DIRECTORY TARGET CMAKE-OPTIONS...
# Every option a pass relies on is given each time: a build folder may hold a
# cache from elsewhere (tools/run.sh configures build/ with the tests off),
# and a test pass that quietly built no tests would find none and pass.
build() {
    directory=$1
    target=$2
    shift 2
    cmake -S "$source_dir" -B "$directory" -G Ninja -DVELMARROW_TESTS=ON \
        -DVELMARROW_SANITIZE=OFF -DVELMARROW_TSAN=OFF -DVELMARROW_FUZZ=OFF "$@"
    cmake --build "$directory" -j "$jobs" --target "$target"
}

# ctest with what every pass wants; finding no tests is a failure.
run_tests() {
    ctest --no-tests=error --output-on-failure "$@"
}

echo "== Build and test (gcc)"
build "$source_dir/build" all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARROW_SDL=ON -DVELMARROW_BENCHMARKS=ON \
    -DVELMARROW_HARDEN=ON
run_tests --test-dir "$source_dir/build" -j "$jobs" --timeout 600

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build "$source_dir/build-asan" all -DCMAKE_BUILD_TYPE=Debug -DVELMARROW_SDL=ON -DVELMARROW_BENCHMARKS=OFF \
    -DVELMARROW_SANITIZE=ON
run_tests --test-dir "$source_dir/build-asan" -j "$jobs" --timeout 900 -L unit

echo "== Fuzz targets, short runs (clang)"
build "$source_dir/build-fuzz" fuzz_targets -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DVELMARROW_SDL=OFF -DVELMARROW_BENCHMARKS=OFF -DVELMARROW_FUZZ=ON
run_tests --test-dir "$source_dir/build-fuzz" -j "$jobs" --timeout 900 -R _short_run

echo "== Both threads under ThreadSanitizer"
"$source_dir/tools/test-threads.sh"

echo "== Windows build under Wine"
"$source_dir/tools/test-windows.sh"

echo "== Web build in headless Chromium"
"$source_dir/tools/test-web.sh"
