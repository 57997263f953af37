"""The SDL backend in a real window under Xvfb, through window_probe.

Every test starts its own X server (no window manager) and waits for
conditions, never for fixed times. VELMARROW_WINDOW_PROBE names the program.
"""
import array
import os
import shutil
import tempfile
import unittest
from pathlib import Path

from PIL import Image

import x11_close
from xsession import Child, XServer, first_difference, image_from_surface, wait_for

PROBE = os.environ.get("VELMARROW_WINDOW_PROBE", "")
TITLE = "Velmarrow. (By Quembly \u2014 January 2015.)"


def centred(screen_width, screen_height):
    return ((screen_width - 800) // 2, (screen_height - 600) // 2, 800, 600)


class ConsoleWindow:
    """window_probe console in its own X server: the console's real window."""

    def __init__(self, test, screen="1280x1024x24"):
        self.test = test
        self.server = XServer(screen).start()
        test.addCleanup(self.server.stop)
        self.dir = Path(tempfile.mkdtemp(prefix="velmarrow_window_"))
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.child = Child(self.server.env, [PROBE, "console"])
        test.addCleanup(self.child.stop)
        self.child.expect("ready")
        self.window = wait_for(lambda: (self.server.windows_of(self.child.pid) or [None])[0],
                               "the window to be mapped")

    def dump(self, command="dump"):
        path = self.dir / command
        self.child.send(f"{command} {path}")
        self.child.expect("dumped")
        return path.read_bytes()

    def surface(self):
        return image_from_surface(self.dump())

    def wait_for_picture(self, expected, what, area="window"):
        """Waits until a screenshot equals expected: of the window itself ("window"), of the
        whole screen (None), or of the screen cropped to the window's place ("screen")."""
        last = [None]

        def take():
            if area == "window":
                return self.server.screenshot(self.window)
            shot = self.server.screenshot()
            if area == "screen":
                x, y, width, height = self.server.geometry(self.window)
                shot = shot.crop((x, y, x + width, y + height))
            return shot

        def shows():
            last[0] = first_difference(take(), expected)
            return last[0] is None

        try:
            wait_for(shows, what)
        except AssertionError:
            kept = Path(tempfile.mkdtemp(prefix="velmarrow_window_failed_"))
            take().save(kept / "actual.png")
            expected.save(kept / "expected.png")
            raise AssertionError(f"{what}: {last[0]} (pictures in {kept})") from None

    def wait_for_geometry(self, geometry, what):
        last = [None]

        def placed():
            last[0] = self.server.geometry(self.window)
            return last[0] == geometry

        try:
            wait_for(placed, what)
        except AssertionError:
            raise AssertionError(f"{what}: the window is at {last[0]}, not {geometry}") from None

    def keys(self, *names, delay_ms=20):
        self.server.run(["xdotool", "key", "--delay", str(delay_ms), *names])

    def poll_until(self, code, what):
        """Polls the key queue until code arrives; returns every code seen on the way, code included."""
        seen = []

        def arrived():
            key = self.child.ask("poll")
            if key != "key ":
                seen.append(key[4:])
            return key == "key " + code

        wait_for(arrived, what)
        return seen


@unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
class Picture(unittest.TestCase):
    def test_window_shows_the_surface_centred_with_title_and_icon(self):
        w = ConsoleWindow(self)
        self.assertEqual(w.server.geometry(w.window), centred(1280, 1024))
        surface = w.surface()
        # The probe's picture includes pixels that differ only in the lowest
        # blue bit, and one whose ignored top byte is set.
        self.assertEqual(surface.getpixel((100, 594)), (0xFF, 0xFE, 0xFF))
        self.assertEqual(surface.getpixel((101, 594)), (0xFF, 0xFF, 0xFF))
        self.assertEqual(surface.getpixel((0, 599)), (0x12, 0x34, 0x56))
        w.wait_for_picture(surface, "the window shows the surface")

        with x11_close.Display(w.server.display) as display:
            self.assertEqual(display.property(w.window, "_NET_WM_NAME"),
                             ("UTF8_STRING", 8, TITLE.encode("utf-8")))
            kind, size, icon = display.property(w.window, "_NET_WM_ICON")
        self.assertEqual((kind, size, icon[:2]), ("CARDINAL", 32, [32, 32]))
        expected_icon = list(array.array("I", w.dump("icon")))
        self.assertEqual(icon[2:], expected_icon)

    def test_uncovered_window_is_drawn_again(self):
        w = ConsoleWindow(self)
        surface = w.surface()
        w.wait_for_picture(surface, "the first picture")
        with x11_close.Display(w.server.display) as display:
            # The screen keeps the cover's white where the window does not draw.
            cover = display.cover(0, 0, 1280, 1024, 0xFFFFFF)
            white = Image.new("RGB", (800, 600), (255, 255, 255))
            w.wait_for_picture(white, "the cover over the window", area="screen")
            display.destroy(cover)
            w.wait_for_picture(surface, "the window drawn again once uncovered", area="screen")

    def test_close_request_queues_the_close_key_and_keeps_the_window(self):
        w = ConsoleWindow(self)
        self.assertEqual(w.child.ask("poll"), "key ")
        w.server.run(["/usr/bin/python3", str(Path(__file__).with_name("x11_close.py")), str(w.window)])
        self.assertEqual(w.poll_until("ff6b", "the close key"), ["ff6b"])
        # A second request, then a typed key as a marker: each request queues
        # exactly one close key and nothing else happens in between.
        w.server.run(["/usr/bin/python3", str(Path(__file__).with_name("x11_close.py")), str(w.window)])
        w.keys("x")
        self.assertEqual(w.poll_until("78", "the typed marker"), ["ff6b", "78"])
        self.assertTrue(w.child.alive())
        self.assertIn(w.window, w.server.windows_of(w.child.pid))
        w.wait_for_picture(w.surface(), "the window still shows the surface")
        self.assertEqual(w.child.ask("quit"), "closed")
        wait_for(lambda: not w.server.windows_of(w.child.pid), "the window to go")


@unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
class KeyCodes(unittest.TestCase):
    """Real key presses into the real window, read back with pollKey."""

    def test_keys_reach_the_queue_with_their_codes(self):
        w = ConsoleWindow(self)
        cases = [
            (["Up"], ["ff48"]), (["ctrl+Up"], ["ff8d"]), (["alt+Up"], ["ff98"]), (["shift+Up"], ["ff48"]),
            (["Home", "End", "Prior", "Next", "Insert", "Delete"], ["ff47", "ff4f", "ff49", "ff51", "ff52", "ff53"]),
            (["F1"], ["ff3b"]), (["shift+F1"], ["ff54"]), (["ctrl+F1"], ["ff5e"]), (["alt+F1"], ["ff68"]),
            (["F11", "F12"], ["ff85", "ff86"]),
            (["alt+q", "alt+m"], ["ff10", "ff32"]),  # no "q" or "m" after them
            (["ctrl+a", "ctrl+z"], ["01", "1a"]),
            (["Return", "KP_Enter", "ctrl+Return"], ["0d", "0d", "0a"]),
            (["Escape", "Tab", "BackSpace"], ["1b", "09", "08"]),
            (["eacute", "sterling", "yen"], ["82", "9c", "9d"]),
            (["a", "shift+a", "1"], ["61", "41", "31"]),
            (["shift", "ctrl", "Caps_Lock", "Caps_Lock"], []),  # keys with no code queue nothing
            (["alt+F4"], ["ff6b"]),
        ]
        for keys, codes in cases:
            with self.subTest(keys=keys):
                # xdotool binds keys it has no keycode for just for the press:
                # slowly, or the binding races the press.
                w.keys(*keys, "x", delay_ms=100)
                self.assertEqual(w.poll_until("78", "the marker key"), codes + ["78"])
        self.assertTrue(w.child.alive(), "Alt+F4 closed nothing")


@unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
class FullScreen(unittest.TestCase):
    def check_full_screen_and_back(self, screen, factor, enter):
        w = ConsoleWindow(self, screen)
        width, height = w.server.width, w.server.height
        surface = w.surface()
        w.wait_for_picture(surface, "the window before the switch")

        enter(w)
        w.wait_for_geometry((0, 0, width, height), "the window covering the screen")
        expected = Image.new("RGB", (width, height), (0, 0, 0))
        scaled = surface.resize((800 * factor, 600 * factor), Image.NEAREST)
        expected.paste(scaled, ((width - 800 * factor) // 2, (height - 600 * factor) // 2))
        w.wait_for_picture(expected, f"the picture enlarged {factor} times on black", area=None)

        w.keys("alt+Return")
        w.wait_for_geometry(centred(width, height), "the centred window again")
        w.wait_for_picture(surface, "the window after the switch back")
        # The Enter of Alt+Enter never reaches the key queue.
        self.assertEqual(w.child.ask("poll"), "key ")

    def test_alt_enter_fills_a_screen_at_factor_1_and_returns(self):
        self.check_full_screen_and_back("1280x1024x24", 1, lambda w: w.keys("alt+Return"))

    def test_alt_enter_fills_a_screen_at_factor_2_and_returns(self):
        self.check_full_screen_and_back("1600x1200x24", 2, lambda w: w.keys("alt+KP_Enter"))

    def test_alt_enter_on_a_screen_smaller_than_the_window_keeps_the_window(self):
        w = ConsoleWindow(self, "640x480x24")
        self.assertEqual(w.server.geometry(w.window), (-80, -60, 800, 600))
        w.keys("alt+Return", "x")
        self.assertEqual(w.poll_until("78", "the key typed after Alt+Enter"), ["78"])
        self.assertEqual(w.server.geometry(w.window), (-80, -60, 800, 600))

    def test_maximize_gives_full_screen(self):
        def maximize(w):
            # What a window manager does when its maximize button is pressed.
            with x11_close.Display(w.server.display) as display:
                display.set_atoms(w.window, "_NET_WM_STATE",
                                  ["_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"])

        self.check_full_screen_and_back("1280x1024x24", 1, maximize)


# Keysyms that Xvfb's keyboard map has on no key.
KEYSYMS_OUTSIDE_THE_MAP = {"eacute", "sterling", "yen", "EuroSign"}


class Events(unittest.TestCase):
    """The backend alone (window_probe events): what each key gives."""

    def start(self, layout=None, interval_ms=10):
        server = XServer().start()
        self.addCleanup(server.stop)
        if layout:
            server.run(["setxkbmap", layout])
        child = Child(server.env, [PROBE, "events", str(interval_ms)])
        self.addCleanup(child.stop)
        child.expect("ready")
        self.server, self.child = server, child
        # The window is raised and takes the keyboard focus by itself.
        wait_for(lambda: self.child.read_line() == "active", "the window to become active")

    def events_for(self, *keys):
        """The key, text and request events that the keys give, up to a marker key."""
        # xdotool binds a keysym the keyboard map lacks to a spare keycode for
        # the press alone and takes the binding back after the delay; a window
        # that reads the key after that finds nothing on it. A slow build (the
        # thread sanitizer's) needs the longer time.
        unbound = any(key in KEYSYMS_OUTSIDE_THE_MAP for key in keys)
        self.server.run(["xdotool", "key", "--delay", "250" if unbound else "20", *keys, "F11"])
        seen = []
        while True:
            line = self.child.read_line()
            if line == "key F11":
                return seen
            if not line.startswith(("repaint", "active", "inactive")):
                seen.append(line)

    @unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
    def test_keys_text_and_modifiers(self):
        self.start()
        cases = [
            (["a"], ["key A", "text 0061"]),
            (["shift+a"], ["key Shift shift", "key A shift", "text 0041 shift"]),
            (["ctrl+h"], ["key Control ctrl", "key H ctrl"]),
            (["ctrl+Right"], ["key Control ctrl", "key Right ctrl"]),
            (["105"], ["key Control ctrl"]),  # the right Ctrl key
            (["alt+q"], ["key Alt alt", "key Q alt", "text 0071 alt"]),
            (["108", "64"], ["key Alt alt", "key Alt alt"]),  # the right and left Alt keys
            (["alt+F4"], ["key Alt alt", "key F4 alt"]),
            (["F10", "F12", "Escape", "Return", "KP_Enter", "BackSpace", "Tab"],
             ["key F10", "key F12", "key Escape", "key Enter", "key KeypadEnter", "key Backspace", "key Tab"]),
            (["Home", "End", "Prior", "Next", "Insert", "Delete", "Up", "Down", "Left"],
             ["key Home", "key End", "key PageUp", "key PageDown", "key Insert", "key Delete", "key Up",
              "key Down", "key Left"]),
            (["eacute", "sterling"], ["text 00E9", "text 00A3"]),
            (["EuroSign"], ["text 20AC"]),
            (["Print", "Caps_Lock", "Caps_Lock"], ["key Other", "key CapsLock", "key CapsLock"]),
            # Keycode 80 is the keypad's 8: a cursor key with Num Lock off, a digit with it on.
            (["80", "Num_Lock", "80", "Num_Lock"],
             ["key Keypad8", "key NumLock numlock", "key Keypad8 numlock", "text 0038 numlock",
              "key NumLock"]),
        ]
        for keys, expected in cases:
            with self.subTest(keys=keys):
                self.assertEqual(self.events_for(*keys), expected)

    @unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
    def test_a_held_key_repeats(self):
        self.start()
        self.server.run(["xdotool", "keydown", "a"])
        try:
            lines = [self.child.read_line(), self.child.read_line()]
            wait_for(lambda: lines.append(self.child.read_line()) or lines[-1] == "key A repeat", "a repeat")
            lines.append(self.child.read_line())
        finally:
            self.server.run(["xdotool", "keyup", "a"])
        self.assertEqual(lines[:2], ["key A", "text 0061"])
        self.assertEqual(set(lines[2:]), {"key A repeat", "text 0061"})

    @unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
    def test_text_has_the_modifiers_of_its_key_when_taken_late(self):
        # Taken only every 300 ms, the key goes down and up, modifiers
        # included, before its events are read.
        self.start(interval_ms=300)
        self.assertEqual(self.events_for("shift+a", "alt+q", "b"),
                         ["key Shift shift", "key A shift", "text 0041 shift", "key Alt alt", "key Q alt",
                          "text 0071 alt", "key B", "text 0062"])

    @unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
    def test_letters_follow_the_key_position(self):
        self.start(layout="fr")
        # On a French keyboard the key at the position of A types "q", and so on.
        self.assertEqual(self.events_for("a", "q", "z", "w"),
                         ["key Q", "text 0061", "key A", "text 0071", "key W", "text 007A", "key Z",
                          "text 0077"])

    @unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
    def test_alt_graph_types_its_character_and_no_alt_combination(self):
        self.start(layout="de")
        # AltGr (right Alt, keycode 108) with Q types "@" on a German keyboard;
        # left Alt with Q stays the Alt combination whose text is dropped later.
        self.assertEqual(self.events_for("108+q", "alt+q"),
                         ["key Alt alt", "text 0040", "key Alt alt", "key Q alt", "text 0071 alt"])

    @unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
    def test_alt_enter_toggles_and_close_is_reported_once(self):
        self.start()
        self.assertEqual(self.events_for("alt+Return", "alt+KP_Enter", "Return"),
                         ["key Alt alt", "fullscreen", "key Alt alt", "fullscreen", "key Enter"])
        window = self.server.windows_of(self.child.pid)[0]
        with x11_close.Display(self.server.display) as display:
            display.send_close(window)
        self.assertEqual(self.events_for("b"), ["close", "key B", "text 0062"])
        self.assertIn(window, self.server.windows_of(self.child.pid))
        self.child.send("quit")
        self.child.expect("closed")


class NoDisplay(unittest.TestCase):
    @unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
    def test_open_window_fails_and_says_why(self):
        free_display = ":" + str(next(n for n in range(190, 300) if not os.path.exists(f"/tmp/.X{n}-lock")))
        cases = [
            ({}, "open failed: no display could be opened (DISPLAY is not set)"),
            ({"DISPLAY": free_display},
             f'open failed: no display could be opened (DISPLAY is "{free_display}")'),
            # A driver asked for by name is taken, even an invisible one.
            ({"SDL_VIDEODRIVER": "dummy"}, "ready"),
            ({"SDL_VIDEODRIVER": "offscreen"}, "ready"),
        ]
        base = {name: value for name, value in os.environ.items()
                if name not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        for env, expected in cases:
            with self.subTest(env=env):
                child = Child(dict(base, **env), [PROBE, "console"])
                try:
                    child.expect(expected)
                    if expected == "ready":
                        self.assertEqual(child.ask("quit"), "closed")
                    self.assertEqual(child.wait(), 0 if expected == "ready" else 1)
                    if not env:
                        # Nothing is tried, so nothing else complains on stderr.
                        self.assertEqual(child.stderr_lines, [])
                finally:
                    child.stop()


class Tone(unittest.TestCase):
    def play(self, env):
        base = {name: value for name, value in os.environ.items() if not name.startswith("SDL_")}
        child = Child(dict(base, **env), [PROBE, "tone", "1000", "250"])
        self.addCleanup(child.stop)
        line = child.read_line()
        self.assertTrue(line.startswith("tone "), line)
        child.wait()
        return float(line[5:]), child

    @unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
    def test_disk_recording_is_1000_hz_for_250_ms(self):
        directory = tempfile.mkdtemp(prefix="velmarrow_tone_")
        self.addCleanup(shutil.rmtree, directory, True)
        path = Path(directory) / "tone.raw"
        self.play({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": str(path)})
        samples = array.array("h", path.read_bytes())
        loud = [i for i, v in enumerate(samples) if v != 0]
        self.assertTrue(loud, "the recording is silent")
        # The sine starts and ends on a zero, which lies one sample outside the loud part.
        duration_ms = (loud[-1] - loud[0] + 2) * 1000 / 44100
        self.assertAlmostEqual(duration_ms, 250.0, delta=0.05)
        rising = [i - samples[i] / (samples[i] - samples[i - 1])
                  for i in range(loud[0], loud[-1] + 1) if samples[i - 1] < 0 <= samples[i]]
        frequency_hz = (len(rising) - 1) * 44100 / (rising[-1] - rising[0])
        self.assertAlmostEqual(frequency_hz, 1000.0, delta=0.5)
        self.assertEqual(max(samples), -min(samples))
        # The device is closed soon after the tone, not left playing silence.
        self.assertLess((len(samples) - loud[-1]) * 1000 / 44100, 100)

    @unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
    def test_tone_while_the_window_is_open(self):
        # The audio starts on the program's thread while the window thread
        # keeps taking events; both go on working.
        directory = tempfile.mkdtemp(prefix="velmarrow_tone_")
        self.addCleanup(shutil.rmtree, directory, True)
        path = Path(directory) / "tone.raw"
        server = XServer().start()
        self.addCleanup(server.stop)
        server.env.update({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": str(path)})
        child = Child(server.env, [PROBE, "console"])
        self.addCleanup(child.stop)
        child.expect("ready")
        window = wait_for(lambda: (server.windows_of(child.pid) or [None])[0], "the window")
        with x11_close.Display(server.display) as display:
            for _ in range(2):
                display.send_close(window)
                self.assertEqual(child.ask("tone"), "toned")
        samples = array.array("h", path.read_bytes())
        loud = [i for i, v in enumerate(samples) if v != 0]
        self.assertAlmostEqual((loud[-1] - loud[0] + 2) * 1000 / 44100, 250.0, delta=0.05)
        codes = []
        wait_for(lambda: codes.append(child.ask("poll")) or codes.count("key ff6b") == 2, "two close keys")
        self.assertEqual([c for c in codes if c != "key "], ["key ff6b", "key ff6b"])
        self.assertEqual(child.ask("quit"), "closed")

    @unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
    def test_without_audio_device_the_tone_lasts_as_long(self):
        cases = [
            {},                                      # whatever the machine has: ALSA without a card here
            {"SDL_AUDIODRIVER": "no-such-driver"},   # the audio subsystem does not start
        ]
        for env in cases:
            with self.subTest(env=env):
                took_ms, child = self.play(env)
                self.assertGreaterEqual(took_ms, 240)
                self.assertLess(took_ms, 1000)
                self.assertFalse([line for line in child.stderr_lines if "ALSA lib" in line],
                                 child.stderr_lines)


if __name__ == "__main__":
    unittest.main()
