"""The program on a high-density X display: a window enlarged by the desktop's
whole step, each pixel a square block, driven with real keys.

Run one with, from this folder:
VELMARROW_PROGRAM=.../velmarrow python3 -m unittest -v test_scaled.Scaled.test_xft_dpi_192_doubles_the_window
"""
import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from PIL import Image  # noqa: E402

from harness import UNDER_WINE, Session, differences, wait_for, welcome_screen  # noqa: E402
from test_program import PROGRAM, expected_bitmap, make_message, read_message  # noqa: E402

SCREEN = "3840x2160x24"


class Scaled(unittest.TestCase):
    def started(self, scale, resources=None, env=None):
        """The program on a 4K screen with the X resources given, expected enlarged scale times."""
        session = Session(PROGRAM, screen=SCREEN)
        self.addCleanup(session.stop)
        if resources is not None:
            session.x(["xrdb", "-merge"], input_bytes=resources.encode())
        session.env.update(env or {})
        session.scale = scale
        session.start()
        session.focus()
        x, y, width, height = session.xvfb.geometry(int(session.window))
        self.assertEqual((width, height), (800 * scale, 600 * scale))
        self.assertEqual(x, (3840 - width) // 2)
        if not UNDER_WINE:  # Wine centres the frame, whose caption it does not draw here
            self.assertEqual(y, (2160 - height) // 2)
        session.wait_for_screen(welcome_screen(), f"the welcome screen enlarged {scale} times")
        return session

    def test_xft_dpi_192_doubles_the_window_and_keys_make_and_read(self):
        session = self.started(2, "Xft.dpi:\t192\nXcursor.size:\t48\n")
        make_message(session, "Hello| world", "pw")
        self.assertEqual((session.work_dir / "WhiteSample.bmp").read_bytes(), expected_bitmap("Hello| world", "pw"))
        read_message(session, "pw", "Hello, world")

    def test_full_screen_takes_its_own_largest_step_and_returns_to_the_doubled_window(self):
        session = self.started(2, "Xft.dpi:\t192\n")
        session.key("alt+Return")
        wait_for(lambda: session.xvfb.geometry(int(session.window)) == (0, 0, 3840, 2160), "full screen")
        # 3 steps fit 2160 rows, centred on black.
        expected = Image.new("RGB", (3840, 2160), (0, 0, 0))
        expected.paste(welcome_screen().image.resize((2400, 1800), Image.NEAREST), (720, 180))
        wait_for(lambda: differences(session.screenshot(), expected, (0, 0, 3840, 2160))[0] == 0,
                 "the picture enlarged 3 times in full screen")
        session.key("alt+Return")
        wait_for(lambda: session.xvfb.geometry(int(session.window)) == (1120, 480, 1600, 1200),
                 "the doubled window again")
        session.wait_for_screen(welcome_screen(), "the doubled window's picture")

    @unittest.skipUnless(UNDER_WINE and os.environ.get("VELMARROW_EXPECT_DPI") == "192",
                         "needs velmarrow.exe under Wine with its LogPixels at 192")
    def test_windows_program_at_192_dpi_doubles_the_window_and_keys_make(self):
        session = self.started(2)
        make_message(session, "Hello| world", "pw")
        self.assertEqual((session.work_dir / "WhiteSample.bmp").read_bytes(), expected_bitmap("Hello| world", "pw"))

    def test_gdk_scale_3_comes_before_xft_dpi(self):
        self.started(3, "Xft.dpi:\t192\n", {"GDK_SCALE": "3"})

    def test_velmarrow_scale_1_keeps_800_by_600(self):
        self.started(1, "Xft.dpi:\t192\n", {"VELMARROW_SCALE": "1"})

    def test_velmarrow_scale_2_on_an_unscaled_desktop(self):
        self.started(2, env={"VELMARROW_SCALE": "2"})

    def test_a_scale_too_large_for_the_screen_takes_the_largest_that_fits(self):
        # 3200 x 2400 would not fit 2160 rows.
        self.started(3, "Xft.dpi:\t384\n")

    def test_no_resources_keep_800_by_600(self):
        self.started(1)

    def test_velmarrow_scale_that_does_not_fit_says_so_and_keeps_800_by_600(self):
        session = Session(PROGRAM, screen="1024x768x24")
        self.addCleanup(session.stop)
        session.env["VELMARROW_SCALE"] = "2"
        session.start()
        session.focus()
        self.assertEqual(session.xvfb.geometry(int(session.window))[2:], (800, 600))
        session.wait_for_screen(welcome_screen(), "the welcome screen at its own size")
        session.key("4")
        self.assertEqual(session.wait_exit(), 0)
        self.assertEqual(session.process.stderr.read().decode(),
                         "velmarrow: VELMARROW_SCALE=2 (1600 x 1200) does not fit the screen "
                         "(1024 x 768); using 1 (800 x 600)\n")

    def test_velmarrow_scale_that_fits_says_nothing(self):
        session = self.started(2, env={"VELMARROW_SCALE": "2"})
        session.key("4")
        self.assertEqual(session.wait_exit(), 0)
        self.assertEqual(session.process.stderr.read(), b"")


if __name__ == "__main__":
    unittest.main()
