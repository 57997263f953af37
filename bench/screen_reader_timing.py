#!/usr/bin/python3
"""The program with a screen reader listening, against the same keys with none.

    bench/screen_reader_timing.py [--keys N] [--rounds N] [BUILD_DIR]

Each round runs the program twice under its own Xvfb and session bus: once
with the accessibility bus, its registry and IsEnabled (as the e2e test
test_screen_reader.py sets them up) and pyatspi listening, once with the
session bus alone. In each, N "w" keys are typed into the message line one at
a time through XTEST, at random moments against the editor's 25 ms poll.
Printed, as medians over all keys of all rounds:

- events per typed key: the text-changed and caret-moved events the reader
  got for it;
- key to text-changed: from the XTEST press to the reader's insertion event,
  beside key to glyph (the first pixel of its glyph on the screen) in the same
  run, and key to glyph with no reader;
- CPU per typed key (each is one refresh pass with a change): the program's
  on-CPU time over its threads (schedstat) with the reader and without, and
  the accessibility thread's own.
"""
import argparse
import json
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
sys.path.insert(0, str(SOURCE_DIR / "bench"))
from harness import Session, wait_for  # noqa: E402
from program_timing import X, window_origin  # noqa: E402
from test_screen_reader import MENU, PrivateSession, Reader  # noqa: E402

INSTRUCTIONS_LAST = "can fit 100 characters per line. Type your message now:"


def thread_ns(pid):
    """On-CPU nanoseconds of every thread, by thread name."""
    found = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            found[name] = found.get(name, 0) + int((task / "schedstat").read_text().split()[0])
        except (OSError, ValueError):
            continue
    return found


def glyph_shown(xlib, origin, column):
    # The glyph "w" sets its cell's pixel column 0 on pixel row 8; row 8 of the grid.
    left, top = origin
    return xlib.pixel(left + 8 * column, top + 16 * 7 + 8) != 0


def type_keys(session, xlib, keys, reader=None, row8=0):
    """Types keys "w"; per key: (key to glyph, key to insertion, events) and the CPU used."""
    origin = window_origin(session)
    figures = []
    before_cpu = thread_ns(session.process.pid)
    for column in range(keys):
        time.sleep(random.uniform(0, 0.035))
        first_event = len(reader.events) if reader else 0
        start = time.perf_counter()
        xlib.key("w")
        shown = inserted = None
        while shown is None or (reader and inserted is None):
            if reader:
                reader.pump()
                for kind, offset, _, _, at in reader.events[first_event:]:
                    if inserted is None and kind.endswith(":insert") and offset == row8 + column:
                        inserted = at - start
            if shown is None and glyph_shown(xlib, origin, column):
                shown = time.perf_counter() - start
            if time.perf_counter() - start > 10:
                raise AssertionError(f"key {column} was not shown or not heard")
        events = None
        if reader:
            reader.wait(lambda: any(e[0] == "object:text-caret-moved" and e[1] == row8 + column + 1
                                    for e in reader.events[first_event:]), "the caret after the key")
            events = sum(1 for e in reader.events[first_event:]
                         if e[0].startswith("object:text-changed") or e[0] == "object:text-caret-moved")
        figures.append((shown, inserted, events))
    after_cpu = thread_ns(session.process.pid)
    cpu = {name: (after_cpu.get(name, 0) - ns) / keys for name, ns in before_cpu.items()}
    return figures, cpu


class TimedReader(Reader):
    """A reader that notes when each event reached it."""

    def __init__(self, env):
        super().__init__(env)
        for kind in self.kinds:
            self.pyatspi.Registry.deregisterEventListener(self.listener, kind)
        self.listener = lambda event: self.events.append(
            (event.type, event.detail1, event.detail2, event.any_data, time.perf_counter()))
        for kind in self.kinds:
            self.pyatspi.Registry.registerEventListener(self.listener, kind)


def one_run(program, keys, with_reader):
    session = Session(program)
    bus = PrivateSession(session.env, with_reader)
    session.env = bus.env
    reader = TimedReader(bus.env) if with_reader else None
    xlib = None
    try:
        session.start()
        xlib = X(session.env["DISPLAY"])
        row8 = 0
        if reader:
            application = reader.application("Velmarrow")
            terminal = reader.wait(lambda: application.getChildAtIndex(0).getChildAtIndex(0), "the terminal")
            text = terminal.queryText()

            def rows():
                return text.getText(0, -1).split("\n")
            reader.wait(lambda: rows()[6] == MENU[-1], "the menu")
        session.focus()
        xlib.key("1")
        if reader:
            reader.wait(lambda: rows()[5] == INSTRUCTIONS_LAST, "the instructions")
            row8 = len("\n".join(rows()[:7])) + 1
        else:
            left, top = window_origin(session)
            # The "c" that starts row 6.
            wait_for(lambda: any(xlib.pixel(left + x, top + 16 * 5 + y) != 0 for x in range(8) for y in range(16)),
                     "the instructions")
        # The editor is waiting once the caret is there (or, without a reader, shortly after).
        if reader:
            reader.wait(lambda: text.caretOffset == row8, "the caret on row 8")
        else:
            time.sleep(0.1)
        return type_keys(session, xlib, keys, reader, row8)
    finally:
        if xlib:
            xlib.close()
        if reader:
            reader.stop()
        session.stop()
        bus.stop()


def median(values):
    return statistics.median(values) if values else float("nan")


def run_in_child(program, keys, with_reader):
    """One run in a process of its own: pyatspi keeps its first bus for the process's life."""
    command = [sys.executable, __file__, "--one-run", "reader" if with_reader else "alone",
               "--keys", str(keys), str(program.parent)]
    result = subprocess.run(command, capture_output=True, text=True, check=True)
    return json.loads(result.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keys", type=int, default=60)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--one-run", choices=["reader", "alone"])
    parser.add_argument("build_dir", nargs="?", default=str(SOURCE_DIR / "build"))
    args = parser.parse_args()
    program = Path(args.build_dir).resolve() / "velmarrow"
    if args.one_run:
        figures, cpu = one_run(program, args.keys, args.one_run == "reader")
        print(json.dumps({"figures": figures, "cpu": cpu}))
        return
    heard, shown_heard, shown_alone, events = [], [], [], []
    cpu_reader, cpu_alone, cpu_thread = [], [], []
    for _ in range(args.rounds):
        run = run_in_child(program, args.keys, True)
        shown_heard += [f[0] for f in run["figures"]]
        heard += [f[1] for f in run["figures"]]
        events += [f[2] for f in run["figures"]]
        cpu_reader.append(sum(run["cpu"].values()))
        cpu_thread.append(run["cpu"].get("accessibility", 0))
        run = run_in_child(program, args.keys, False)
        shown_alone += [f[0] for f in run["figures"]]
        cpu_alone.append(sum(run["cpu"].values()))
    print(f"{args.rounds} rounds of {args.keys} keys")
    print(f"events per typed key: median {median(events)}, most {max(events)}, fewest {min(events)}")
    print(f"key to text-changed: {median(heard) * 1000:.2f} ms (key to glyph in the same run "
          f"{median(shown_heard) * 1000:.2f} ms; with no reader {median(shown_alone) * 1000:.2f} ms)")
    print(f"CPU per typed key: {median(cpu_reader) / 1000:.1f} us with the reader "
          f"(accessibility thread {median(cpu_thread) / 1000:.1f} us), "
          f"{median(cpu_alone) / 1000:.1f} us without")


if __name__ == "__main__":
    main()
