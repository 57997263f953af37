#!/usr/bin/python3
"""Times velmarrow.exe under Wine: its size, its start-up against a minimal
Win32 program that opens one window, and its idle CPU at the menu.

    python3 bench/windows_program.py [BUILD_DIR [PROGRAM]]

BUILD_DIR (default build-win) holds minimal_win32_window.exe and the Wine
prefix that tools/test-windows.sh made; PROGRAM defaults to its
velmarrow.exe (give build-win-release/velmarrow.exe to time the release
build). Each start runs with no wineserver left from the one before, in its
own Xvfb, as the end-to-end tests start it.
"""
import os
import statistics
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
BUILD_DIR = Path(sys.argv[1] if len(sys.argv) > 1 else SOURCE_DIR / "build-win").resolve()
PROGRAM = Path(sys.argv[2] if len(sys.argv) > 2 else BUILD_DIR / "velmarrow.exe").resolve()
os.environ.setdefault("WINEPREFIX", str(BUILD_DIR / "wineprefix"))
os.environ.setdefault("WINEDEBUG", "-all")
os.environ.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
os.environ["VELMARROW_LAUNCHER"] = "wine"
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
from harness import Session, welcome_screen  # noqa: E402

STARTS = 7
IDLE_S = 10.0


class TimedSession(Session):
    """A session that finds any program's window: Wine names its class after the .exe."""

    def _find_window(self):
        result = self.x(["xdotool", "search", "--onlyvisible", "--classname", Path(self.program).stem],
                        check=False)
        ids = result.stdout.split()
        return ids[0] if ids else None


def start_seconds(program):
    """Seconds from launch until the window is mapped and visible."""
    with TimedSession(program) as session:
        began = time.monotonic()
        session.start()
        return time.monotonic() - began


def cpu_ns(pid):
    """CPU time of every thread of the process; the ticks of /proc/PID/stat are too coarse."""
    return sum(int((task / "schedstat").read_text().split()[0]) for task in Path(f"/proc/{pid}/task").iterdir())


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
        before = {name: cpu_ns(pid) for name, pid in pids.items() if pid}
        time.sleep(IDLE_S)
        after = {name: cpu_ns(pid) for name, pid in pids.items() if pid}
        return {name: 100.0 * (after[name] - before[name]) / 1e9 / IDLE_S for name in before}


def main():
    if not (Path(os.environ["WINEPREFIX"]) / "system.reg").exists():
        sys.exit(f"no Wine prefix in {os.environ['WINEPREFIX']}: run tools/test-windows.sh first")
    program = PROGRAM
    baseline = BUILD_DIR / "minimal_win32_window.exe"
    print(f"size of {program}: {program.stat().st_size} bytes")
    for name, exe in (("velmarrow.exe", program), ("minimal_win32_window.exe", baseline)):
        times = [start_seconds(exe) for _ in range(STARTS)]
        print(f"start-up of {name}: median {statistics.median(times) * 1000:.0f} ms, "
              f"min {min(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms over {STARTS} starts")
    for name, percent in idle_cpu_percent(program).items():
        print(f"idle CPU at the menu over {IDLE_S:.0f} s, {name}: {percent:.2f} % of one core")


if __name__ == "__main__":
    main()
