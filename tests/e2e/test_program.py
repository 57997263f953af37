"""End-to-end tests: the real program in a real window, driven with real keys.

Run one with: python3 -m unittest tests.e2e.test_program.Program.test_welcome_screen
from the source folder, with VELMARROW_PROGRAM naming the built program.
"""
import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import UNDER_WINE, Screen, Session, wait_for, welcome_screen  # noqa: E402

PROGRAM = Path(os.environ.get("VELMARROW_PROGRAM", Path(__file__).resolve().parents[2] / "build" / "velmarrow"))

WHITE, INSTRUCTION, RESULT, ERROR = 0xFFFFFF, 0xCC99FF, 0xFF9933, 0xFF0000
PASSWORD_PROMPT = "Now enter a 2 character minimum password:"
PASSWORD_RANGE = "(Any symbol mentioned above, up to ASCII character 157 [\x9d])"
BITMAP_HEADER = bytes.fromhex(
    "424d360807000000000036000000280000000001000058020000010018000000"
    "00000008070012 0b0000120b00000000000000000000".replace(" ", ""))


def expected_bitmap(message, password):
    """WhiteSample.bmp for a message and password, computed independently."""
    pixels = bytearray(b"\xff\xfe\xff" * (256 * 600))
    for index, char in enumerate(message.encode("latin-1")[:600]):
        key = password.encode("latin-1")[index % len(password)]
        x = char + key - 64
        offset = (599 - index) * 768 + 3 * x
        pixels[offset:offset + 3] = b"\xff\xff\xff"
    return BITMAP_HEADER + bytes(pixels)


def instruction_screen():
    screen = Screen()
    screen.text(1, 1, INSTRUCTION,
                "Your message may contain any of the following characters: (No commas or quotation marks. Use the")
    screen.text(2, 1, INSTRUCTION, "pipe / vertical line [|] to represent commas.)")
    screen.text(3, 1, WHITE, "".join(chr(c) for c in range(32, 127) if c not in (34, 44)))
    screen.text(4, 1, WHITE, "".join(chr(c) for c in range(127, 160)))
    screen.text(5, 1, INSTRUCTION,
                "& it can be up to 600 characters long. Anything more will be lopped off. To give you an idea, you")
    screen.text(6, 1, INSTRUCTION, "can fit 100 characters per line. Type your message now:")
    return screen


def password_prompts(screen):
    screen.text(20, 30, INSTRUCTION, PASSWORD_PROMPT)
    screen.text(21, 20, INSTRUCTION, PASSWORD_RANGE)
    return screen


def read_password_screen(masked):
    screen = Screen().text(1, 33, INSTRUCTION, "Please enter the correct password:")
    return screen.text(2, 1, WHITE, "*" * masked)


def result_screen(message):
    screen = Screen().text(1, 39, RESULT, "The hidden message is:")
    screen.text(3, 1, WHITE, message)
    row = 4 + len(message) // 100 if message else 4
    return screen.text(row, 1, RESULT, "Append to the Messages text file? (Y for yes, N for no.)")


def make_message(session, message, password):
    """Menu choice 1 with a typed message and password, back to the menu."""
    session.key("1")
    session.wait_for_screen(instruction_screen(), "the instructions")
    session.type(message)
    session.key("Return")
    session.wait_for_screen(password_prompts(instruction_screen().text(8, 1, WHITE, message)), "the password prompt")
    session.type(password)
    session.key("Return")
    session.wait_for_screen(welcome_screen(), "the menu after making")


def read_message(session, password, message):
    """Menu choice 2 with a typed password, up to the decoded message and the append question."""
    session.key("2")
    session.wait_for_screen(read_password_screen(0), "the password question")
    session.type(password)
    session.key("Return")
    session.wait_for_screen(result_screen(message), "the decoded message")


def check_make_then_read_appends(test, session):
    """A message made, read back with its password and appended to Messages.txt: the round trip that
    every kind of window must carry."""
    make_message(session, "Hello| world", "pw")
    test.assertEqual((session.work_dir / "WhiteSample.bmp").read_bytes(), expected_bitmap("Hello| world", "pw"))
    read_message(session, "pw", "Hello, world")
    session.key("y")
    session.wait_for_screen(welcome_screen(), "the menu after reading")
    test.assertEqual((session.work_dir / "Messages.txt").read_bytes(), b"Hello, world\r\n")


class Program(unittest.TestCase):
    def session(self, **kwargs):
        session = Session(PROGRAM, **kwargs)
        self.addCleanup(session.stop)
        return session

    def started(self, **kwargs):
        session = self.session(**kwargs).start()
        session.focus()
        session.wait_for_screen(welcome_screen(), "the welcome screen")
        return session

    def test_welcome_screen(self):
        self.started()

    def test_make_then_read_appends_the_message(self):
        check_make_then_read_appends(self, self.started())

    def test_convert_takes_the_first_field_of_to_hide(self):
        session = self.started(files={"ToHide.txt": b"Meet at noon, bring tea\r\n"})
        session.key("3")
        session.wait_for_screen(password_prompts(Screen()), "the password prompt without instructions")
        session.type("key")
        session.key("Return")
        session.wait_for_screen(welcome_screen(), "the menu after converting")
        self.assertEqual((session.work_dir / "WhiteSample.bmp").read_bytes(), expected_bitmap("Meet at noon", "key"))

    def test_refused_message_and_passwords_show_red_lines(self):
        session = self.started()
        session.key("1")
        session.wait_for_screen(instruction_screen(), "the instructions")
        session.type("ab\u00e1c")  # á arrives as code 160, outside the allowed range
        session.key("Return")
        screen = instruction_screen().text(8, 1, WHITE, "ab\xa0c")
        screen.text(9, 1, ERROR, "Invalid character in message, starting at character 3. Please re-type it.")
        session.wait_for_screen(screen, "the invalid-message line")

        session.type("ok")
        session.key("Return")
        password_prompts(screen.text(8, 1, WHITE, "ok"))
        session.wait_for_screen(screen, "the password prompt after a retry")

        session.type("a")
        session.key("Return")
        screen.text(22, 1, WHITE, "*")
        too_short = "Your password is too short. It must be at least 2 characters long. Try again."
        screen.text(23, 1, ERROR, too_short)
        session.wait_for_screen(screen, "the too-short line")

        session.type("x\u00e1")
        session.key("Return")
        screen.text(22, 1, WHITE, "**")
        screen.text(23, 1, ERROR, "Invalid character in password. Please re-type it.")
        session.wait_for_screen(screen, "the invalid-password line")

        session.type("pw")
        session.key("Return")
        session.wait_for_screen(welcome_screen(), "the menu after the retries")
        self.assertEqual((session.work_dir / "WhiteSample.bmp").read_bytes(), expected_bitmap("ok", "pw"))

    def test_reading_without_an_image_gives_an_empty_message(self):
        session = self.started()
        session.key("2")
        session.wait_for_screen(read_password_screen(0), "the password question")
        session.type("x")
        session.key("Return")
        session.wait_for_screen(result_screen(""), "the empty message")
        session.key("Y")
        session.wait_for_screen(welcome_screen(), "the menu after reading")
        self.assertEqual((session.work_dir / "Messages.txt").read_bytes(), b"\r\n")
        self.assertFalse((session.work_dir / "WhiteSample.bmp").exists())

    def test_close_box_and_alt_f4_change_nothing_and_4_quits(self):
        session = self.started()
        session.close_request()
        session.key("alt+F4")
        # A key typed after them is still taken in order: the menu ignored the two.
        session.key("2")
        session.wait_for_screen(read_password_screen(0), "the read flow, showing the close keys were ignored")
        self.assertTrue(session.alive())
        self.assertEqual(sorted(p.name for p in session.work_dir.iterdir()), [])
        session.type("pw")
        session.key("Return")
        session.wait_for_screen(result_screen(""), "the empty message")
        session.key("n")
        session.wait_for_screen(welcome_screen(), "the menu again")
        session.key("4")
        self.assertEqual(session.wait_exit(), 0)
        self.assertEqual(sorted(p.name for p in session.work_dir.iterdir()), [])

    def test_files_that_cannot_be_used_show_a_red_line_until_a_key(self):
        session = self.session()
        (session.work_dir / "WhiteSample.bmp").mkdir()
        (session.work_dir / "Messages.txt").mkdir()
        session.start()
        session.focus()
        session.wait_for_screen(welcome_screen(), "the welcome screen")

        def red_line(row, text):
            return Screen().text(row, 1, ERROR, text), (0, 16 * (row - 1), 800, 16 * row)

        # Choice 3 without ToHide.txt: nothing is asked; the close box does
        # not take the line away, a key does, and the menu comes back. (Had
        # the close box taken it, this "1" would start a make at once.)
        session.key("3")
        screen, row = red_line(1, "ToHide.txt could not be read, so nothing was saved. Press a key.")
        session.wait_for_screen(screen, "the red line about ToHide.txt", box=row)
        session.close_request()
        session.key("1")
        session.wait_for_screen(welcome_screen(), "the menu after the key")

        # A picture that cannot be written: the line below the password.
        session.key("1")
        session.wait_for_screen(instruction_screen(), "the instructions")
        session.type("hi")
        session.key("Return")
        session.wait_for_screen(password_prompts(instruction_screen().text(8, 1, WHITE, "hi")), "the password prompt")
        session.type("pw")
        session.key("Return")
        screen, row = red_line(23, "The picture could not be written to WhiteSample.bmp. Press a key.")
        session.wait_for_screen(screen, "the red line about WhiteSample.bmp", box=row)
        session.key("x")
        session.wait_for_screen(welcome_screen(), "the menu after the key")

        # The picture made is read all the same; its yes cannot be appended.
        read_message(session, "pw", "hi")
        session.key("y")
        screen, row = red_line(5, "Messages.txt could not be written, so the message was not kept. Press a key.")
        session.wait_for_screen(screen, "the red line about Messages.txt", box=row)
        session.key("x")
        session.wait_for_screen(welcome_screen(), "the menu after the key")
        session.key("4")
        self.assertEqual(session.wait_exit(), 0)
        self.assertTrue((session.work_dir / "WhiteSample.bmp").is_dir())
        self.assertTrue((session.work_dir / "Messages.txt").is_dir())

    @unittest.skipIf(UNDER_WINE, "the Windows program keeps the main thread for itself")
    def test_the_window_system_keeps_the_main_thread(self):
        session = self.started()
        pid = session.process.pid
        task = Path(f"/proc/{pid}/task")
        if (task / str(pid) / "wchan").read_text() in ("", "0"):
            self.skipTest("this kernel does not show where a thread waits (/proc/PID/wchan)")
        program = [t for t in task.iterdir() if (t / "comm").read_text().strip() == "program"]
        self.assertEqual(len(program), 1, "one thread named for the program's logic")
        # At the menu the main thread sleeps on the display connection and the
        # program's thread in its 20 ms polls.
        wait_for(lambda: "poll" in (task / str(pid) / "wchan").read_text(),
                 "the main thread waiting on the display connection")
        wait_for(lambda: "nanosleep" in (program[0] / "wchan").read_text(),
                 "the program's thread sleeping between its polls")
        session.key("4")
        self.assertEqual(session.wait_exit(), 0)

    def test_no_display_is_reported_and_fails(self):
        session = self.session(display_env=False)
        session.env.pop("DISPLAY", None)
        session.env.pop("WAYLAND_DISPLAY", None)
        session.start()
        code = session.wait_exit()
        self.assertNotEqual(code, 0)
        error = session.process.stderr.read().decode()
        self.assertIn("cannot open the window", error)
        self.assertEqual(error.count("\n"), 1, error)


if __name__ == "__main__":
    unittest.main()
