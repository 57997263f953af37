"""An X server of one's own for window tests and tools.

XServer starts Xvfb on a free display (-displayfd), Child starts a program in
it with its stdin and stdout as pipes, and the helpers find a program's
window, read its geometry and take exact screenshots (xwd, decoded here).
Everything started is killed by stop() or at the end of a with block.
"""
import os
import queue
import re
import signal
import struct
import subprocess
import threading
import time

from PIL import Image

TIMEOUT_S = 20.0


def wait_for(condition, what, timeout_s=TIMEOUT_S, interval_s=0.02):
    """Polls condition() until it returns a true value; fails after timeout_s."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval_s)


def kill_group(process, grace_s=0.0):
    """Kills a process group started with start_new_session. With grace_s, the
    group is asked to end first (SIGTERM) and its leader given that long: a
    server that ends so removes its socket, which SIGKILL leaves behind."""
    if process is None or process.poll() is not None:
        return
    if grace_s > 0:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=grace_s)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class XServer:
    def __init__(self, screen="1280x1024x24"):
        self.screen = screen
        self.width, self.height = (int(v) for v in screen.split("x")[:2])
        self.process = None
        self.display = None
        self.env = dict(os.environ)
        for name in ("SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env["SDL_AUDIODRIVER"] = "dummy"

    def start(self):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.stop()
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number
        self.env["DISPLAY"] = self.display
        return self

    def stop(self):
        kill_group(self.process, grace_s=5.0)
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def run(self, command, check=True, **kwargs):
        return subprocess.run(command, env=self.env, check=check, capture_output=True, **kwargs)

    def windows_of(self, pid):
        """Mapped windows whose _NET_WM_PID is pid."""
        result = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        return [int(w) for w in result.stdout.split()]

    def mapped_windows(self):
        """Mapped top-level windows, as (id, x, y, width, height)."""
        result = self.run(["xwininfo", "-root", "-children"], check=False, text=True)
        found = []
        for match in re.finditer(r"^\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+-?\d+\+-?\d+$",
                                 result.stdout, re.MULTILINE):
            window = int(match.group(1), 16)
            info = self.run(["xwininfo", "-id", str(window)], check=False, text=True).stdout
            if "IsViewable" in info:
                found.append((window,) + self.geometry(window))
        return found

    def geometry(self, window):
        """(x, y, width, height) of the window's client area on the screen."""
        info = self.run(["xwininfo", "-id", str(window)], text=True).stdout

        def field(name):
            return int(re.search(name + r":\s+(-?\d+)", info).group(1))

        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def screenshot(self, window=None):
        """The window's pixels (the whole screen when window is None) as an RGB image."""
        target = ["-root"] if window is None else ["-id", str(window)]
        data = self.run(["xwd", "-silent", *target]).stdout
        return image_from_xwd(data)


def image_from_xwd(data):
    """Decodes a ZPixmap XWD dump of 24 or 32 bits per pixel exactly, without a colour map.

    xwd -root writes 24 bits per pixel when windows with their own colour maps are shown."""
    fields = struct.unpack(">25I", data[:100])
    header_size, pixmap_format, width, height = fields[0], fields[2], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, colours = fields[14], fields[15], fields[16], fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32) or (red_mask, green_mask, blue_mask) != (
            0xFF0000, 0xFF00, 0xFF):
        raise AssertionError(f"unexpected XWD format {fields}")
    start = header_size + colours * 12
    pixels = data[start:start + bytes_per_line * height]
    if bits_per_pixel == 24:
        raw_mode = "BGR" if byte_order == 0 else "RGB"
    else:
        raw_mode = "BGRX" if byte_order == 0 else "XRGB"
    return Image.frombytes("RGB", (width, height), pixels, "raw", raw_mode, bytes_per_line)


def image_from_surface(data, width=800, height=600):
    """A surface dump of 32-bit little-endian 0xAARRGGBB words as an RGB image."""
    return Image.frombytes("RGB", (width, height), data, "raw", "BGRX")


def first_difference(actual, expected):
    """None when the images are equal, else a text naming the first differing pixel."""
    if actual.size != expected.size:
        return f"size {actual.size} instead of {expected.size}"
    a = actual.tobytes()
    e = expected.tobytes()
    if a == e:
        return None
    count = sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != e[i:i + 3])
    index = next(i for i in range(0, len(a), 3) if a[i:i + 3] != e[i:i + 3]) // 3
    x, y = index % actual.size[0], index // actual.size[0]
    return (f"{count} pixels differ, first at ({x}, {y}): {actual.getpixel((x, y))} "
            f"instead of {expected.getpixel((x, y))}")


class Child:
    """A program in the X server with line-based stdin and stdout."""

    def __init__(self, server_env, command, env=None, cwd=None):
        full_env = dict(server_env)
        full_env.update(env or {})
        for name, value in list(full_env.items()):
            if value is None:
                del full_env[name]
        self.process = subprocess.Popen(command, env=full_env, cwd=cwd, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        start_new_session=True)
        self.lines = queue.Queue()
        self.stderr_lines = []
        self.readers = [
            threading.Thread(target=self._read, args=(self.process.stdout, self.lines.put, True), daemon=True),
            threading.Thread(target=self._read, args=(self.process.stderr, self.stderr_lines.append, False),
                             daemon=True)]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _read(stream, put, mark_end):
        for line in stream:
            put(line.rstrip("\n"))
        if mark_end:
            put(None)  # tells read_line that the program has ended

    @property
    def pid(self):
        return self.process.pid

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def read_line(self, timeout_s=TIMEOUT_S):
        try:
            line = self.lines.get(timeout=timeout_s)
        except queue.Empty:
            raise AssertionError("no answer from the program in time") from None
        if line is None:
            self.lines.put(None)
            raise AssertionError(f"the program ended ({self.process.poll()}): "
                                 + "\n".join(self.stderr_lines[-20:]))
        return line

    def expect(self, expected, timeout_s=TIMEOUT_S):
        line = self.read_line(timeout_s)
        if line != expected:
            raise AssertionError(f"expected {expected!r}, got {line!r}; stderr: "
                                 + "\n".join(self.stderr_lines[-20:]))
        return line

    def ask(self, command, timeout_s=TIMEOUT_S):
        self.send(command)
        return self.read_line(timeout_s)

    def wait(self, timeout_s=TIMEOUT_S):
        """Waits for the program to end and its output to be read; returns its exit code."""
        code = self.process.wait(timeout=timeout_s)
        for reader in self.readers:
            reader.join(timeout_s)
        return code

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        kill_group(self.process)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass
