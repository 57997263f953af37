"""The real program as a Wayland client of weston, driven with real keys.

Run one with, from this folder:
VELMARROW_PROGRAM=.../velmarrow python3 -m unittest -v test_wayland.Wayland.test_welcome_screen
"""
import os
import sys
import types
import unittest
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import differences, wait_for, welcome_screen  # noqa: E402
from test_program import PROGRAM, check_make_then_read_appends, read_password_screen, result_screen  # noqa: E402
from weston import WestonSession  # noqa: E402
from xsession import image_from_surface  # noqa: E402

PROBE = os.environ.get("VELMARROW_WINDOW_PROBE", "")


class Wayland(unittest.TestCase):
    def started(self, picture_scale=1, **kwargs):
        session = WestonSession(PROGRAM, **kwargs)
        self.addCleanup(session.stop)
        session.scale = picture_scale
        session.start()
        session.focus()
        session.wait_for_screen(welcome_screen(), "the welcome screen")
        return session

    def wait_for_output(self, session, expected, what):
        last = [None]

        def shows():
            # All but the 8 x 8 corner where weston's parked pointer shows its tip.
            shot = session.output_picture()
            width, height = expected.size
            for box in ((0, 0, width, height - 8), (0, height - 8, width - 8, height)):
                last[0] = differences(shot, expected, box)
                if last[0][0] != 0:
                    return False
            return True

        try:
            wait_for(shows, what)
        except AssertionError:
            session.output_picture().save(session.work_dir / "failed.png")
            raise AssertionError(f"{what}: {last[0][0]} pixels differ, first {last[0][1]}") from None

    def test_welcome_screen(self):
        session = self.started()
        x1, y1, x2, y2 = session.surface_box()
        self.assertEqual((x2 - x1, y2 - y1), (800, 600))

    def test_output_scale_2_doubles_the_window(self):
        session = self.started(picture_scale=2, scale=2)
        x1, y1, x2, y2 = session.surface_box()
        self.assertEqual((x2 - x1, y2 - y1), (800, 600))  # units of the output: 1600 x 1200 pixels
        session.key("2")
        session.wait_for_screen(read_password_screen(0), "the password question")

    def test_velmarrow_scale_1_keeps_800_by_600_pixels_on_a_doubled_output(self):
        session = self.started(picture_scale=1, scale=2, env={"VELMARROW_SCALE": "1"})
        x1, y1, x2, y2 = session.surface_box()
        self.assertEqual((x2 - x1, y2 - y1), (400, 300))

    def test_make_then_read_appends_the_message(self):
        check_make_then_read_appends(self, self.started())

    def check_full_screen_and_back(self, output, factor):
        session = self.started(output=output)
        session.key("alt+Return")
        width, height = output
        expected = Image.new("RGB", output, (0, 0, 0))
        scaled = welcome_screen().image.resize((800 * factor, 600 * factor), Image.NEAREST)
        expected.paste(scaled, ((width - 800 * factor) // 2, (height - 600 * factor) // 2))
        self.wait_for_output(session, expected, f"the picture enlarged {factor} times on black over the output")
        wait_for(lambda: session.surface_box() == (0, 0, width, height), "the surface covering the output")

        session.key("alt+Return")
        wait_for(lambda: (lambda box: box and (box[2] - box[0], box[3] - box[1]) == (800, 600))(
            session.surface_box()), "the 800 x 600 window again")
        session.wait_for_screen(welcome_screen(), "the window after the switch back")
        # The Enter of Alt+Enter never reached the menu: a key typed now is
        # the first it sees.
        session.key("2")
        session.wait_for_screen(read_password_screen(0), "the read flow after the switches")

    def test_alt_enter_fills_the_output_and_returns(self):
        self.check_full_screen_and_back((1024, 800), 1)

    def test_alt_enter_fills_a_larger_output_two_times_and_returns(self):
        self.check_full_screen_and_back((1700, 1300), 2)

    def test_close_button_changes_nothing_and_4_quits(self):
        session = self.started()
        session.close_request()
        session.key("2")
        session.wait_for_screen(read_password_screen(0), "the read flow, showing the close was ignored")
        self.assertTrue(session.alive())
        session.type("pw")
        session.key("Return")
        session.wait_for_screen(result_screen(""), "the empty message")
        session.key("n")
        session.wait_for_screen(welcome_screen(), "the menu again")
        session.key("4")
        self.assertEqual(session.wait_exit(), 0)


@unittest.skipUnless(PROBE, "VELMARROW_WINDOW_PROBE is not set")
class WaylandWindow(unittest.TestCase):
    """window_probe's console window under weston: its picture and its close button."""

    def test_surface_shown_exactly_and_close_button_queues_the_close_key(self):
        session = WestonSession(PROBE, args=["console"])
        self.addCleanup(session.stop)
        session.start()
        session.child.expect("ready")
        dump = session.work_dir / "surface"
        session.child.send(f"dump {dump}")
        session.child.expect("dumped")
        # The probe's picture has pixels one blue step apart and one whose
        # ignored top byte is set, which a compositor must not take as alpha.
        surface = types.SimpleNamespace(image=image_from_surface(dump.read_bytes()))
        session.wait_for_screen(surface, "the surface in weston")

        seen = []

        def poll_until(code):
            def arrived():
                key = session.child.ask("poll")
                if key != "key ":
                    seen.append(key[4:])
                return key == "key " + code
            wait_for(arrived, f"the code {code}")

        session.close_request()
        poll_until("ff6b")
        session.close_request()
        session.key("x")
        poll_until("78")
        self.assertEqual(seen, ["ff6b", "ff6b", "78"])
        self.assertTrue(session.alive())
        session.wait_for_screen(surface, "the surface still shown")


if __name__ == "__main__":
    unittest.main()
