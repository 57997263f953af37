#!/usr/bin/python3
"""Start-up to the first frame and peak memory of the program against a
minimal SDL program that opens one 800 x 600 window and draws one frame
(minimal_sdl_window.cpp), each start in an Xvfb of its own, in interleaved
pairs: the order is swapped every pair (ABBA), and each row gives the medians
and the median of the pair ratios (ours over the minimal program's, so 1.10
is 10 % more).

    bench/startup_memory.py [--pairs N] [--pictures none,1,100,600] [BUILD_DIR [PROGRAM...]]

PROGRAM defaults to BUILD_DIR/velmarrow, which is what a user starts (on
Linux the command line, which becomes the window program); give
BUILD_DIR/libexec/velmarrow/velmarrow to time the window program alone, or an
older build beside this one. The program reads WhiteSample.bmp before its
first frame, so each PROGRAM is timed in a folder without one ("none") and
with one hiding a message of each length given. Start-up runs from the
process start to a known white pixel of the first real frame on the screen
(polled every half millisecond, through Xlib); peak memory is VmHWM half a
second later.
"""
import argparse
import os
import shlex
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


def start_once(command, x, y, work):
    """Seconds from the process start to a white pixel at (x, y) of its window, and VmHWM."""
    server = XServer("1024x768x24").start()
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


def message_of(length):
    return "".join(chr(33 + (i * 7) % 90) for i in range(length)).replace(",", ".").replace('"', "'")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pairs", type=int, default=41)
    parser.add_argument("--pictures", default="none,600",
                        help="WhiteSample.bmp in the folder: none, or the lengths of its message")
    parser.add_argument("build_dir", nargs="?", default=str(SOURCE_DIR / "build"))
    parser.add_argument("programs", nargs="*")
    args = parser.parse_args()
    build_dir = Path(args.build_dir).resolve()
    programs = [Path(p).resolve() for p in args.programs] or [build_dir / "velmarrow"]
    minimal = build_dir / "minimal_sdl_window"
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print("repeat: " + shlex.join([sys.argv[0]] + sys.argv[1:]))
    print(f"{args.pairs} interleaved pairs (ABBA) per row, medians; ratio: median of ours / minimal per pair")
    with tempfile.TemporaryDirectory(prefix="velmarrow_startup_") as folder:
        for picture in args.pictures.split(","):
            work = Path(folder) / picture
            work.mkdir()
            if picture != "none":
                subprocess.run([str(build_dir / "velmarrow"), "hide", "--message", message_of(int(picture)),
                                "--password-stdin"], cwd=work, input=b"pw\n", check=True)
            for program in programs:
                # Where each draws white first: the welcome line's underline, the minimal program's bar.
                runs = [("minimal", minimal, 300, 5), ("ours", program, 230, 13)]
                times = {"minimal": [], "ours": []}
                memory = {"minimal": [], "ours": []}
                for pair in range(args.pairs):
                    for name, command, x, y in (runs if pair % 2 == 0 else runs[::-1]):
                        elapsed, peak = start_once(command, x, y, work)
                        times[name].append(elapsed * 1000.0)
                        memory[name].append(peak)

                def row(values, unit):
                    ratio = statistics.median(o / m for o, m in zip(values["ours"], values["minimal"]))
                    return (f"ours {statistics.median(values['ours']):8.1f} {unit}  minimal "
                            f"{statistics.median(values['minimal']):8.1f} {unit}  ratio {ratio:.3f}")
                label = "no picture" if picture == "none" else f"picture of {picture} characters"
                print(f"{program}, {label}:", flush=True)
                print(f"  start-up to the first frame  {row(times, 'ms')}", flush=True)
                print(f"  peak memory (VmHWM)          {row(memory, 'kB')}", flush=True)
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
