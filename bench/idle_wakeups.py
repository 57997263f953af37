#!/usr/bin/python3
"""Idle CPU and wake-ups of the program at the menu and in the line editor,
each measured over the same seconds as a bare loop that only sleeps as long
as the program's own poll there (20 ms at the menu, 25 ms in the editor).

    bench/idle_wakeups.py [--seconds N] [--rounds N] [BUILD_DIR [PROGRAM...]]

PROGRAM defaults to BUILD_DIR/velmarrow; several programs (an older build,
say) are measured one after another in each round, every one beside its own
bare loop. CPU comes from /proc/PID/stat (utime + stime, in clock ticks) and
from the scheduler's on-CPU time of every thread (/proc/PID/task/*/schedstat,
in nanoseconds); wake-ups are the threads' context switches, voluntary and
not, per second: of the program's thread and of the others (the window
thread). The program's thread is the one named "program" where the window
system keeps the main thread (SDL), else the first thread (an older build,
Windows).

With VELMARROW_LAUNCHER=wine (and the Wine prefix of tools/test-windows.sh
in WINEPREFIX) the programs are .exe files run under Wine; the bare loop is
BUILD_DIR/sleep_loop.exe under Wine too, measured after the program rather
than beside it, so that wineserver's CPU (counted with each) is its own:
    VELMARROW_LAUNCHER=wine WINEPREFIX=build-win/wineprefix WINEDEBUG=-all \
        bench/idle_wakeups.py build-win
"""
import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
from harness import LAUNCHER, UNDER_WINE, Session, XServer, welcome_screen  # noqa: E402
from test_program import instruction_screen  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")


def threads(pid):
    return [task for task in Path(f"/proc/{pid}/task").iterdir()]


def thread_name(task):
    try:
        return (task / "comm").read_text().strip()
    except OSError:
        return ""


def snapshot(pid):
    """CPU ticks, on-CPU nanoseconds and context switches of every thread, by thread name."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    oncpu_ns = 0
    switches = {}
    tasks = threads(pid)
    named = [task for task in tasks if thread_name(task) == "program"]
    program = named[0].name if named else str(pid)
    for task in tasks:
        try:
            oncpu_ns += int((task / "schedstat").read_text().split()[0])
            status = dict(line.split(":\t", 1) for line in (task / "status").read_text().splitlines()
                          if ":\t" in line)
            name = "program's thread" if task.name == program else "other threads"
            switches[name] = switches.get(name, 0) + int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
        except (OSError, KeyError, ValueError):
            continue
    return {"ticks": ticks, "ns": oncpu_ns, "switches": switches, "time": time.monotonic()}


def difference(before, after):
    wall = after["time"] - before["time"]
    per_thread = {name: (after["switches"][name] - count) / wall
                  for name, count in before["switches"].items() if name in after["switches"]}
    return {
        "stat %": 100.0 * (after["ticks"] - before["ticks"]) / HZ / wall,
        "cpu %": 100.0 * (after["ns"] - before["ns"]) / 1e9 / wall,
        "wake-ups/s": sum(per_thread.values()),
        "threads": per_thread,
    }


def measure(pids, seconds):
    """The figures of each pid over the same seconds."""
    before = {pid: snapshot(pid) for pid in pids}
    time.sleep(seconds)
    after = {pid: snapshot(pid) for pid in pids}
    return [difference(before[pid], after[pid]) for pid in pids]


def wineserver_pid():
    prefix = os.environ.get("WINEPREFIX", "").encode()
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if (entry / "comm").read_text().strip().startswith("wineserver") and \
                        prefix in (entry / "environ").read_bytes():
                    return int(entry.name)
            except OSError:
                continue
    return None


def bare_loop(build_dir, sleep_ms, env):
    command = [*LAUNCHER, str(build_dir / ("sleep_loop.exe" if UNDER_WINE else "sleep_loop")), str(sleep_ms)]
    return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def add(total, figures):
    """figures added to total, with the wineserver's CPU (under Wine) in the CPU figures."""
    program = dict(figures[0])
    if len(figures) > 1:
        program["cpu %"] += figures[1]["cpu %"]
        program["stat %"] += figures[1]["stat %"]
        program["wineserver cpu %"] = figures[1]["cpu %"]
    for key, value in program.items():
        if key != "threads":
            total.setdefault(key, []).append(value)
    for name, rate in program["threads"].items():
        total.setdefault(f"wake-ups/s, {name}", []).append(rate)


def with_server(pid):
    """The pid, and under Wine the wineserver's too."""
    server = wineserver_pid() if UNDER_WINE else None
    return [pid] + ([server] if server else [])


def measure_loop_alone(build_dir, sleep_ms, seconds, results):
    """Under Wine: a bare loop with a wineserver of its own, the program gone."""
    server = XServer("1024x768x24").start()
    loop = bare_loop(build_dir, sleep_ms, server.env)
    try:
        time.sleep(1.5)
        add(results.setdefault(f"bare loop sleeping {sleep_ms} ms", {}), measure(with_server(loop.pid), seconds))
    finally:
        loop.kill()
        loop.wait()
        subprocess.run(["wineserver", "-k"], env=server.env, check=False, capture_output=True)
        server.stop()


def measure_place(session, build_dir, sleep_ms, seconds, results, name):
    """The program where it waits now, beside a bare loop of sleep_ms (under
    Wine the loop is measured later, alone)."""
    time.sleep(1.0)  # let what the last key started settle
    if UNDER_WINE:
        add(results.setdefault(name, {}), measure(with_server(session.process.pid), seconds))
        return
    loop = bare_loop(build_dir, sleep_ms, session.env)
    try:
        time.sleep(0.5)
        ours, theirs = ([figure] for figure in measure([session.process.pid, loop.pid], seconds))
        add(results.setdefault(name, {}), ours)
        add(results.setdefault(f"bare loop sleeping {sleep_ms} ms", {}), theirs)
    finally:
        loop.kill()
        loop.wait()


def run_program(program, build_dir, seconds, results, label):
    with Session(program) as session:
        session.start()
        session.focus()
        session.wait_for_screen(welcome_screen(), "the welcome screen")
        measure_place(session, build_dir, 20, seconds, results, f"{label} at the menu")
        session.key("1")
        session.wait_for_screen(instruction_screen(), "the instructions")
        measure_place(session, build_dir, 25, seconds, results, f"{label} in the line editor")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("build_dir", nargs="?", default=str(SOURCE_DIR / "build"))
    parser.add_argument("programs", nargs="*")
    args = parser.parse_args()
    build_dir = Path(args.build_dir).resolve()
    programs = [Path(p).resolve() for p in args.programs] or \
        [build_dir / ("velmarrow.exe" if UNDER_WINE else "velmarrow")]
    results = {}
    for _ in range(args.rounds):
        for index, program in enumerate(programs):
            label = program.name if len(programs) == 1 else f"[{index + 1}] {program}"
            run_program(program, build_dir, args.seconds, results, label)
            if UNDER_WINE:
                for sleep_ms in (20, 25):
                    measure_loop_alone(build_dir, sleep_ms, args.seconds, results)
    print(f"over {args.seconds:.0f} s per figure, {args.rounds} round(s), medians:")
    for name, figures in results.items():
        print(f"{name}:")
        for key, values in figures.items():
            print(f"    {key}: {statistics.median(values):.3f}")
    for place, sleep_ms in (("at the menu", 20), ("in the line editor", 25)):
        bare = results.get(f"bare loop sleeping {sleep_ms} ms")
        for name, figures in results.items():
            if name.endswith(place) and bare:
                ratio = statistics.median(figures["cpu %"]) / statistics.median(bare["cpu %"])
                print(f"{name}: {ratio:.2f}x the bare loop's CPU (scheduler time), "
                      f"{statistics.median(figures['wake-ups/s']):.1f} wake-ups/s")


if __name__ == "__main__":
    main()
