"""Key storms in the real window: 10,000 keys while the program's thread is
busy and 10,000 while it polls. The program keeps answering, the key queue
keeps only the newest 15 codes, and the process does not grow.

The keys go through XTEST at the X server's own pace (xdotool would take
seconds per thousand). Run one with, from this folder:
VELMARROW_PROGRAM=.../velmarrow python3 -m unittest -v test_storm
"""
import ctypes
import ctypes.util
import os
import signal
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Session, wait_for, welcome_screen  # noqa: E402
from test_program import (PROGRAM, WHITE, expected_bitmap, instruction_screen, password_prompts,  # noqa: E402
                          read_password_screen)

STORM_KEYS = 10_000
# Each byte 7 of a message read sounds a 250 ms tone on the program's thread
# (silence of the same length without an audio device), during which nothing
# polls the queue: 20 of them keep it busy for 5 s.
BUSY_TONES = 20
# The newest keys of a burst typed while nothing polls, which the queue must
# keep: "n" answers the append question, "1" starts a make at the menu, the
# letters are typed.
QUEUE_ROOM = 15
NEWEST = "n1abcdefghijklm"
# Growth of the program's resident memory allowed. SDL and Xlib keep their
# event queues at the largest size a pass ever needed (SDL holds at most
# 65,535 events), so a first storm may grow the process once, by about 10 MB
# when a busy program meets 30,000 events at once; later storms reuse that.
# The second and third of three storms together stay under 2 MiB: 20,000
# keys, so that a loss of 105 bytes a key would show.
FIRST_STORM_MARGIN_KB = 32 * 1024
LATER_STORMS_MARGIN_KB = 2 * 1024


class XTest:
    """Real key presses through the X server's XTEST extension."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XStringToKeysym.restype = ctypes.c_ulong
        self.xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.xlib.XOpenDisplay(display.encode())
        if not self.display:
            raise AssertionError(f"cannot open display {display}")
        self.codes = {}

    def keycode(self, name):
        if name not in self.codes:
            code = self.xlib.XKeysymToKeycode(self.display, self.xlib.XStringToKeysym(name.encode()))
            if not code:
                raise AssertionError(f"no key types {name}")
            self.codes[name] = code
        return self.codes[name]

    def press(self, names):
        """Presses and releases each key (keysym names) and waits until the server has taken all."""
        for name in names:
            code = self.keycode(name)
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.xlib.XSync(self.display, 0)

    def close(self):
        self.xlib.XCloseDisplay(self.display)


def resident_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


def sanitized(pid):
    """Sanitizer runtimes keep freed memory aside, so sizes say nothing there."""
    maps = Path(f"/proc/{pid}/maps").read_text()
    return any(f"lib{name}san" in maps for name in ("a", "t", "ub"))


def window_thread_blocked(pid):
    """Whether a thread of the program's own name waits on a futex: the window
    thread waiting for the screen lock, which the program's thread holds
    through its tones. SDL's threads and the program's thread (where the
    window system keeps the main thread) have names of their own; the
    program's thread, where it is the main one, sleeps through the tones."""
    task = Path(f"/proc/{pid}/task")
    name = (task / str(pid) / "comm").read_text().strip()
    for thread in task.iterdir():
        try:
            if (thread / "comm").read_text().strip() == name \
                    and "futex" in (thread / "wchan").read_text():
                return True
        except OSError:  # the thread ended meanwhile
            pass
    return False


def window_thread_kept_waiting(pid, looks=15, interval_s=0.02):
    """Blocked at every one of several looks over a while: the tones, not the
    short waits of a slow (sanitizer) build's many lock takings while it
    decodes."""
    for _ in range(looks):
        if not window_thread_blocked(pid):
            return False
        time.sleep(interval_s)
    return True


class Storm(unittest.TestCase):
    def started(self, **kwargs):
        session = Session(PROGRAM, **kwargs)
        self.addCleanup(session.stop)
        session.start()
        session.focus()
        session.wait_for_screen(welcome_screen(), "the welcome screen")
        keyboard = XTest(session.env["DISPLAY"])
        self.addCleanup(keyboard.close)
        return session, keyboard

    def skip_without_wait_channels(self, pid):
        """The busy test tells the tones from polling by where the window thread waits."""
        for _ in range(10):
            if Path(f"/proc/{pid}/wchan").read_text() not in ("", "0"):
                return
            time.sleep(0.02)
        self.skipTest("this kernel does not show where a thread waits (/proc/PID/wchan)")

    def read_with_tones(self, session):
        """Starts a read whose message is all tones and returns once they play."""
        session.key("2")
        session.wait_for_screen(read_password_screen(0), "the password question")
        session.type("A")
        session.key("Return")
        pid = session.process.pid
        wait_for(lambda: window_thread_kept_waiting(pid), "the window thread waiting while the tones play")

    def assert_still_busy(self, session):
        self.assertTrue(window_thread_blocked(session.process.pid),
                        "the tones ended before all keys were sent; make BUSY_TONES larger")

    def read_and_leave(self, session, what="the read flow", at_the_question=lambda: None):
        """A read from the menu back to the menu; at_the_question runs while it asks for the password."""
        session.key("2")
        session.wait_for_screen(read_password_screen(0), what)
        at_the_question()
        session.type("pw")
        session.key("Return")
        session.key("n")
        session.wait_for_screen(welcome_screen(), "the menu again")

    def test_storms_while_the_program_is_busy_keep_only_the_newest_15_keys(self):
        tones = "\x07" * BUSY_TONES
        session, keyboard = self.started(files={"WhiteSample.bmp": expected_bitmap(tones, "A")})
        pid = session.process.pid
        self.skip_without_wait_channels(pid)

        # A storm the window thread finds waiting when the tones end: the
        # program then answers the key typed after it at once.
        before_kb = resident_kb(pid)
        self.read_with_tones(session)
        keyboard.press(["x"] * STORM_KEYS)
        self.assert_still_busy(session)
        keyboard.press(["n"])
        session.wait_for_screen(welcome_screen(), "the menu, the question answered after the storm")
        grown_kb = resident_kb(pid) - before_kb
        if not sanitized(pid):
            self.assertLess(grown_kb, FIRST_STORM_MARGIN_KB, f"VmRSS grew by {grown_kb} kB over the storm")

        # A burst small enough to reach the queue in one pass: of its 40 keys
        # the newest 15 are kept. "n" answers the question, "1" opens the make
        # flow, which takes the 13 letters; a 16th key kept would have been a
        # "y" and appended the message.
        self.read_with_tones(session)
        keyboard.press(["y"] * 25 + list(NEWEST))
        self.assert_still_busy(session)
        letters = NEWEST[2:]
        session.wait_for_screen(instruction_screen().text(8, 1, WHITE, letters), "the newest 15 keys at work")
        self.assertFalse((session.work_dir / "Messages.txt").exists(),
                         f"more than {QUEUE_ROOM} keys were kept: a 'y' answered the question")
        session.key("Return")
        session.wait_for_screen(password_prompts(instruction_screen().text(8, 1, WHITE, letters)),
                                "the password prompt")
        session.type("pw")
        session.key("Return")
        session.wait_for_screen(welcome_screen(), "the menu after making")
        self.assertEqual((session.work_dir / "WhiteSample.bmp").read_bytes(), expected_bitmap(letters, "pw"))
        print(f"[ figures  ] busy: a {STORM_KEYS}-key storm answered at once, {QUEUE_ROOM} of a 40-key burst "
              f"kept; VmRSS {before_kb} kB, {grown_kb:+d} kB over the storm", file=sys.stderr)

    def test_storms_while_the_menu_polls_leave_it_answering_and_the_memory_flat(self):
        session, keyboard = self.started()
        pid = session.process.pid
        # What SDL and Xlib keep grows to the most events that ever waited at
        # once, which depends on how far the window thread fell behind. One
        # storm first, met by a stopped program so that all of it waits, and
        # one read, whose picture and the clear after it make the whole
        # window surface resident: the figures then show what storms leave.
        os.kill(pid, signal.SIGSTOP)
        try:
            keyboard.press(["x", "Left"] * (STORM_KEYS // 2))
        finally:
            os.kill(pid, signal.SIGCONT)
        self.read_and_leave(session)
        sizes_kb = [resident_kb(pid)]
        for storm in range(3):
            # Letters and cursor keys, neither of which the menu takes.
            keyboard.press(["x", "Left"] * (STORM_KEYS // 2))
            self.read_and_leave(session, f"the read flow after storm {storm + 1}",
                                lambda: sizes_kb.append(resident_kb(pid)))
        if not sanitized(pid):
            self.assertLess(sizes_kb[1] - sizes_kb[0], FIRST_STORM_MARGIN_KB, f"VmRSS in kB: {sizes_kb}")
            self.assertLess(sizes_kb[3] - sizes_kb[1], LATER_STORMS_MARGIN_KB, f"VmRSS in kB: {sizes_kb}")
        session.key("4")
        self.assertEqual(session.wait_exit(), 0)
        print(f"[ figures  ] polling: 3 storms of {STORM_KEYS} keys, VmRSS in kB {sizes_kb}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
