#!/usr/bin/env python3
"""Whole-process time of `velmarrow hide` to a PNG against the same command to
a bitmap, and of `velmarrow read` of the PNG against the bitmap, for the 1-,
50- and 600-character messages of tests/data/hidden_messages.txt, run in
interleaved pairs; prints the medians and the median of the per-pair ratios.

    bench/png_timing.py [PROGRAM] [--pairs N]
"""
import argparse
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def timed(command, work, stdin):
    start = time.perf_counter()
    subprocess.run(command, cwd=work, input=stdin, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", default=str(SOURCE / "build" / "velmarrow"))
    parser.add_argument("--pairs", type=int, default=60)
    options = parser.parse_args()
    lines = (SOURCE / "tests" / "data" / "hidden_messages.txt").read_text().splitlines()
    password = (lines[0] + "\n").encode()
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        for message in lines[1:4]:
            hide = [options.program, "hide", "--message", message, "--password-stdin"]
            read = [options.program, "read", "--password-stdin"]
            results = {"hide": ([], [], []), "read": ([], [], [])}
            for pair in range(options.pairs):
                # Alternate which of the two goes first.
                order = ("bmp", "png") if pair % 2 == 0 else ("png", "bmp")
                for kind, command in (("hide", hide), ("read", read)):
                    times = {}
                    for suffix in order:
                        times[suffix] = timed(command + ["picture." + suffix], work, password)
                    bmp, png, ratios = results[kind]
                    bmp.append(times["bmp"])
                    png.append(times["png"])
                    ratios.append(times["png"] / times["bmp"])
            for kind, (bmp, png, ratios) in results.items():
                print(f"{len(message):>3} characters, {kind}: bitmap {statistics.median(bmp) * 1e3:.2f} ms, "
                      f"PNG {statistics.median(png) * 1e3:.2f} ms, ratio of medians "
                      f"{statistics.median(png) / statistics.median(bmp):.3f}, median ratio "
                      f"{statistics.median(ratios):.3f}")


if __name__ == "__main__":
    main()
