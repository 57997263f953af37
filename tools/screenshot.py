#!/usr/bin/python3
"""Saves a PNG of a program's 800 x 600 window, taken in an X server of its own.

    tools/screenshot.py [--screen 1280x1024x24] [--cwd DIR] [--keys "1 Return"]
                        [--settle-ms 500] OUTPUT.png -- COMMAND [ARGS...]

Starts Xvfb on a free display, runs the command there (stdin kept open and
silent), waits until its window is mapped, optionally types xdotool key names,
waits until the picture has not changed for --settle-ms, saves the window's
exact pixels and stops everything it started.
"""
import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "window"))

from xsession import Child, XServer, wait_for  # noqa: E402


def find_window(server, child):
    if not child.alive():
        raise SystemExit(f"the program ended ({child.process.returncode}): " + "\n".join(child.stderr_lines))
    own = server.windows_of(child.pid)
    if own:
        return own[0]
    # A wrapper script's window belongs to another process: take the one of the right size.
    sized = [w for w, _, _, width, height in server.mapped_windows() if (width, height) == (800, 600)]
    return sized[0] if sized else None


def settled_picture(server, window, settle_s, timeout_s):
    deadline = time.monotonic() + timeout_s
    last = server.screenshot(window)
    unchanged_since = time.monotonic()
    while time.monotonic() - unchanged_since < settle_s:
        if time.monotonic() > deadline:
            raise SystemExit("the picture did not settle")
        time.sleep(0.05)
        picture = server.screenshot(window)
        if picture.tobytes() != last.tobytes():
            last = picture
            unchanged_since = time.monotonic()
    return last


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    parser.add_argument("--screen", default="1280x1024x24")
    parser.add_argument("--cwd", default=None)
    parser.add_argument("--keys", default="", help="xdotool key names to type once the window is up")
    parser.add_argument("--settle-ms", type=int, default=500)
    parser.add_argument("--timeout-s", type=float, default=30.0)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")

    with XServer(args.screen) as server:
        child = Child(server.env, command, cwd=args.cwd)
        try:
            window = wait_for(lambda: find_window(server, child), "the window", args.timeout_s)
            if args.keys:
                server.run(["xdotool", "key", "--delay", "30", *args.keys.split()])
            picture = settled_picture(server, window, args.settle_ms / 1000, args.timeout_s)
            picture.save(args.output)
            print(f"{args.output}: {picture.size[0]} x {picture.size[1]}")
        finally:
            child.stop()


if __name__ == "__main__":
    main()
