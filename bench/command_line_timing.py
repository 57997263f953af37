#!/usr/bin/env python3
"""Whole-process time of the command line against steghide, or against another
build, in interleaved pairs: each pair runs both commands, the order swapped
every pair (ABBA), and a row gives the median of each side and the median of
the pair ratios (the other side's time over ours, so above 1 is faster).

Against steghide (a Debian package, `apt install steghide`), for messages of
1, 100 and 600 characters in a 256 x 600 24-bit picture:

- read: `velmarrow read` of our picture against `steghide extract` of theirs;
- hide (flat cover): `velmarrow hide` against `steghide embed` into a
  picture of one colour;
- hide (busy cover): the same against `steghide embed` into a picture of
  noise, as a photograph would give, where steghide works harder.

With --before PROGRAM, another build of velmarrow (for example the one before
a change) instead: its process start (`--version`), `hide` and `read`, each
beside the same command of this one.

The pictures are written in a tmpfs folder (/dev/shm) when there is one, so
that the disk's flush, which only our durable save pays, is left out; give
--folder to choose another. Each command's standard input is a file holding
the password and its output goes to files, so the timing holds the process
and nothing of a pipe.

    bench/command_line_timing.py [PROGRAM] [--pairs N] [--lengths 1,100,600]
                                 [--folder DIR] [--before PROGRAM]
"""
import argparse
import os
import random
import shlex
import shutil
import statistics
import struct
import sys
import tempfile
import time
from pathlib import Path

PASSWORD = "secret words"
WIDTH, HEIGHT = 256, 600


def message_of(length):
    """Printable characters a picture holds; no comma, bar or quotes, which
    steghide and the shell would take otherwise."""
    chooser = random.Random(12)
    allowed = [chr(c) for c in range(33, 127) if chr(c) not in ",|\"'"]
    return "".join(chooser.choice(allowed) for _ in range(length))


def write_cover(path, busy):
    """A 256 x 600 24-bit bitmap: one grey (flat) or noise (busy)."""
    if busy:
        noise = random.Random(7)
        pixels = bytes(noise.getrandbits(8) for _ in range(WIDTH * HEIGHT * 3))
    else:
        pixels = bytes([0x80]) * (WIDTH * HEIGHT * 3)
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2834, 2834, 0, 0)
    path.write_bytes(header + info + pixels)


class Runner:
    """Starts a command in the work folder with the password file as its
    standard input, and times it from the spawn to its end."""

    def __init__(self, work):
        self.work = work
        self.password_file = work / "password.txt"
        self.password_file.write_text(PASSWORD + "\n")
        self.out = work / "stdout.txt"
        self.err = work / "stderr.txt"

    def run(self, command):
        stdin = os.open(self.password_file, os.O_RDONLY)
        actions = [(os.POSIX_SPAWN_DUP2, stdin, 0),
                   (os.POSIX_SPAWN_OPEN, 1, str(self.out), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
                   (os.POSIX_SPAWN_OPEN, 2, str(self.err), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
        cwd = os.getcwd()
        os.chdir(self.work)
        try:
            start = time.perf_counter()
            pid = os.posix_spawn(command[0], command, os.environ, file_actions=actions)
            _, status = os.waitpid(pid, 0)
            elapsed = time.perf_counter() - start
        finally:
            os.chdir(cwd)
            os.close(stdin)
        if status != 0:
            sys.exit(f"{shlex.join(command)} failed ({status}): {self.err.read_text(errors='replace')}")
        return elapsed

    def output(self):
        return self.out.read_text(errors="replace")


def interleaved(runner, pairs, ours, theirs, check=None):
    """Times of both commands over the pairs, ABBA order; check(side) runs
    after each command, untimed."""
    times = {"ours": [], "theirs": []}
    for pair in range(pairs):
        order = [("ours", ours), ("theirs", theirs)]
        if pair % 2:
            order.reverse()
        for side, command in order:
            times[side].append(runner.run(command))
            if check:
                check(side)
    return times


def report(name, times, theirs_name):
    ours, theirs = times["ours"], times["theirs"]
    ratio = statistics.median(t / o for o, t in zip(ours, theirs))
    print(f"{name:28} ours {statistics.median(ours) * 1000:7.3f} ms  {theirs_name} "
          f"{statistics.median(theirs) * 1000:7.3f} ms  ratio {ratio:5.2f}x", flush=True)
    return ratio


def against_steghide(program, steghide, runner, pairs, lengths):
    work = runner.work
    write_cover(work / "flat.bmp", busy=False)
    write_cover(work / "busy.bmp", busy=True)
    print(f"{pairs} interleaved pairs (ABBA), medians; ratio: median of steghide / velmarrow per pair")
    for length in lengths:
        message = message_of(length)
        (work / "message.txt").write_text(message)
        hide = [program, "hide", "--message", message, "--password-stdin", "ours.bmp"]
        read = [program, "read", "--password-stdin", "ours.bmp"]

        def embed(cover):
            return [steghide, "embed", "-q", "-f", "-cf", cover, "-ef", "message.txt", "-sf", "theirs.bmp",
                    "-p", PASSWORD]
        extract = [steghide, "extract", "-q", "-f", "-sf", "theirs.bmp", "-xf", "extracted.txt", "-p", PASSWORD]

        def read_back(side):
            if side == "ours" and runner.output() != message + "\n":
                sys.exit("velmarrow read gave another message")
            if side == "theirs" and (work / "extracted.txt").read_text() != message:
                sys.exit("steghide extract gave another message")

        runner.run(hide)
        runner.run(embed("flat.bmp"))
        report(f"read, {length} characters", interleaved(runner, pairs, read, extract, read_back), "extract")
        report(f"hide flat, {length} characters", interleaved(runner, pairs, hide, embed("flat.bmp")), "embed")
        report(f"hide busy, {length} characters", interleaved(runner, pairs, hide, embed("busy.bmp")), "embed")


def against_build(program, before, runner, pairs, lengths):
    print(f"{pairs} interleaved pairs (ABBA), medians; ratio: median of before / now per pair")
    print(f"now: {program}\nbefore: {before}")
    start = interleaved(runner, pairs, [program, "--version"], [before, "--version"])
    report("start (--version)", start, "before")
    for length in lengths:
        message = message_of(length)

        def commands(build, picture):
            return ([build, "hide", "--message", message, "--password-stdin", picture],
                    [build, "read", "--password-stdin", picture])

        (hide, read), (hide_before, read_before) = commands(program, "now.bmp"), commands(before, "before.bmp")

        def read_back(side):
            if runner.output() != message + "\n":
                sys.exit(f"{side}: read gave another message")

        report(f"hide, {length} characters", interleaved(runner, pairs, hide, hide_before), "before")
        report(f"read, {length} characters", interleaved(runner, pairs, read, read_before, read_back), "before")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", nargs="?", default=str(Path(__file__).resolve().parents[1] / "build" / "velmarrow"))
    parser.add_argument("--pairs", type=int, default=41)
    parser.add_argument("--lengths", default="1,100,600", help="message lengths, comma-separated")
    parser.add_argument("--folder", help="where the pictures are written (default: a tmpfs folder)")
    parser.add_argument("--before", help="another build of velmarrow, timed beside PROGRAM")
    arguments = parser.parse_args()
    program = str(Path(arguments.program).resolve())
    lengths = [int(n) for n in arguments.lengths.split(",")]
    parent = arguments.folder or ("/dev/shm" if Path("/dev/shm").is_dir() else None)
    with tempfile.TemporaryDirectory(prefix="velmarrow-cli-bench-", dir=parent) as folder:
        runner = Runner(Path(folder))
        print(f"in {folder}; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        print("repeat: " + shlex.join([sys.argv[0]] + sys.argv[1:]))
        if arguments.before:
            against_build(program, str(Path(arguments.before).resolve()), runner, arguments.pairs, lengths)
        else:
            steghide = shutil.which("steghide")
            if not steghide:
                sys.exit("steghide is not installed (apt install steghide): nothing to compare with")
            against_steghide(program, steghide, runner, arguments.pairs, lengths)
        print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
