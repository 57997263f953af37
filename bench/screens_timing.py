#!/usr/bin/python3
"""Idle CPU and key-to-glyph latency of the program on each kind of screen, in one run.

    bench/screens_timing.py [BUILD_DIR] [--before PROGRAM] [--seconds N] [--rounds N]

Screens: X11 (Xvfb, 1024 x 768); X11 with the window doubled (Xvfb at
3840 x 2160, Xft.dpi 192); Wayland (weston on its X11 backend in Xvfb) at
output scale 1 and 2. --before adds another build of the program on X11 (for
example the one before a change), measured in the same run; with --rounds
every screen is measured once a round, in turn, and the medians of the rounds
close the table. Idle CPU is the
program's (and weston's) CPU time over a quiet period at the menu and in the
line editor; key to glyph is an XTEST key press to the first pixel of its
glyph on the X screen, median of 40, through weston's composition where it
runs.
"""
import statistics
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
sys.path.insert(0, str(SOURCE_DIR / "bench"))
from harness import Session, welcome_screen  # noqa: E402
from program_timing import X, key_to_glyph_ms, process_cpu_s, window_origin  # noqa: E402
from test_program import instruction_screen  # noqa: E402
from weston import WestonSession  # noqa: E402


def arguments():
    args = sys.argv[1:]
    options = {"build": SOURCE_DIR / "build", "before": None, "seconds": 10.0, "rounds": 1}
    while args:
        name = args.pop(0)
        if name == "--before":
            options["before"] = Path(args.pop(0)).resolve()
        elif name == "--seconds":
            options["seconds"] = float(args.pop(0))
        elif name == "--rounds":
            options["rounds"] = int(args.pop(0))
        else:
            options["build"] = Path(name).resolve()
    return options


def idle_cpu(pids, seconds):
    before = [process_cpu_s(pid) for pid in pids]
    time.sleep(seconds)
    return [(process_cpu_s(pid) - b) / seconds * 100.0 for pid, b in zip(pids, before)]


def measure(session, origin, scale, seconds):
    """Figures of a started session whose picture's top left is at origin on the X screen."""
    session.focus()
    session.wait_for_screen(welcome_screen(), "the welcome screen")
    xlib = X(session.env["DISPLAY"])
    pids = [session.process.pid] + ([session.weston.pid] if getattr(session, "weston", None) else [])
    figures = {"idle at the menu": idle_cpu(pids, seconds)}
    session.key("1")
    session.wait_for_screen(instruction_screen(), "the instructions")
    figures["idle in the line editor"] = idle_cpu(pids, seconds)
    figures["key to glyph"] = key_to_glyph_ms(xlib, origin, scale)
    return figures


def x11(program, seconds, screen="1024x768x24", resources=None, scale=1):
    session = Session(program, screen=screen)
    try:
        if resources:
            session.x(["xrdb", "-merge"], input_bytes=resources.encode())
        session.scale = scale
        session.start()
        return measure(session, window_origin(session), scale, seconds)
    finally:
        session.stop()


def wayland(program, seconds, output_scale=1):
    session = WestonSession(program, scale=output_scale)
    try:
        session.scale = output_scale
        session.start()
        x1, y1, _, _ = session.surface_box()
        return measure(session, (x1 * output_scale, y1 * output_scale), output_scale, seconds)
    finally:
        session.stop()


def main():
    options = arguments()
    program = options["build"] / "velmarrow"
    seconds = options["seconds"]
    runs = []
    if options["before"]:
        runs.append(("X11, before", lambda: x11(options["before"], seconds)))
    runs += [
        ("X11", lambda: x11(program, seconds)),
        ("X11, 2x window (Xft.dpi 192, 3840x2160)",
         lambda: x11(program, seconds, "3840x2160x24", "Xft.dpi:\t192\n", 2)),
        ("Wayland (weston, output scale 1)", lambda: wayland(program, seconds)),
        ("Wayland (weston, output scale 2)", lambda: wayland(program, seconds, 2)),
    ]
    print(f"{'screen':42} {'idle menu %':>12} {'idle editor %':>14} {'key to glyph ms':>16}  weston idle % (menu, editor)")
    rows = {}
    for _ in range(options["rounds"]):
        for name, run in runs:
            f = run()
            row = [f["idle at the menu"][0], f["idle in the line editor"][0], f["key to glyph"]]
            if len(f["idle at the menu"]) > 1:
                row += [f["idle at the menu"][1], f["idle in the line editor"][1]]
            rows.setdefault(name, []).append(row)
            print_row(name, row)
    if options["rounds"] > 1:
        print(f"medians of {options['rounds']} rounds:")
        for name, measured in rows.items():
            print_row(name, [statistics.median(column) for column in zip(*measured)])


def print_row(name, row):
    weston = f"{row[3]:.2f}, {row[4]:.2f}" if len(row) > 3 else ""
    print(f"{name:42} {row[0]:12.2f} {row[1]:14.2f} {row[2]:16.2f}  {weston}", flush=True)


if __name__ == "__main__":
    main()
