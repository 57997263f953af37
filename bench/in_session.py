#!/usr/bin/python3
"""Runs a command in a private desktop session bus, so that the timing scripts
measure the program as a desktop starts it.

    bench/in_session.py [--accessibility off|disabled|enabled] COMMAND...

- off: a session bus (dbus-run-session) and nothing on it;
- disabled (the default): the accessibility bus launcher on it, with
  IsEnabled false, as a desktop without a screen reader has it (the program
  asks once and connects to nothing);
- enabled: IsEnabled true and the registry running, as with a screen reader
  on (nothing listens to the program's events, though).

Settings go to memory and the session's own folders (as in
tests/e2e/test_screen_reader.py), so nothing of the user's desktop is read
or changed. The command's exit status is this script's.

    bench/in_session.py bench/startup_memory.py build /tmp/before/velmarrow build/velmarrow
    bench/in_session.py bench/idle_wakeups.py build /tmp/before/velmarrow build/velmarrow
"""
import argparse
import os
import subprocess
import sys
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
from test_screen_reader import PrivateSession  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--accessibility", choices=["off", "disabled", "enabled"], default="disabled")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.command:
        parser.error("no command")
    session = PrivateSession(dict(os.environ), args.accessibility != "off",
                             enabled=args.accessibility == "enabled")
    try:
        return subprocess.run(args.command, env=session.env).returncode
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
