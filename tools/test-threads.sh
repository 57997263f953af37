#!/bin/sh
# The window thread and the program's thread under ThreadSanitizer. Builds
# everything with -fsanitize=thread in build-tsan (or $VELMARROW_TSAN_BUILD)
# and runs:
#   - every unit test (fake backend: the window thread, keys typed through
#     it into whole make and read flows, the 50-cycle session);
#   - make and read cycles in-process on the fake backend and on the real SDL
#     backend with SDL's dummy video driver;
#   - when Xvfb is there, the window and end-to-end tests: the SDL window and
#     the real program driven with real keys, key storms included.
# Every process writes its reports to one folder and stops at the first
# (halt_on_error); the run fails when any report was written.
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VELMARROW_TSAN_BUILD:-$source_dir/build-tsan}
jobs=$(nproc 2>/dev/null || echo 2)
started=$(date +%s)

# Every option given, whatever an earlier cache in the folder says.
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARROW_TESTS=ON \
    -DVELMARROW_SDL=ON -DVELMARROW_BENCHMARKS=OFF -DVELMARROW_SANITIZE=OFF -DVELMARROW_FUZZ=OFF \
    -DVELMARROW_TSAN=ON
cmake --build "$build_dir" -j "$jobs"

reports=$(mktemp -d "${TMPDIR:-/tmp}/velmarrow-tsan-XXXXXX")
trap 'rm -rf "$reports"' EXIT
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$reports/report${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
export TSAN_OPTIONS

status=0
echo "== Unit tests under ThreadSanitizer"
ctest --no-tests=error --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 900 -L unit || status=1

echo "== Make and read in-process, fake backend"
"$build_dir/tools/velmarrow_soak" --cycles 5 || status=1
if [ -x "$build_dir/tools/velmarrow_soak_sdl" ]; then
    echo "== Make and read in-process, SDL backend on the dummy video driver"
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$build_dir/tools/velmarrow_soak_sdl" --cycles 5 || status=1
fi

if command -v Xvfb >/dev/null 2>&1 && [ -x "$build_dir/velmarrow" ]; then
    echo "== The SDL window and the real program under Xvfb"
    ctest --no-tests=error --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 900 -L 'window|e2e' || status=1
else
    echo "== Xvfb or the SDL build missing: window and end-to-end tests left out"
fi

found=$(find "$reports" -type f | wc -l)
if [ "$found" -ne 0 ]; then
    echo "== ThreadSanitizer wrote $found report(s):"
    for report in "$reports"/*; do
        cat "$report"
    done
    status=1
fi
echo "== ThreadSanitizer run: $(($(date +%s) - started)) s, $found report(s)"
exit "$status"
