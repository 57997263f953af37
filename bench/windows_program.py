#!/usr/bin/python3
"""Times velmarrow.exe under Wine: its size, its start-up against a minimal
Win32 program that opens one window, and its idle CPU at the menu.

    python3 bench/windows_program.py [BUILD_DIR]     (default build-win)

BUILD_DIR holds velmarrow.exe, minimal_win32_window.exe and the Wine prefix
that tools/test-windows.sh made. Each start runs with no wineserver left from
the one before, in its own Xvfb, as the end-to-end tests start it.
"""
import os
import statistics
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
BUILD_DIR = Path(sys.argv[1] if len(sys.argv) > 1 else SOURCE_DIR / "build-win").resolve()
os.environ.setdefault("WINEPREFIX", str(BUILD_DIR / "wineprefix"))
os.environ.setdefault("WINEDEBUG", "-all")
os.environ.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
os.environ["VELMARROW_LAUNCHER"] = "wine"
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
from harness import Session, welcome_screen  # noqa: E402

STARTS = 7
IDLE_S = 10.0
TICKS_PER_S = os.sysconf("SC_CLK_TCK")


def start_seconds(program):
    """Seconds from launch until the window is mapped and visible."""
    with Session(program) as session:
        began = time.monotonic()
        session.start()
        return time.monotonic() - began


def cpu_ticks(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def wineserver_pid(session):
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if (entry / "comm").read_text().strip().startswith("wineserver") and \
                        os.environ["WINEPREFIX"].encode() in (entry / "environ").read_bytes():
                    return int(entry.name)
            except OSError:
                continue
    return None


def idle_cpu_percent(program):
    """Per cent of one core used at the menu, by the program and by wineserver."""
    with Session(program) as session:
        session.start()
        session.focus()
        session.wait_for_screen(welcome_screen(), "the welcome screen")
        time.sleep(1.0)
        pids = {"velmarrow.exe": session.process.pid, "wineserver": wineserver_pid(session)}
        before = {name: cpu_ticks(pid) for name, pid in pids.items() if pid}
        time.sleep(IDLE_S)
        after = {name: cpu_ticks(pid) for name, pid in pids.items() if pid}
        return {name: 100.0 * (after[name] - before[name]) / TICKS_PER_S / IDLE_S for name in before}


def main():
    program = BUILD_DIR / "velmarrow.exe"
    baseline = BUILD_DIR / "minimal_win32_window.exe"
    print(f"size of velmarrow.exe: {program.stat().st_size} bytes")
    for name, exe in (("velmarrow.exe", program), ("minimal_win32_window.exe", baseline)):
        times = [start_seconds(exe) for _ in range(STARTS)]
        print(f"start-up of {name}: median {statistics.median(times) * 1000:.0f} ms, "
              f"min {min(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms over {STARTS} starts")
    for name, percent in idle_cpu_percent(program).items():
        print(f"idle CPU at the menu over {IDLE_S:.0f} s, {name}: {percent:.2f} % of one core")


if __name__ == "__main__":
    main()
