#!/usr/bin/python3
"""Start-up to the first frame and peak memory of the program against a
minimal SDL program that opens one 800 x 600 window and draws one frame
(minimal_sdl_window.cpp), started in turn, each in its own Xvfb.

    bench/startup_memory.py [--pairs N] [BUILD_DIR [PROGRAM...]]

PROGRAM defaults to BUILD_DIR/velmarrow; with several (an older build, say)
each round starts the minimal program and then every PROGRAM, so that all are
measured under the same conditions. Start-up runs from the process start to
a known white pixel of the first real frame on the screen (polled every
millisecond or so, through Xlib); peak memory is VmHWM half a second later.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "window"))
from xsession import XServer, wait_for  # noqa: E402
from program_timing import X, peak_memory_kb  # noqa: E402


def start_once(command, x, y):
    """Seconds from the process start to a white pixel at (x, y) of its window, and VmHWM."""
    server = XServer("1024x768x24").start()
    work = tempfile.mkdtemp(prefix="velmarrow_startup_")
    process = None
    pixels = None
    try:
        pixels = X(server.env["DISPLAY"])
        env = dict(server.env, SDL_AUDIODRIVER="dummy")
        start = time.perf_counter()
        process = subprocess.Popen([str(command)], cwd=work, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        # Without a window manager the window is centred on the 1024 x 768 screen.
        wait_for(lambda: pixels.pixel(112 + x, 84 + y) == 0xFFFFFF, "the first frame", interval_s=0.0005)
        elapsed = time.perf_counter() - start
        time.sleep(0.5)
        return elapsed, peak_memory_kb(process.pid)
    finally:
        if process is not None:
            process.kill()
            process.wait()
        if pixels is not None:
            pixels.close()
        server.stop()
        subprocess.run(["rm", "-rf", work], check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("build_dir", nargs="?", default=str(SOURCE_DIR / "build"))
    parser.add_argument("programs", nargs="*")
    args = parser.parse_args()
    build_dir = Path(args.build_dir).resolve()
    programs = [Path(p).resolve() for p in args.programs] or [build_dir / "velmarrow"]
    # Where each draws white first: the welcome line's underline, the minimal program's bar.
    runs = [("minimal SDL window", build_dir / "minimal_sdl_window", 300, 5)]
    runs += [(str(p), p, 230, 13) for p in programs]
    times = {name: [] for name, *_ in runs}
    memory = {name: [] for name, *_ in runs}
    for _ in range(args.pairs):
        for name, command, x, y in runs:
            elapsed, peak = start_once(command, x, y)
            times[name].append(elapsed * 1000.0)
            memory[name].append(peak)
    base_ms = statistics.median(times[runs[0][0]])
    base_kb = statistics.median(memory[runs[0][0]])
    print(f"{args.pairs} interleaved rounds, medians (min-max):")
    for name, *_ in runs:
        ms, kb = statistics.median(times[name]), statistics.median(memory[name])
        ratios = sorted(t / b for t, b in zip(times[name], times[runs[0][0]]))
        print(f"{name}: start-up {ms:.1f} ms ({min(times[name]):.1f}-{max(times[name]):.1f}), "
              f"{ms / base_ms:.2f}x; per round {ratios[len(ratios) // 4]:.2f}x-{ratios[3 * len(ratios) // 4]:.2f}x "
              f"(quartiles); VmHWM {kb:.0f} kB, {kb / base_kb:.2f}x")


if __name__ == "__main__":
    main()
