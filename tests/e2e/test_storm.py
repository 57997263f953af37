"""Key storms in the real window: 10,000 keys while the program's thread is
busy and 10,000 while it polls. The program keeps answering, the key queue
keeps only the newest 15 codes, and the process does not grow.

The keys go through XTEST at the X server's own pace (xdotool would take
seconds per thousand). Run one with, from this folder:
VELMARROW_PROGRAM=.../velmarrow python3 -m unittest -v test_storm
"""
import ctypes
import ctypes.util
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Screen, Session, differences, welcome_screen  # noqa: E402
from test_program import (PROGRAM, RESULT, WHITE, expected_bitmap, instruction_screen,  # noqa: E402
                          password_prompts, read_password_screen)

STORM_KEYS = 10_000
# Each byte 7 of a message read sounds a 250 ms tone on the program's thread
# (silence of the same length without an audio device), during which nothing
# polls the queue: 20 of them keep it busy for 5 s.
BUSY_TONES = 20
# What the queue must keep of a storm typed while nothing polls: "n" answers
# the append question, "1" starts a make at the menu, the letters are typed.
QUEUE_ROOM = 15
NEWEST = "n1abcdefghijklm"
# Growth of the program's resident memory allowed over one storm: SDL's event
# queue and the X connection's buffers may grow once, nothing per key.
RSS_MARGIN_KB = 4096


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

    def test_a_storm_while_the_program_is_busy_leaves_only_the_newest_15_keys(self):
        tones = "\x07" * BUSY_TONES
        session, keyboard = self.started(files={"WhiteSample.bmp": expected_bitmap(tones, "A")})
        session.key("2")
        session.wait_for_screen(read_password_screen(0), "the password question")
        session.type("A")
        session.key("Return")
        # The heading is up and the append question is not: the tones are playing.
        heading = Screen().text(1, 39, RESULT, "The hidden message is:")
        top = (0, 0, 800, 16 * 6)
        session.wait_for_screen(heading, "the decoded message being shown", box=top)
        before_kb = resident_kb(session.process.pid)

        keyboard.press(["y"] * (STORM_KEYS - len(NEWEST)) + list(NEWEST))
        still_busy, first = differences(session.screenshot(), heading.image, top)
        self.assertEqual(still_busy, 0, f"the storm outlasted the tones ({first}); make BUSY_TONES larger")

        # "n" answers the question, "1" opens the make flow, which takes the
        # 13 letters; any older key kept would have been a "y" and appended.
        session.wait_for_screen(instruction_screen().text(8, 1, WHITE, NEWEST[2:]), "the newest 15 keys at work")
        self.assertFalse((session.work_dir / "Messages.txt").exists(),
                         f"more than {QUEUE_ROOM} keys were kept: a 'y' of the storm answered the question")
        grown_kb = resident_kb(session.process.pid) - before_kb
        self.assertLess(grown_kb, RSS_MARGIN_KB, f"VmRSS grew by {grown_kb} kB over the storm")

        session.key("Return")
        session.wait_for_screen(password_prompts(instruction_screen().text(8, 1, WHITE, NEWEST[2:])),
                                "the password prompt")
        session.type("pw")
        session.key("Return")
        session.wait_for_screen(welcome_screen(), "the menu after making")
        self.assertEqual((session.work_dir / "WhiteSample.bmp").read_bytes(), expected_bitmap(NEWEST[2:], "pw"))
        print(f"[ figures  ] busy storm: {STORM_KEYS} keys, {QUEUE_ROOM} kept, VmRSS {before_kb} kB, "
              f"{grown_kb:+d} kB after", file=sys.stderr)

    def test_storms_while_the_menu_polls_leave_it_answering_and_the_memory_flat(self):
        session, keyboard = self.started()
        pid = session.process.pid
        sizes_kb = [resident_kb(pid)]
        for storm in range(2):
            # Letters and cursor keys, neither of which the menu takes.
            keyboard.press(["x", "Left"] * (STORM_KEYS // 2))
            session.key("2")
            session.wait_for_screen(read_password_screen(0), f"the read flow after storm {storm + 1}")
            sizes_kb.append(resident_kb(pid))
            session.type("pw")
            session.key("Return")
            session.key("n")
            session.wait_for_screen(welcome_screen(), "the menu again")
        self.assertLess(sizes_kb[1] - sizes_kb[0], RSS_MARGIN_KB, f"VmRSS in kB: {sizes_kb}")
        # Whatever the first storm made grow once, the second adds nothing.
        self.assertLess(sizes_kb[2] - sizes_kb[1], 512, f"VmRSS in kB: {sizes_kb}")
        session.key("4")
        self.assertEqual(session.wait_exit(), 0)
        print(f"[ figures  ] polling storms: 2 x {STORM_KEYS} keys, VmRSS in kB {sizes_kb}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
