#!/bin/sh
# Long session: make-and-read cycles in-process (1,000 unless given), each a
# typed make, a read appending its line, a make from ToHide.txt and a second
# read, on the fake backend and on the SDL backend with SDL's dummy video
# driver; then a few cycles under valgrind's memcheck. Prints the time and
# the peak and resident memory after cycle 1 and after the last; fails when a
# line is lost, the peak grows by more than 1 MiB, or memcheck finds a leak or
# an invalid access. The test suite runs a 50-cycle version
# (LongSession.FiftyCyclesKeepEveryLineAndHoldTheirMemory) and soak.valgrind.
#
#   tools/soak.sh [CYCLES]      build folder: $VELMARROW_SOAK_BUILD or build-rel
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VELMARROW_SOAK_BUILD:-$source_dir/build-rel}
cycles=${1:-1000}
memcheck_cycles=${VELMARROW_MEMCHECK_CYCLES:-5}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$jobs"

echo "== $cycles cycles, fake backend"
"$build_dir/tools/velmarrow_soak" --cycles "$cycles" --max-growth-kb 1024

if [ -x "$build_dir/tools/velmarrow_soak_sdl" ]; then
    echo "== $cycles cycles, SDL backend on the dummy video driver"
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        "$build_dir/tools/velmarrow_soak_sdl" --cycles "$cycles" --max-growth-kb 1024
fi

if command -v valgrind >/dev/null 2>&1; then
    echo "== $memcheck_cycles cycles under valgrind memcheck"
    valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect \
        "$build_dir/tools/velmarrow_soak" --cycles "$memcheck_cycles"
else
    echo "== valgrind not installed: memcheck left out"
fi
