"""Drives the real program as a Wayland client of weston.

WestonSession starts Xvfb, then weston on its X11 backend in it (weston's
headless backend offers no keyboard), then the program with
SDL_VIDEODRIVER=wayland and no DISPLAY. Keys go through xdotool into weston's
X window; pictures are cut out of that window at the place that weston's own
scene graph (weston-debug) gives for the program's surface.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

from harness import Session, image_from_xwd, wait_for
from xsession import Child

# Weston lays the windows out on a plain background: no panel, no clock.
WESTON_INI = """[core]
idle-time=0
[shell]
panel-position=none
background-color=0xff203040
locking=false
[keyboard]
keymap_layout=us
"""


class WestonSession(Session):
    def __init__(self, program, output=(1024, 800), scale=1, env=None, args=None, **kwargs):
        """With args the program is a test probe that talks over stdin and stdout (self.child)."""
        # Weston's window holds the output at its scale: that many X pixels a unit.
        super().__init__(program, screen=f"{output[0] * scale}x{output[1] * scale}x24", **kwargs)
        self.output = output
        self.output_scale = scale
        self.extra_env = env or {}
        self.runtime_dir = Path(tempfile.mkdtemp(prefix="velmarrow_wayland_"))
        os.chmod(self.runtime_dir, 0o700)
        self.weston = None
        self.weston_window = None
        self.args = args
        self.child = None

    def start(self):
        # Weston reads the X keyboard map once, when it starts: the keysyms
        # that xdotool would bind on the fly are bound now.
        self._bind_keysyms()
        (self.runtime_dir / "weston.ini").write_text(WESTON_INI)
        weston_env = dict(self.env, XDG_RUNTIME_DIR=str(self.runtime_dir))
        weston_env.pop("WAYLAND_DISPLAY", None)
        self.weston_log = open(self.runtime_dir / "weston.log", "w")
        self.weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--debug", "--socket=velmarrow",
             f"--width={self.output[0]}", f"--height={self.output[1]}", f"--scale={self.output_scale}",
             f"--config={self.runtime_dir / 'weston.ini'}"],
            env=weston_env, stdin=subprocess.DEVNULL, stdout=self.weston_log, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.weston_window = wait_for(self._find_weston_window, "weston's window")
        wait_for(lambda: (self.runtime_dir / "velmarrow").exists(), "weston's socket")
        self.x(["xdotool", "windowfocus", "--sync", self.weston_window], check=False)
        self.park_pointer()

        self.program_env = dict(self.env)
        self.program_env.pop("DISPLAY", None)
        self.program_env.update({
            "XDG_RUNTIME_DIR": str(self.runtime_dir), "WAYLAND_DISPLAY": "velmarrow",
            "SDL_VIDEODRIVER": "wayland",
            # Without one SDL starts a session bus of its own, which outlives it.
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.runtime_dir / 'no-bus'}"})
        for name, value in self.extra_env.items():
            if value is None:
                self.program_env.pop(name, None)
            else:
                self.program_env[name] = value
        if self.args is None:
            self.process = subprocess.Popen([str(self.program)], cwd=self.work_dir, env=self.program_env,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            start_new_session=True)
        else:
            self.child = Child(self.program_env, [str(self.program), *self.args], cwd=self.work_dir)
            self.process = self.child.process
        self.window = self.weston_window
        wait_for(self._program_surface, "the program's surface in weston")
        return self

    def _find_weston_window(self):
        if self.weston.poll() is not None:
            raise AssertionError(f"weston ended early: {(self.runtime_dir / 'weston.log').read_text()}")
        result = self.x(["xdotool", "search", "--onlyvisible", "--class", "^Weston Compositor$"], check=False)
        ids = result.stdout.split()
        return ids[0] if ids else None

    def park_pointer(self):
        """Puts weston's pointer in the output's bottom-right corner, where no window reaches.

        Weston draws its pointer into its output; the arrow hangs below and to
        the right of that pixel, off the output."""
        # Weston follows the X pointer by its relative moves and keeps its own
        # pointer inside the output: two long moves leave both in the corner.
        for _ in range(2):
            for x, y in ((0, 0), (self.xvfb.width - 1, self.xvfb.height - 1)):
                self.x(["xdotool", "mousemove", "--window", self.weston_window, str(x), str(y)])

    def scene_graph(self):
        env = dict(self.program_env if self.process else self.env, XDG_RUNTIME_DIR=str(self.runtime_dir),
                   WAYLAND_DISPLAY="velmarrow")
        return subprocess.run(["weston-debug", "scene-graph"], env=env, capture_output=True, text=True,
                              timeout=10, check=False).stdout

    def surface_box(self):
        """(x1, y1, x2, y2) of the program's surface in weston's output, in its units, or None."""
        match = re.search(r"role xdg_toplevel, PID (\d+),.*\n\s+position: \((-?\d+), (-?\d+)\) -> "
                          r"\((-?\d+), (-?\d+)\)", self.scene_graph())
        if match is None or int(match.group(1)) != self.process.pid:
            return None
        return tuple(int(v) for v in match.groups()[1:])

    def _program_surface(self):
        if self.process.poll() is not None:
            error = "\n".join(self.child.stderr_lines) if self.child else self.process.stderr.read().decode(
                errors="replace")
            raise AssertionError(f"the program ended early with {self.process.returncode}: {error}")
        return self.surface_box()

    def output_picture(self):
        """Weston's whole output as shown in its X window."""
        xwd = subprocess.run(["xwd", "-silent", "-id", self.weston_window], env=self.env, check=True,
                             capture_output=True).stdout
        return image_from_xwd(xwd)

    def screenshot(self):
        """The program's surface, cut out of weston's output."""
        # Between a switch's request and weston's answer the surface may be
        # missing from the scene graph for a moment.
        box = wait_for(self.surface_box, "the program's surface in weston's scene graph")
        return self.output_picture().crop(tuple(v * self.output_scale for v in box))

    def focus(self):
        # Weston gives a new window the keyboard by itself; the X focus goes
        # to weston's own window, and the pointer stays outside it.
        self.x(["xdotool", "windowfocus", "--sync", self.weston_window], check=False)
        self.park_pointer()

    def click(self, x, y):
        """A click at (x, y) of weston's output, in its units; the pointer is parked again after it.

        From the parked corner, the X pointer's move is the same as weston's."""
        self.x(["xdotool", "mousemove", "--window", self.weston_window, str(x * self.output_scale),
                str(y * self.output_scale), "click", "1"])
        self.park_pointer()

    def close_request(self):
        """Clicks the close button at the right end of the title bar that SDL draws above the surface."""
        x1, y1, x2, _ = self.surface_box()
        self.click(x2 - 12, y1 - 12)

    def stop(self):
        super_xvfb = self.xvfb
        self.xvfb = None  # weston goes first, then the X server
        try:
            if self.child is not None:
                self.child.stop()
            super().stop()
        finally:
            if self.weston is not None and self.weston.poll() is None:
                os.killpg(self.weston.pid, signal.SIGKILL)
                self.weston.wait()
            if getattr(self, "weston_log", None):
                self.weston_log.close()
            if super_xvfb is not None:
                super_xvfb.stop()
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
