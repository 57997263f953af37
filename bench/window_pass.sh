#!/bin/sh
# Times the window thread's pass on the real SDL backend in a window under its
# own Xvfb: no changed rows, one text row, all rows, all rows in full screen.
#   bench/window_pass.sh BUILD_DIR [SCREEN] [benchmark options...]
# SCREEN defaults to 1280x1024x24 (full screen at factor 1; 1600x1200x24 gives 2).
# With VELMARROW_SCALE=2 and a screen of 3840x2160x24 the window passes are
# those of a window enlarged twice.
set -eu
build_dir=${1:?usage: window_pass.sh BUILD_DIR [SCREEN] [benchmark options]}
shift
screen=${1:-1280x1024x24}
[ $# -gt 0 ] && shift
bench="$build_dir/tests/window/window_pass_bench"
[ -x "$bench" ] || { echo "no $bench: build with Google Benchmark installed" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    set +e # a process that has already gone must not stop the clean-up
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(cat "$work/display")" SDL_AUDIODRIVER=dummy "$bench" "$@"
