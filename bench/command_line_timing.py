#!/usr/bin/env python3
"""Whole-process time of `velmarrow hide` and `velmarrow read` against
`steghide embed` and `steghide extract` with the same 600-character message
in a 256 x 600 24-bit cover, run in interleaved pairs; prints the medians and
the median of the per-pair ratios. Skips steghide when it is not installed.

With --before PROGRAM, another build of velmarrow (for example the one before
a change) runs in the same pairs instead of steghide: its process start
(`--version`), `hide` and `read`, each beside the same command of PROGRAM,
in turn, the order swapped every pair.

    bench/command_line_timing.py [PROGRAM] [--pairs N] [--before PROGRAM]
"""
import argparse
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PASSWORD = "secret words"


def message600():
    random.seed(12)
    allowed = [chr(c) for c in range(33, 127) if chr(c) not in ",|\"'"]
    return "".join(random.choice(allowed) for _ in range(600))


def write_cover(path):
    """A 256 x 600 24-bit bitmap of noise, as a photograph would give."""
    random.seed(7)
    width, height = 256, 600
    pixels = bytes(random.getrandbits(8) for _ in range(width * height * 3))
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2834, 2834, 0, 0)
    path.write_bytes(header + info + pixels)


def timed(command, work, stdin=None):
    start = time.perf_counter()
    result = subprocess.run(command, cwd=work, input=stdin, capture_output=True)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed: {result.stderr.decode(errors='replace')}")
    return elapsed, result.stdout


def compare_builds(program, before, pairs):
    """Process start, hide and read of two builds, pair by pair."""
    message = message600()
    stdin = (PASSWORD + "\n").encode()
    with tempfile.TemporaryDirectory(prefix="velmarrow-cli-bench-") as folder:
        work = Path(folder)

        def commands(build, picture):
            return {"start": ([build, "--version"], None),
                    "hide": ([build, "hide", "--message", message, "--password-stdin", picture], stdin),
                    "read": ([build, "read", "--password-stdin", picture], stdin)}

        ours, theirs = commands(program, "now.bmp"), commands(before, "before.bmp")
        times = {(build, name): [] for build in ("now", "before") for name in ours}
        for pair in range(pairs):
            for name in ours:
                runs = [("now", ours[name]), ("before", theirs[name])]
                if pair % 2:
                    runs.reverse()
                for build, (command, given) in runs:
                    elapsed, out = timed(command, work, given)
                    if name == "read" and out.decode() != message + "\n":
                        sys.exit(f"{build}: read gave another message")
                    times[(build, name)].append(elapsed)

        print(f"{pairs} interleaved pairs, 600-character message, 256 x 600 picture")
        print(f"now: {program}")
        print(f"before: {before}")
        for name in ours:
            now, earlier = times[("now", name)], times[("before", name)]
            ratio = statistics.median(b / n for n, b in zip(now, earlier))
            print(f"{name:5}  now {statistics.median(now) * 1000:7.2f} ms   before "
                  f"{statistics.median(earlier) * 1000:7.2f} ms   before / now, median of pair ratios: "
                  f"{ratio:.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", default=str(Path(__file__).resolve().parents[1] / "build" / "velmarrow"))
    parser.add_argument("--pairs", type=int, default=41)
    parser.add_argument("--before", help="another build of velmarrow, timed beside PROGRAM")
    arguments = parser.parse_args()
    if arguments.before:
        compare_builds(arguments.program, arguments.before, arguments.pairs)
        return
    steghide = shutil.which("steghide")
    message = message600()
    with tempfile.TemporaryDirectory(prefix="velmarrow-cli-bench-") as folder:
        work = Path(folder)
        write_cover(work / "cover.bmp")
        (work / "message.txt").write_text(message)
        hide = [arguments.program, "hide", "--message", message, "--password-stdin", "ours.bmp"]
        read = [arguments.program, "read", "--password-stdin", "ours.bmp"]
        embed = [steghide or "steghide", "embed", "-q", "-f", "-cf", "cover.bmp", "-ef", "message.txt",
                 "-sf", "theirs.bmp", "-p", PASSWORD]
        extract = [steghide or "steghide", "extract", "-q", "-f", "-sf", "theirs.bmp", "-xf", "out.txt",
                   "-p", PASSWORD]
        stdin = (PASSWORD + "\n").encode()
        times = {"hide": [], "read": [], "embed": [], "extract": []}
        ratios = {"hide": [], "read": []}
        for _ in range(arguments.pairs):
            ours, _ = timed(hide, work, stdin)
            times["hide"].append(ours)
            if steghide:
                theirs, _ = timed(embed, work)
                times["embed"].append(theirs)
                ratios["hide"].append(theirs / ours)
            ours, out = timed(read, work, stdin)
            if out.decode() != message + "\n":
                sys.exit("velmarrow read gave another message")
            times["read"].append(ours)
            if steghide:
                theirs, _ = timed(extract, work)
                times["extract"].append(theirs)
                ratios["read"].append(theirs / ours)
                if (work / "out.txt").read_text() != message:
                    sys.exit("steghide extract gave another message")

        def ms(values):
            return statistics.median(values) * 1000

        print(f"{arguments.pairs} interleaved pairs, 600-character message, 256 x 600 24-bit picture")
        print(f"velmarrow hide, whole process, median: {ms(times['hide']):.2f} ms")
        print(f"velmarrow read, whole process, median: {ms(times['read']):.2f} ms")
        if not steghide:
            print("steghide is not installed: no comparison")
            return
        print(f"steghide embed, whole process, median: {ms(times['embed']):.2f} ms")
        print(f"steghide extract, whole process, median: {ms(times['extract']):.2f} ms")
        print(f"hide faster than embed, median of pair ratios: {statistics.median(ratios['hide']):.1f}x")
        print(f"read faster than extract, median of pair ratios: {statistics.median(ratios['read']):.1f}x")


if __name__ == "__main__":
    main()
