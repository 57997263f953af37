"""Drives the real program in a real window under its own Xvfb.

Each Session starts an X server on a free display, starts the program in a
fresh working directory, and offers what the tests need: typing with real key
events (xdotool, XTEST), screenshots of the 800 x 600 window, waits for
conditions, and clean-up of every process it started.
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "window"))
from xsession import TIMEOUT_S, XServer, image_from_xwd, wait_for  # noqa: E402,F401
# What runs the program, before its path: empty for the native build, "wine"
# for the Windows build (WINEPREFIX and the other Wine settings come from the
# environment).
LAUNCHER = shlex.split(os.environ.get("VELMARROW_LAUNCHER", ""))
UNDER_WINE = bool(LAUNCHER) and Path(LAUNCHER[0]).name.startswith("wine")
# Wine reads the keyboard map once, when it starts, so the keys that xdotool
# would bind for a moment to type these are bound beforehand. Wine gives a
# scan code, and so a character, only to keys low in the map: these are the
# <> key and the Katakana and Hiragana keys of Xvfb's map, which no test uses.
WINE_KEYSYMS = {94: "aacute", 98: "eacute", 99: "sterling"}


def load_font():
    """The console font's 256 x 16 row bytes, bit 0 the leftmost pixel."""
    text = (SOURCE_DIR / "text" / "font_data.h").read_text()
    body = text[text.index("consoleFont{{"):]
    rows = [int(v, 16) for v in re.findall(r"0x([0-9A-F]{2})", body)]
    assert len(rows) == 256 * 16
    return rows


FONT = load_font()


class Screen:
    """An expected 800 x 600 picture, drawn from text the way the console draws it."""

    def __init__(self, background=(0, 0, 0)):
        self.image = Image.new("RGB", (800, 600), background)
        self.pixels = self.image.load()

    def text(self, row, column, colour, text, background=(0, 0, 0)):
        """Text of bytes (str of code points 0-255) from 1-based row/column, no wrapping."""
        rgb = hex_to_rgb(colour)
        for index, char in enumerate(text):
            code = ord(char) if isinstance(char, str) else char
            x0 = 8 * (column - 1 + index)
            y0 = 16 * (row - 1)
            for j in range(16):
                bits = FONT[code * 16 + j]
                for i in range(8):
                    self.pixels[x0 + i, y0 + j] = rgb if bits >> i & 1 else background
        return self

    def hline(self, x1, x2, y, colour):
        for x in range(x1, x2 + 1):
            self.pixels[x, y] = hex_to_rgb(colour)
        return self

    def box(self, x1, y1, x2, y2, colour):
        self.image.paste(hex_to_rgb(colour), (x1, y1, x2 + 1, y2 + 1))
        return self


def hex_to_rgb(colour):
    return (colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF)


def welcome_screen():
    white, option, menu = 0xFFFFFF, 0x28EDB2, 0x6BB200
    screen = Screen()
    screen.text(1, 34, white, "Welcome to Quembly's Velmarrow.")
    screen.hline(230, 550, 13, white).hline(232, 548, 15, white).hline(234, 546, 17, white)
    screen.text(3, 1, option, "Please choose an option:")
    for row, line in enumerate([
            "1. Make a hidden message image.",
            "2. Read a hidden message image.",
            "3. Convert the ToHide.txt file to a hidden message image.",
            "4. Quit."], start=4):
        screen.text(row, 1, menu, line)
    return screen


def differences(actual, expected, box=(0, 0, 800, 600)):
    """Pixels in box where the two pictures differ, as a count and the first one."""
    a = actual.crop(box).tobytes()
    e = expected.crop(box).tobytes()
    if a == e:
        return 0, None
    count = 0
    first = None
    width = box[2] - box[0]
    for index in range(0, len(a), 3):
        if a[index:index + 3] != e[index:index + 3]:
            count += 1
            if first is None:
                pixel = index // 3
                first = (box[0] + pixel % width, box[1] + pixel // width, a[index:index + 3].hex(), e[index:index + 3].hex())
    return count, first


class Session:
    def __init__(self, program, work_dir=None, files=None, display_env=True, screen="1024x768x24"):
        self.program = program
        self.owned_dir = work_dir is None
        self.work_dir = Path(work_dir or tempfile.mkdtemp(prefix="velmarrow_e2e_"))
        for name, data in (files or {}).items():
            (self.work_dir / name).write_bytes(data)
        self.xvfb = XServer(screen).start() if display_env else None
        self.process = None
        self.window = None
        self.env = self.xvfb.env if self.xvfb else XServer(screen).env
        self.scale = 1  # how many times the window enlarges the picture

    def start(self):
        if UNDER_WINE and self.xvfb is not None:
            self._bind_keysyms()
        self.process = subprocess.Popen([*LAUNCHER, str(self.program)], cwd=self.work_dir, env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        if self.xvfb is not None:
            self.window = wait_for(self._find_window, "the program's window")
        return self

    def _find_window(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the program ended early with {self.process.returncode}: "
                                 f"{self.process.stderr.read().decode(errors='replace')}")
        # xdotool does not match the UTF-8 title by name; the class is plain.
        for how in ("--classname", "--class"):
            result = self.x(["xdotool", "search", "--onlyvisible", how, "velmarrow"], check=False)
            ids = result.stdout.split()
            if ids:
                return ids[0]
        return None

    def _bind_keysyms(self):
        bindings = [f"keycode {code} = {keysym} {keysym}" for code, keysym in WINE_KEYSYMS.items()]
        self.x(["xmodmap", *[arg for binding in bindings for arg in ("-e", binding)]])

    def x(self, command, check=True, input_bytes=None):
        return subprocess.run(command, env=self.env, check=check, capture_output=True, text=input_bytes is None,
                              input=input_bytes)

    def screenshot(self):
        xwd = subprocess.run(["xwd", "-silent", "-id", self.window], env=self.env, check=True,
                             capture_output=True).stdout
        return image_from_xwd(xwd)

    def wait_for_screen(self, expected, what, box=(0, 0, 800, 600)):
        """Waits until the window shows expected; in a window enlarged scale times, each of its
        pixels as a scale x scale block."""
        last = [None]
        image = expected.image
        if self.scale != 1:
            image = image.resize((image.width * self.scale, image.height * self.scale), Image.NEAREST)
            box = tuple(v * self.scale for v in box)

        def matches():
            last[0] = differences(self.screenshot(), image, box)
            return last[0][0] == 0

        try:
            wait_for(matches, what)
        except AssertionError:
            self.screenshot().save(self.work_dir / "failed.png")
            raise AssertionError(f"{what}: {last[0][0]} pixels differ, first {last[0][1]}; "
                                 f"screenshot in {self.work_dir / 'failed.png'}")

    def focus(self):
        self.x(["xdotool", "mousemove", "--window", self.window, "400", "300"])
        self.x(["xdotool", "windowfocus", "--sync", self.window], check=False)

    def type(self, text):
        """Types text with real key events; non-ASCII characters need a slower pace."""
        delay = "100" if any(ord(c) > 126 for c in text) else "12"
        self.x(["xdotool", "type", "--delay", delay, "--", text])

    def key(self, *names):
        self.x(["xdotool", "key", "--delay", "20", *names])

    def close_request(self):
        self.x(["/usr/bin/python3", str(SOURCE_DIR / "tests" / "window" / "x11_close.py"), self.window])

    def wait_exit(self, timeout_s=TIMEOUT_S):
        return self.process.wait(timeout=timeout_s)

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        if UNDER_WINE and self.process is not None:
            # Wine's helper processes outlive the program, on this display.
            subprocess.run(["wineserver", "-k"], env=self.env, check=False, capture_output=True)
        if self.xvfb is not None:
            self.xvfb.stop()
        if self.process is not None:
            for stream in (self.process.stdout, self.process.stderr):
                if stream:
                    stream.close()
        if self.owned_dir:
            shutil.rmtree(self.work_dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if exc[0] is not None and self.owned_dir:
            # Keep the failed run's files for the report.
            self.owned_dir = False
            print(f"kept working directory {self.work_dir}")
        self.stop()
