#!/usr/bin/env python3
"""The command line under attack, counted: hide killed or signalled at random
moments and at its worst ones, concurrent hides, endless password input,
standard output that cannot be written, signals at the password prompt and,
as root, saves over another user's picture. Prints how many cases of each
kind ran and how they ended; nothing here is a pass or a fail.

    cli_campaign.py PROGRAM [INTERPOSE [INTERPOSABLE]]

PROGRAM is the built velmarrow; INTERPOSE the LD_PRELOAD library of the
command-line tests (build/tests/cli/libcli_interpose.so), for the cases that
stall fsync or signal as the temporary file is locked, which run INTERPOSABLE
(PROGRAM unless given): where velmarrow is linked static-pie, with no dynamic
loader to preload the library, its twin build/tests/cli/velmarrow_interposable.
POSIX only; takes a few minutes.
"""
import fcntl
import os
import random
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

PROGRAM = sys.argv[1]
SHIM = sys.argv[2] if len(sys.argv) > 2 else ""
INTERPOSABLE = sys.argv[3] if len(sys.argv) > 3 else PROGRAM
random.seed(21)
work = Path(tempfile.mkdtemp(prefix="i21-campaign-"))
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}

def run(args, stdin=b"pw\n", **kw):
    return subprocess.run([PROGRAM, *args], input=stdin, cwd=work, env=env, capture_output=True, timeout=60, **kw)

run(["hide", "--message", "old message", "--password-stdin"])
old = (work / "WhiteSample.bmp").read_bytes()
run(["hide", "--message", "new message", "--password-stdin", "new.bmp"])
new = (work / "new.bmp").read_bytes()
os.remove(work / "new.bmp")
def temps():
    return [p for p in os.listdir(work) if ".velmarrow-tmp-" in p]

def signal_campaign(sig, count, max_delay_s):
    torn = left = died = 0
    for _ in range(count):
        (work / "WhiteSample.bmp").write_bytes(old)
        p = subprocess.Popen([PROGRAM, "hide", "--message", "new message", "--password-stdin"], cwd=work, env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(b"pw\n"); p.stdin.close()
        time.sleep(random.uniform(0, max_delay_s))
        try:
            p.send_signal(sig)
        except ProcessLookupError:
            pass
        rc = p.wait()
        died += rc == -sig
        data = (work / "WhiteSample.bmp").read_bytes()
        torn += data not in (old, new)
        t = temps()
        left += len(t)
        for name in t:
            os.remove(work / name)
    return torn, left, died

def timed_hide():
    (work / "WhiteSample.bmp").write_bytes(old)
    s = time.monotonic(); run(["hide", "--message", "new message", "--password-stdin"]); return time.monotonic() - s
d = sorted(timed_hide() for _ in range(10))[5]
print(f"median hide {d*1000:.1f} ms")
for sig, n in ((signal.SIGKILL, 300), (signal.SIGTERM, 100), (signal.SIGINT, 100), (signal.SIGHUP, 100)):
    torn, left, died = signal_campaign(sig, n, d * 1.2)
    print(f"{signal.Signals(sig).name}: {n} runs, {died} ended by the signal, {torn} pictures torn, {left} temporaries left")

# SIGKILL leftovers are taken by the next hide
(work / "WhiteSample.bmp").write_bytes(old)
killed_left = 0
for _ in range(50):
    p = subprocess.Popen([PROGRAM, "hide", "--message", "new message", "--password-stdin"], cwd=work, env=env,
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(b"pw\n"); p.stdin.close()
    time.sleep(random.uniform(0, d)); p.kill(); p.wait()
killed_left = len(temps())
r = run(["hide", "--message", "new message", "--password-stdin"])
print(f"50 SIGKILLs left {killed_left} temporaries; the next hide exit {r.returncode}, {len(temps())} left")

# Concurrent hides
torn = left = fails = 0
for _ in range(200):
    ps = [subprocess.Popen([PROGRAM, "hide", "--message", m, "--password-stdin"], cwd=work, env=env, stdin=subprocess.PIPE,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for m in ("old message", "new message")]
    for p in ps:
        p.stdin.write(b"pw\n"); p.stdin.close()
    fails += sum(p.wait() != 0 for p in ps)
    torn += (work / "WhiteSample.bmp").read_bytes() not in (old, new)
    left += len(temps())
print(f"2 x 200 concurrent hides: {fails} failed, {torn} torn, {left} temporaries left")

# Stalled-fsync signal runs
if SHIM:
    ok = 0
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        for _ in range(25):
            (work / "WhiteSample.bmp").write_bytes(old)
            e = dict(env, LD_PRELOAD=SHIM, VELMARROW_STALL_FSYNC="1")
            p = subprocess.Popen([INTERPOSABLE, "hide", "--message", "new message", "--password-stdin"], cwd=work, env=e,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
            p.stdin.write(b"pw\n"); p.stdin.close()
            deadline = time.monotonic() + 30
            while not temps() and time.monotonic() < deadline:
                time.sleep(0.002)
            p.send_signal(sig); rc = p.wait()
            ok += rc == -sig and not temps() and (work / "WhiteSample.bmp").read_bytes() == old
    print(f"signals during a stalled fsync: 100 runs, {ok} ended by the signal with the old picture and no temporary")

    ok = 0
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        for _ in range(25):
            (work / "WhiteSample.bmp").write_bytes(old)
            e = dict(env, LD_PRELOAD=SHIM, VELMARROW_SIGNAL_AT_LOCK=str(int(sig)))
            r = subprocess.run([INTERPOSABLE, "hide", "--message", "new message", "--password-stdin"], cwd=work, env=e, input=b"pw\n",
                               capture_output=True, timeout=60, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
            ok += r.returncode == -sig and not temps() and (work / "WhiteSample.bmp").read_bytes() == old
    print(f"signals as the temporary file is locked: 100 runs, {ok} ended by the signal with the old picture and no temporary")

# Endless input
times = []
for args in (["read", "--password-stdin"], ["hide", "--message", "x", "--password-stdin"]):
    for _ in range(25):
        with open("/dev/zero", "rb") as z:
            s = time.monotonic(); r = subprocess.run([PROGRAM, *args], stdin=z, cwd=work, env=env, capture_output=True, timeout=60)
            times.append((time.monotonic() - s, r.returncode, r.stderr.count(b"\n")))
print(f"/dev/zero as the password: {len(times)} runs, exit {sorted(set(t[1] for t in times))}, lines {sorted(set(t[2] for t in times))}, slowest {max(t[0] for t in times)*1000:.0f} ms")
times = []
for _ in range(25):
    with open("/dev/zero", "rb") as z:
        s = time.monotonic()
        r = subprocess.run([PROGRAM, "hide", "--message", "x", "--password-stdin"], stdin=z, cwd=work, env=env, capture_output=True, timeout=60,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20)))
        times.append((time.monotonic() - s, r.returncode, r.stderr.count(b"\n")))
print(f"/dev/zero under a 400 MB address-space limit: 25 runs, exit {sorted(set(t[1] for t in times))}, lines {sorted(set(t[2] for t in times))}")

# Output errors
res = []
rd, wr = os.pipe(); os.close(rd)
with open("/dev/full", "wb") as full:
    for label, args, out, pre in (("read >/dev/full", ["read", "--password-stdin"], full, None),
                                  ("--help >/dev/full", ["--help"], full, None),
                                  ("read >&-", ["read", "--password-stdin"], None, lambda: os.close(1)),
                                  ("read | closed, SIGPIPE ignored", ["read", "--password-stdin"], wr, lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))):
        codes = set()
        for _ in range(25):
            r = subprocess.run([PROGRAM, *args], input=b"pw\n", stdout=out, stderr=subprocess.PIPE, cwd=work, env=env, preexec_fn=pre, timeout=60)
            codes.add((r.returncode, r.stderr.count(b"\n")))
        print(f"{label}: 25 runs, (exit, lines) {sorted(codes)}")
os.close(wr)

# Terminal signals
restored = total = 0
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
    for _ in range(25):
        m, s = os.openpty()
        def ctty():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0); resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        p = subprocess.Popen([PROGRAM, "hide", "--message", "x"], cwd=work, env=env, stdin=s, stdout=s, stderr=s, start_new_session=True, preexec_fn=ctty)
        seen = b""
        while b"Password: " not in seen:
            select.select([m], [], [], 10); seen += os.read(m, 1024)
        if sig == signal.SIGINT:
            os.write(m, b"\x03")
        else:
            p.send_signal(sig)
        rc = p.wait(timeout=60)
        total += 1
        restored += rc == -sig and bool(termios.tcgetattr(s)[3] & termios.ECHO)
        os.close(m); os.close(s)
print(f"signals at the password prompt: {total} runs, {restored} ended by the signal with the echo back")

# Root over another user's file
if os.geteuid() == 0:
    pic = work / "WhiteSample.bmp"
    pic.write_bytes(old); os.chown(pic, 65534, 65534)
    for _ in range(16):
        p = subprocess.Popen([PROGRAM, "hide", "--message", "new message", "--password-stdin"], cwd=work, env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(b"pw\n"); p.stdin.close()
        time.sleep(random.uniform(0, d)); p.kill(); p.wait()
    left = len(temps())
    r = run(["hide", "--message", "new message", "--password-stdin"])
    print(f"root, 16 SIGKILLs over a user's picture: {left} temporaries left, the next hide exit {r.returncode}, {len(temps())} left, owner {pic.stat().st_uid}")
shutil.rmtree(work)
