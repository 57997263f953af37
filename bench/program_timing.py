#!/usr/bin/python3
"""Times the whole program as a user feels it, under Xvfb, and prints figures.

    bench/program_timing.py [BUILD_DIR]

- the work behind each answer (bench/program_bench, in-process) against the
  whole-process time of steghide hiding and recovering the same 600-character
  message in a 256 x 600 24-bit bitmap;
- through the real window: a key event to its glyph on the screen, and the
  password's Enter to WhiteSample.bmp complete on disk (medians);
- start-up to the welcome screen visible, and peak memory, against a minimal
  SDL program that opens a window and draws one frame;
- idle CPU at the menu and in the line editor over 10 s.
"""
import ctypes
import json
import random
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
from harness import Session, wait_for, welcome_screen  # noqa: E402
from test_program import WHITE, instruction_screen, password_prompts  # noqa: E402

BUILD_DIR = Path(sys.argv[1] if len(sys.argv) > 1 else SOURCE_DIR / "build").resolve()
PROGRAM = BUILD_DIR / "velmarrow"
MESSAGE = "".join(chr(32 + (i * 7) % 92) for i in range(600)).replace("|", "!").replace('"', "'").replace(",", ".")


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p)]


class X:
    """The few Xlib and XTest calls needed to read pixels of the root window and time key events against them."""

    def __init__(self, display):
        self.xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XGetImage.restype = ctypes.POINTER(XImage)
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xlib.XFree.argtypes = [ctypes.c_void_p]
        self.xlib.XFlush.argtypes = [ctypes.c_void_p]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xlib.XStringToKeysym.restype = ctypes.c_ulong
        self.xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.xlib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open " + display)
        self.root = self.xlib.XDefaultRootWindow(self.display)

    def pixel(self, x, y):
        image = self.xlib.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)
        value = ctypes.cast(image.contents.data, ctypes.POINTER(ctypes.c_uint32))[0] & 0xFFFFFF
        self.xlib.XFree(image.contents.data)
        self.xlib.XFree(image)
        return value

    def key(self, name):
        keycode = self.xlib.XKeysymToKeycode(self.display, self.xlib.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.display, keycode, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, keycode, 0, 0)
        self.xlib.XFlush(self.display)

    def close(self):
        self.xlib.XCloseDisplay(self.display)


def median_ms(samples):
    return statistics.median(samples) * 1000.0


def process_cpu_s(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_memory_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def idle_cpu_percent(pid, seconds=10.0):
    before = process_cpu_s(pid)
    time.sleep(seconds)
    return (process_cpu_s(pid) - before) / seconds * 100.0


def steghide_figures(work):
    if not shutil.which("steghide"):
        return None
    from PIL import Image
    random.seed(1)
    cover = Image.new("RGB", (256, 600))
    cover.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(256 * 600)])
    cover.save(work / "cover.bmp")
    (work / "message.txt").write_text(MESSAGE)
    embed, extract = [], []
    for _ in range(10):
        start = time.perf_counter()
        subprocess.run(["steghide", "embed", "-q", "-f", "-cf", "cover.bmp", "-ef", "message.txt", "-sf",
                        "hidden.bmp", "-p", "secret", "-z", "1"], cwd=work, check=True)
        embed.append(time.perf_counter() - start)
        start = time.perf_counter()
        subprocess.run(["steghide", "extract", "-q", "-f", "-sf", "hidden.bmp", "-xf", "out.txt", "-p", "secret"],
                       cwd=work, check=True)
        extract.append(time.perf_counter() - start)
    return median_ms(embed), median_ms(extract)


def in_process_figures():
    result = subprocess.run([str(BUILD_DIR / "bench" / "program_bench"), "--benchmark_format=json",
                             "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                            check=True, capture_output=True, text=True)
    figures = {}
    for bench in json.loads(result.stdout)["benchmarks"]:
        if bench["name"].endswith("_median"):
            figures[bench["name"].split("/")[0]] = bench["real_time"]
    return figures


def window_origin(session):
    geometry = session.x(["xdotool", "getwindowgeometry", "--shell", session.window]).stdout
    values = dict(line.split("=") for line in geometry.split())
    return int(values["X"]), int(values["Y"])


def key_to_glyph_ms(xlib, origin, scale=1):
    """Median of 40 "w" keys typed into the line editor's first line, each from the XTEST press to
    the first pixel of its glyph; origin is the picture's top left on the X screen, the picture
    enlarged scale times."""
    left, top = origin
    latencies = []
    for column in range(40):
        # The glyph "w" sets its cell's pixel column 0 on pixel row 8.
        x, y = left + 8 * column * scale, top + (16 * 7 + 8) * scale
        # A random moment, so that the keys do not fall in step with the
        # editor's 25 ms poll.
        time.sleep(random.uniform(0, 0.035))
        start = time.perf_counter()
        xlib.key("w")
        wait_for(lambda: xlib.pixel(x, y) != 0, "the typed glyph", interval_s=0.0002)
        latencies.append(time.perf_counter() - start)
    return median_ms(latencies)


def startup_ms(command, x_offset, y_offset, work):
    """Process start to a known white pixel of the first frame on the root window."""
    session = Session(command, work_dir=work)
    try:
        xlib = X(session.env["DISPLAY"])
        start = time.perf_counter()
        session.process = subprocess.Popen([str(command)], cwd=work, env=session.env, start_new_session=True,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Without a window manager the window is centred on the 1024 x 768 screen.
        wait_for(lambda: xlib.pixel(112 + x_offset, 84 + y_offset) == 0xFFFFFF, "the first frame",
                 interval_s=0.001)
        elapsed = time.perf_counter() - start
        time.sleep(0.5)
        return elapsed, peak_memory_kb(session.process.pid)
    finally:
        session.process.stdout = session.process.stderr = None
        session.stop()


def window_figures(work):
    figures = {}
    with Session(PROGRAM, work_dir=work) as session:
        session.start()
        session.focus()
        session.wait_for_screen(welcome_screen(), "the welcome screen")
        xlib = X(session.env["DISPLAY"])
        figures["idle CPU at the menu (%)"] = idle_cpu_percent(session.process.pid)

        session.key("1")
        session.wait_for_screen(instruction_screen(), "the instructions")
        figures["idle CPU in the line editor (%)"] = idle_cpu_percent(session.process.pid)
        figures["key to glyph, median (ms)"] = key_to_glyph_ms(xlib, window_origin(session))
        xlib.key("Return")

        saves = []
        bitmap = work / "WhiteSample.bmp"
        typed = "w" * 40
        for attempt in range(10):
            if attempt > 0:
                session.key("1")
                session.wait_for_screen(instruction_screen(), "the instructions")
                session.type(typed)
                session.key("Return")
            session.wait_for_screen(password_prompts(instruction_screen().text(8, 1, WHITE, typed)), "the prompt")
            session.type("pw")
            session.wait_for_screen(password_prompts(instruction_screen().text(8, 1, WHITE, typed))
                                    .text(22, 1, WHITE, "**"), "the masked password")
            before = bitmap.stat().st_mtime_ns if bitmap.exists() else 0
            start = time.perf_counter()
            xlib.key("Return")
            wait_for(lambda: bitmap.exists() and bitmap.stat().st_mtime_ns != before
                     and bitmap.stat().st_size == 460854, "the saved image", interval_s=0.0002)
            saves.append(time.perf_counter() - start)
            session.wait_for_screen(welcome_screen(), "the menu")
        figures["password Enter to file on disk, median (ms)"] = median_ms(saves)
    return figures


def main():
    work = Path(tempfile.mkdtemp(prefix="velmarrow_timing_"))
    try:
        ours = in_process_figures()
        print(f"make (encode, capture, save with fsync), in-process median: {ours['makeMessageImage']:.2f} ms")
        print(f"read (place, capture, decode, print), in-process median:   {ours['readFlowAfterPassword']:.2f} ms")
        steg = steghide_figures(work)
        if steg:
            print(f"steghide embed, whole process, median: {steg[0]:.1f} ms "
                  f"({steg[0] / ours['makeMessageImage']:.0f}x ours)")
            print(f"steghide extract, whole process, median: {steg[1]:.1f} ms "
                  f"({steg[1] / ours['readFlowAfterPassword']:.0f}x ours)")
        (work / "window").mkdir()
        for name, value in window_figures(work / "window").items():
            print(f"{name}: {value:.2f}")
        runs = {"velmarrow": [], "minimal SDL": []}
        memory = {"velmarrow": [], "minimal SDL": []}
        for _ in range(5):
            for name, command, dx, dy in (("velmarrow", PROGRAM, 230, 13),
                                          ("minimal SDL", BUILD_DIR / "minimal_sdl_window", 300, 5)):
                directory = Path(tempfile.mkdtemp(dir=work))
                elapsed, peak = startup_ms(command, dx, dy, directory)
                runs[name].append(elapsed)
                memory[name].append(peak)
        ours_ms, theirs_ms = median_ms(runs["velmarrow"]), median_ms(runs["minimal SDL"])
        print(f"start-up to first frame, median: velmarrow {ours_ms:.1f} ms, minimal SDL {theirs_ms:.1f} ms "
              f"({ours_ms / theirs_ms:.2f}x)")
        ours_kb, theirs_kb = statistics.median(memory["velmarrow"]), statistics.median(memory["minimal SDL"])
        print(f"peak memory (VmHWM): velmarrow {ours_kb:.0f} kB, minimal SDL {theirs_kb:.0f} kB "
              f"({ours_kb / theirs_kb:.2f}x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
