"""The program as a screen reader hears it, and as it is without one.

Each test starts its own X server and a private session bus (dbus-run-session).
For a reader, the session also runs the accessibility bus (at-spi-bus-launcher
--launch-immediately) and its registry (at-spi2-registryd) with IsEnabled set
true, as a desktop with a screen reader on does, and pyatspi reads the program
as Orca would. Every setting lives in the test's own folders and in memory, so
nothing of the user's desktop is read or changed.
"""
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import Session, TIMEOUT_S, wait_for, welcome_screen
from xsession import kill_group

PROGRAM = os.environ.get("VELMARROW_PROGRAM", "")
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
REGISTRY = "/usr/libexec/at-spi2-registryd"
TITLE = "Velmarrow. (By Quembly \u2014 January 2015.)"
MENU = ["Please choose an option:",
        "1. Make a hidden message image.",
        "2. Read a hidden message image.",
        "3. Convert the ToHide.txt file to a hidden message image.",
        "4. Quit."]
WELCOME = " " * 33 + "Welcome to Quembly's Velmarrow."


class PrivateSession:
    """dbus-run-session around a child that only waits, with the bus's address read from it;
    optionally the accessibility bus and registry in it, enabled. Settings go to memory and
    the session's own folders."""

    def __init__(self, display_env, accessibility, enabled=True):
        self.folder = Path(tempfile.mkdtemp(prefix="velmarrow_a11y_"))
        runtime = self.folder / "runtime"
        runtime.mkdir(mode=0o700)
        self.env = dict(display_env)
        self.env.update({
            "HOME": str(self.folder), "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(self.folder / "config"), "XDG_CACHE_HOME": str(self.folder / "cache"),
            "XDG_DATA_HOME": str(self.folder / "data"), "GSETTINGS_BACKEND": "memory",
        })
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        self.processes = []
        self.a11y_address = ""
        self.bus = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep infinity'],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.processes.append(self.bus)
        address = self.bus.stdout.readline().strip()
        if not address:
            self.stop()
            raise AssertionError("dbus-run-session gave no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        if accessibility:
            self._start_accessibility(enabled)

    def enable(self):
        self._gdbus("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                    "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>")

    def _gdbus(self, *args, check=True):
        return subprocess.run(["gdbus", "call", "--session", *args], env=self.env, capture_output=True,
                              text=True, check=check, timeout=TIMEOUT_S)

    def _owned(self, name, address=None):
        bus = ["--address", address] if address else ["--session"]
        result = subprocess.run(["gdbus", "call", *bus, "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                                env=self.env, capture_output=True, text=True, timeout=TIMEOUT_S)
        return result.returncode == 0 and "true" in result.stdout

    def _start(self, command):
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.processes.append(process)
        return process

    def _start_accessibility(self, enabled):
        self._start([LAUNCHER, "--launch-immediately"])
        wait_for(lambda: self._owned("org.a11y.Bus"), "the accessibility bus launcher on the session bus")
        if enabled:
            self.enable()
        reply = self._gdbus("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                            "org.a11y.Bus.GetAddress").stdout
        self.a11y_address = reply.strip().strip("(),'")
        self._start([REGISTRY])
        wait_for(lambda: self._owned("org.a11y.atspi.Registry", self.a11y_address),
                 "the registry on the accessibility bus")

    def stop(self):
        for process in reversed(self.processes):
            kill_group(process)
            if process.stdout:
                process.stdout.close()
        self.processes = []
        # A bus daemon that is killed leaves its socket, which lies outside
        # the session's folder.
        for address in (self.env.get("DBUS_SESSION_BUS_ADDRESS", ""), self.a11y_address):
            if address.startswith("unix:path="):
                Path(address[len("unix:path="):].split(",")[0]).unlink(missing_ok=True)
        shutil.rmtree(self.folder, ignore_errors=True)


class Reader:
    """pyatspi in this process, on the session's accessibility bus: the desktop's applications,
    their text, and the events they send, taken as the GLib main loop would deliver them."""

    def __init__(self, env):
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR", "HOME"):
            os.environ[name] = env[name]
        import pyatspi  # noqa: E402 (needs the session's address first)
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []
        self.listener = lambda event: self.events.append(
            (event.type, event.detail1, event.detail2, event.any_data))
        self.kinds = ["object:text-changed:insert", "object:text-changed:delete", "object:text-caret-moved"]
        for kind in self.kinds:
            pyatspi.Registry.registerEventListener(self.listener, kind)

    def pump(self):
        while self.context.iteration(False):
            pass

    def wait(self, condition, what):
        def check():
            self.pump()
            return condition()
        return wait_for(check, what)

    def application(self, name):
        def find():
            desktop = self.pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                child = desktop.getChildAtIndex(index)
                if child is not None and child.name == name:
                    return child
            return None
        return self.wait(find, f"the application {name} on the accessibility bus")

    def stop(self):
        for kind in self.kinds:
            self.pyatspi.Registry.deregisterEventListener(self.listener, kind)


def every_text_of(accessible):
    """The names and descriptions of an object and all below it."""
    texts = [accessible.name, accessible.description]
    for index in range(accessible.childCount):
        texts += every_text_of(accessible.getChildAtIndex(index))
    return texts


@unittest.skipUnless(shutil.which("dbus-run-session") and os.path.exists(LAUNCHER) and os.path.exists(REGISTRY),
                     "needs dbus-run-session and at-spi2-core")
class ScreenReader(unittest.TestCase):
    def setUp(self):
        self.session = Session(PROGRAM)
        self.bus = None
        self.reader = None

    def tearDown(self):
        if self.reader:
            self.reader.stop()
        self.session.stop()
        if self.bus:
            self.bus.stop()

    def start(self, accessibility, enabled=True):
        self.bus = PrivateSession(self.session.env, accessibility, enabled)
        self.session.env = self.bus.env
        if accessibility:
            self.reader = Reader(self.bus.env)
        self.session.start()

    def text(self):
        return self.terminal.queryText()

    def rows(self):
        text = self.text()
        return text.getText(0, -1).split("\n")

    def wait_for_row(self, row, expected):
        return self.reader.wait(lambda: len(self.rows()) > row and self.rows()[row] == expected,
                                f"row {row + 1} to read {expected!r}")

    def inserted(self, start):
        """The text inserted by the events since index start, and how many text events came."""
        changes = [e for e in self.reader.events[start:] if e[0].startswith("object:text-changed")]
        return "".join(e[3] for e in changes if e[0].endswith("insert")), len(changes)

    def test_reader_finds_the_menu_follows_the_message_line_and_hears_only_asterisks(self):
        self.start(accessibility=True)
        pyatspi = self.reader.pyatspi
        application = self.reader.application("Velmarrow")
        self.assertEqual(application.getRole(), pyatspi.ROLE_APPLICATION)
        frame = self.reader.wait(lambda: application.childCount == 1 and application.getChildAtIndex(0),
                                 "the frame")
        self.assertEqual(frame.getRole(), pyatspi.ROLE_FRAME)
        self.assertEqual(frame.name, TITLE)
        self.terminal = frame.getChildAtIndex(0)
        self.assertEqual(self.terminal.getRole(), pyatspi.ROLE_TERMINAL)

        # The welcome screen: 37 rows, trailing blanks gone, the menu on rows 3 to 7.
        self.wait_for_row(6, MENU[-1])
        rows = self.rows()
        self.assertEqual(len(rows), 37)
        self.assertEqual(rows[:7], [WELCOME, ""] + MENU)
        self.assertEqual(rows[7:], [""] * 30)
        self.assertTrue(self.terminal.getState().contains(pyatspi.STATE_FOCUSED))

        # Choice 1: its instructions, then the message line on row 8 with the caret on it.
        self.session.focus()
        self.session.type("1")
        self.wait_for_row(5, "can fit 100 characters per line. Type your message now:")
        text = self.text()
        row8 = len("\n".join(self.rows()[:7])) + 1
        self.reader.wait(lambda: text.caretOffset == row8, "the caret at the start of row 8")
        before = len(self.reader.events)
        message = "Meet at noon"
        self.session.type(message)
        self.wait_for_row(7, message)
        self.reader.wait(lambda: text.caretOffset == row8 + len(message), "the caret after the message")
        self.reader.wait(lambda: self.inserted(before)[0] == message, "one insertion per typed character")
        inserted, changes = self.inserted(before)
        self.assertLessEqual(changes, 2 * len(message), "more than two text events per typed key")
        for kind, offset, length, data in self.reader.events[before:]:
            if kind == "object:text-changed:insert":
                self.assertEqual(length, len(data))
                self.assertTrue(row8 <= offset <= row8 + len(message) - 1, (kind, offset, data))
        caret_moves = [e for e in self.reader.events[before:] if e[0] == "object:text-caret-moved"]
        self.assertEqual(caret_moves[-1][1], row8 + len(message))

        # Backspace deletes at the end of the line, and the caret follows.
        before = len(self.reader.events)
        self.session.key("BackSpace")
        self.wait_for_row(7, message[:-1])
        self.reader.wait(lambda: any(e[0] == "object:text-changed:delete" and e[3] == message[-1]
                                     for e in self.reader.events[before:]), "the deletion event")
        self.reader.wait(lambda: text.caretOffset == row8 + len(message) - 1, "the caret back by one")
        self.session.type(message[-1])
        self.wait_for_row(7, message)

        # The password: only its asterisks, anywhere the program publishes text.
        self.session.key("Return")
        self.wait_for_row(19, " " * 29 + "Now enter a 2 character minimum password:")
        before = len(self.reader.events)
        password = "Swordfish"
        self.session.type(password)
        self.wait_for_row(21, "*" * len(password))
        published = [self.text().getText(0, -1)] + every_text_of(application)
        published += [str(e[3]) for e in self.reader.events]
        self.assertFalse([t for t in published if password in t or password.lower() in t.lower()])
        inserted, _ = self.inserted(before)
        self.assertEqual(inserted, "*" * len(password))

    def test_a_refused_password_is_read_as_a_red_line(self):
        self.start(accessibility=True)
        frame = self.reader.wait(lambda: self.reader.application("Velmarrow").getChildAtIndex(0), "the frame")
        self.terminal = frame.getChildAtIndex(0)
        self.wait_for_row(6, MENU[-1])
        self.session.focus()
        self.session.type("1")
        self.wait_for_row(5, "can fit 100 characters per line. Type your message now:")
        self.session.type("Hi")
        self.session.key("Return")
        self.wait_for_row(19, " " * 29 + "Now enter a 2 character minimum password:")
        before = len(self.reader.events)
        self.session.type("x")
        self.session.key("Return")
        refusal = "Your password is too short. It must be at least 2 characters long. Try again."
        self.wait_for_row(22, refusal)
        self.reader.wait(lambda: refusal in self.inserted(before)[0], "the red line as inserted text")
        text = self.text()
        start = len("\n".join(self.rows()[:22])) + 1
        attributes, run_start, run_end = text.getAttributeRun(start + 5, False)
        self.assertIn("fg-color:255,0,0", attributes)
        self.assertLessEqual(run_start, start)
        self.assertGreaterEqual(run_end, start + len(refusal))
        # The lines around it keep their own colour.
        attributes, _, _ = text.getAttributeRun(len("\n".join(self.rows()[:19])) + 35, False)
        self.assertIn("fg-color:204,153,255", attributes)

    def test_a_reader_turned_on_later_is_found_when_the_window_gets_the_focus_back(self):
        self.start(accessibility=True, enabled=False)
        self.session.wait_for_screen(welcome_screen(), "the welcome screen")
        self.bus.enable()
        root = self.session.x(["xdotool", "search", "--maxdepth", "0", "--name", ""]).stdout.split()[0]
        desktop = self.reader.pyatspi.Registry.getDesktop(0)

        def found_after_a_focus_change():
            # Away from the window and back; the program looks again at most every 3 s.
            self.session.x(["xdotool", "windowfocus", root], check=False)
            self.session.focus()
            self.reader.pump()
            return any(desktop.getChildAtIndex(i) and desktop.getChildAtIndex(i).name == "Velmarrow"
                       for i in range(desktop.childCount))
        self.reader.wait(found_after_a_focus_change, "the program on the accessibility bus")
        frame = self.reader.application("Velmarrow").getChildAtIndex(0)
        self.terminal = frame.getChildAtIndex(0)
        self.wait_for_row(6, MENU[-1])

    def test_without_a_session_bus_the_welcome_screen_is_as_ever(self):
        runtime = tempfile.mkdtemp(prefix="velmarrow_no_bus_")
        try:
            for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
                self.session.env.pop(name, None)
            self.session.env["XDG_RUNTIME_DIR"] = runtime
            self.session.start()
            self.session.wait_for_screen(welcome_screen(), "the welcome screen")
        finally:
            shutil.rmtree(runtime, ignore_errors=True)

    def test_with_a_session_bus_but_no_accessibility_bus_the_welcome_screen_is_as_ever(self):
        self.start(accessibility=False)
        self.session.wait_for_screen(welcome_screen(), "the welcome screen")
        # The program answers keys as ever.
        self.session.focus()
        self.session.type("1")
        self.session.wait_for_screen(welcome_screen().box(0, 0, 799, 599, 0).text(
            1, 1, 0xCC99FF, "Your message may contain any of the following characters: (No commas or "
            "quotation marks. Use the"), "the instructions", box=(0, 0, 800, 16))


if __name__ == "__main__":
    unittest.main()
