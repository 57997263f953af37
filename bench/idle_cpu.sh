#!/bin/bash
# Starts a program in a window under its own Xvfb, waits for its window, lets
# it settle, then prints its start-up times (to the mapped window, and to the
# first picture that is not all black), its CPU use over a quiet period, its
# peak memory and its thread count.
#   bench/idle_cpu.sh [--seconds N] [--screen WxHxD] [--cwd DIR] -- COMMAND [ARGS...]
# The program's stdin stays open and silent for the whole run.
set -eu
seconds=10
screen=1280x1024x24
cwd=$PWD
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --screen) screen=$2; shift 2 ;;
    --cwd) cwd=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: idle_cpu.sh [--seconds N] [--screen WxHxD] [--cwd DIR] -- COMMAND [ARGS...]" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
    set +e # a process that has already gone must not stop the clean-up
    [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    exec 3>&- 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 4 -screen 0 "$screen" -nolisten tcp -noreset 4>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

mkfifo "$work/stdin"
exec 3<>"$work/stdin"
now_ns() { date +%s%N; }
start_ns=$(now_ns)
command=$1
shift
case $command in */*) command=$(cd "$(dirname "$command")" && pwd)/$(basename "$command") ;; esac
(cd "$cwd" && exec "$command" "$@") <"$work/stdin" >"$work/stdout" 2>"$work/stderr" &
program_pid=$!

mapped_ns=""
for _ in $(seq 4000); do
    if xdotool search --onlyvisible --pid "$program_pid" >/dev/null 2>&1; then
        mapped_ns=$(now_ns)
        break
    fi
    kill -0 "$program_pid" 2>/dev/null || { echo "the program ended early:" >&2; cat "$work/stderr" >&2; exit 1; }
    sleep 0.002
done
[ -n "$mapped_ns" ] || { echo "no window appeared" >&2; exit 1; }
window=$(xdotool search --onlyvisible --pid "$program_pid" | head -1)
# Polls screenshots in one Python process; prints the time of the first one
# that is not all black.
drawn_ns=$(/usr/bin/python3 - "$window" <<'PYTHON'
import struct, subprocess, sys, time
for _ in range(2000):
    data = subprocess.run(["xwd", "-silent", "-id", sys.argv[1]], capture_output=True).stdout
    if len(data) > 100:
        fields = struct.unpack(">25I", data[:100])
        pixels = data[fields[0] + fields[19] * 12:]
        if pixels.strip(b"\0"):
            print(time.time_ns())
            break
PYTHON
)
sleep 2 # let start-up work finish before the quiet period

ticks() { awk '{print $14 + $15}' "/proc/$program_pid/stat"; }
oncpu_ns() { cat /proc/"$program_pid"/task/*/schedstat | awk '{sum += $1} END {print sum}'; }
hz=$(getconf CLK_TCK)
ticks0=$(ticks); oncpu0=$(oncpu_ns); wall0=$(now_ns)
sleep "$seconds"
ticks1=$(ticks); oncpu1=$(oncpu_ns); wall1=$(now_ns)

awk -v s="$start_ns" -v m="$mapped_ns" 'BEGIN {printf "start-up to mapped window: %.1f ms\n", (m - s) / 1e6}'
[ -n "$drawn_ns" ] && awk -v s="$start_ns" -v d="$drawn_ns" \
    'BEGIN {printf "start-up to first picture (screenshot polling, +-5 ms): %.1f ms\n", (d - s) / 1e6}'
awk -v t0="$ticks0" -v t1="$ticks1" -v hz="$hz" -v w0="$wall0" -v w1="$wall1" -v c0="$oncpu0" -v c1="$oncpu1" 'BEGIN {
    wall = (w1 - w0) / 1e9
    printf "idle CPU over %.1f s: %.3f %% of a core (utime+stime %d ticks; scheduler on-CPU time %.1f ms)\n",
        wall, 100 * (c1 - c0) / 1e9 / wall, t1 - t0, (c1 - c0) / 1e6
}'
grep -E '^(VmHWM|VmRSS|Threads):' "/proc/$program_pid/status" | tr -s '\t ' ' '
