"""The command line as a whole process: exit status, one line on standard
error, nothing written on refusal, the password asked on a terminal without
echo, and no display touched (DISPLAY and WAYLAND_DISPLAY unset).

VELMARROW_PROGRAM names the program; VELMARROW_LAUNCHER what runs it before
its path ("wine" for the Windows console twin velmarrow.com).
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

PROGRAM = os.environ.get("VELMARROW_PROGRAM", "velmarrow")
# Where velmarrow is the command line alone (Linux): the window program it
# starts without a command.
WINDOW_PROGRAM = os.environ.get("VELMARROW_WINDOW_PROGRAM")
LAUNCHER = shlex.split(os.environ.get("VELMARROW_LAUNCHER", ""))
UNDER_WINE = bool(LAUNCHER) and Path(LAUNCHER[0]).name.startswith("wine")
POSIX = os.name == "posix" and not UNDER_WINE
TIMEOUT_S = 60


def environment():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
        env.pop(name, None)
    # Any sound would need this; none is asked for.
    env["SDL_AUDIODRIVER"] = "none-such"
    return env


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="velmarrow-cli-"))

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_program(self, *arguments, stdin=b"", preexec=None):
        result = subprocess.run(LAUNCHER + [PROGRAM, *arguments], input=stdin, cwd=self.work,
                                env=environment(), capture_output=True, timeout=TIMEOUT_S,
                                preexec_fn=preexec)
        return result.returncode, result.stdout.replace(b"\r\n", b"\n"), \
            result.stderr.replace(b"\r\n", b"\n")

    def listing(self):
        return sorted((p.name, p.read_bytes() if p.is_file() else b"<other>")
                      for p in self.work.iterdir())

    def assert_one_line(self, err, says):
        text = err.decode()
        self.assertTrue(text.startswith("velmarrow: ") and text.count("\n") == 1
                        and text.endswith("\n"), text)
        self.assertIn(says, text)

    def test_help_and_version_exit_zero(self):
        status, out, err = self.run_program("--help")
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.startswith(b"Usage: velmarrow"), out)
        self.assertIn(b"velmarrow read [--password-stdin] [--append FILE] [IMAGE]", out)
        for asked in ("--version", "-V"):
            status, out, err = self.run_program(asked)
            self.assertEqual((status, out, err), (0, b"velmarrow 1.0.0\n", b""), asked)

    def test_hide_then_read_without_a_display(self):
        status, out, err = self.run_program("hide", "--message", "Tea at noon, by the ü-bend",
                                            "--password-stdin", stdin=b"secret\n")
        self.assertEqual((status, out, err), (0, b"", b""))
        self.assertEqual([name for name, _ in self.listing()], ["WhiteSample.bmp"])
        self.assertEqual((self.work / "WhiteSample.bmp").stat().st_size, 460854)
        status, out, err = self.run_program("read", "--password-stdin", "--append", "Messages.txt",
                                            stdin=b"secret\n")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out.decode(), "Tea at noon, by the ü-bend\n")
        self.assertEqual((self.work / "Messages.txt").read_bytes(),
                         b"Tea at noon, by the \x81-bend\r\n")

    def test_usage_errors_exit_two(self):
        for arguments in (["frob"], ["hide"], ["hide", "--message"], ["read", "--password", "x"],
                          ["read", "a.bmp", "b.bmp"]):
            status, out, err = self.run_program(*arguments, stdin=b"pw\n")
            self.assertEqual(status, 2, arguments)
            self.assertEqual(out, b"")
            self.assert_one_line(err, "see velmarrow --help")
        self.assertEqual(self.listing(), [])

    def test_pictures_that_cannot_be_read_exit_one_with_one_line(self):
        (self.work / "folder.bmp").mkdir()
        (self.work / "notes.bmp").write_text("not a picture")
        cases = [("missing.bmp", "missing.bmp: no such file"),
                 ("folder.bmp", "folder.bmp: a folder"),
                 ("notes.bmp", "notes.bmp: not a bitmap")]
        if POSIX:
            os.mkfifo(self.work / "fifo.bmp")
            cases.append(("fifo.bmp", "fifo.bmp: not a regular file"))
        before = self.listing()
        for image, says in cases:
            status, out, err = self.run_program("read", "--password-stdin", "--append", "M.txt",
                                                image, stdin=b"pw\n")
            self.assertEqual((status, out), (1, b""), image)
            self.assert_one_line(err, says)
        self.assertEqual(self.listing(), before)

    def test_refused_hides_leave_the_folder_as_it_was(self):
        (self.work / "WhiteSample.bmp").write_bytes(b"old picture")
        cases = [(["--message", "x" * 601], b"pw\n", "at most 600"),
                 (["--message", "tab\there"], b"pw\n", "the message's character 4, code 9"),
                 (["--message", "hi"], b"p\n", "shorter than 2 characters"),
                 (["--message", "hi"], b"p,w\n", "the password's character 2"),
                 (["--message", "hi", "folder/x.bmp"], b"pw\n", "folder/x.bmp: cannot be written")]
        before = self.listing()
        for arguments, stdin, says in cases:
            status, out, err = self.run_program("hide", "--password-stdin", *arguments, stdin=stdin)
            self.assertEqual((status, out), (1, b""), arguments)
            self.assert_one_line(err, says)
            self.assertEqual(self.listing(), before, arguments)

    @unittest.skipUnless(POSIX, "file-size limits are POSIX")
    def test_a_save_cut_short_keeps_the_old_file_and_leaves_no_temporary(self):
        import resource

        (self.work / "WhiteSample.bmp").write_bytes(b"old picture")
        before = self.listing()

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        status, out, err = self.run_program("hide", "--message", "hi", "--password-stdin",
                                            stdin=b"pw\n", preexec=small_files)
        self.assertEqual((status, out), (1, b""))
        self.assert_one_line(err, "WhiteSample.bmp: writing failed")
        self.assertEqual(self.listing(), before)

    @unittest.skipUnless(POSIX, "a pseudo-terminal")
    def test_the_password_is_asked_twice_on_the_terminal_without_echo(self):
        import pty
        import select

        def converse(arguments, answers):
            pid, fd = pty.fork()
            if pid == 0:
                os.chdir(self.work)
                os.execvpe(PROGRAM, [PROGRAM, *arguments], environment())
            seen = b""
            for prompt, answer in answers:
                while prompt not in seen:
                    ready, _, _ = select.select([fd], [], [], TIMEOUT_S)
                    self.assertTrue(ready, seen)
                    seen += os.read(fd, 1024)
                os.write(fd, answer)
                seen = seen[seen.index(prompt) + len(prompt):]
            rest = b""
            while True:
                try:
                    chunk = os.read(fd, 1024)
                except OSError:
                    break
                if not chunk:
                    break
                rest += chunk
            _, wait_status = os.waitpid(pid, 0)
            os.close(fd)
            return os.waitstatus_to_exitcode(wait_status), seen + rest

        status, shown = converse(["hide", "--message", "Quiet"],
                                 [(b"Password: ", b"hush!\n"), (b"The password again: ", b"hush!\n")])
        self.assertEqual(status, 0, shown)
        self.assertNotIn(b"hush!", shown)
        status, shown = converse(["read"], [(b"Password: ", b"hush!\n")])
        self.assertEqual(status, 0)
        self.assertIn(b"Quiet", shown)
        self.assertNotIn(b"hush!", shown)
        status, shown = converse(["hide", "--message", "Other"],
                                 [(b"Password: ", b"one1\n"), (b"The password again: ", b"two2\n")])
        self.assertEqual(status, 1)
        self.assertIn(b"the two passwords differ", shown)
        status, out, _ = self.run_program("read", "--password-stdin", stdin=b"hush!\n")
        self.assertEqual(out, b"Quiet\n", "the refused hide left the picture as it was")

    @unittest.skipUnless(UNDER_WINE, "cmd.exe under Wine")
    def test_cmd_finds_the_console_twin_by_name_and_sees_its_status(self):
        def windows(path):
            return "Z:" + str(Path(path).resolve()).replace("/", "\\")

        folder = windows(Path(PROGRAM).parent)
        for command, status, out in (("velmarrow --version", 0, b"velmarrow 1.0.0\n"),
                                     (f"velmarrow read {windows(self.work)}\\none.bmp", 1, b"")):
            result = subprocess.run(LAUNCHER[:1] + ["cmd", "/c", f"cd /d {folder} && {command}"],
                                    stdin=subprocess.DEVNULL, env=environment(), capture_output=True,
                                    timeout=TIMEOUT_S)
            self.assertEqual(result.returncode, status, command)
            self.assertEqual(result.stdout.replace(b"\r\n", b"\n"), out)
            if status:
                self.assert_one_line(result.stderr.replace(b"\r\n", b"\n"), "none.bmp: no such file")

    @unittest.skipUnless(WINDOW_PROGRAM, "one program holds the window and the command line here")
    def test_the_command_line_and_the_window_program_hand_over_to_each_other(self):
        # Without a command velmarrow becomes the window program, which here
        # finds no display; alone in a folder it finds no window program.
        status, out, err = self.run_program()
        self.assertEqual((status, out), (1, b""))
        self.assert_one_line(err, "cannot open the window")
        alone = self.work / "alone" / "velmarrow"
        alone.parent.mkdir()
        shutil.copy(PROGRAM, alone)
        result = subprocess.run([str(alone)], cwd=self.work, env=environment(), capture_output=True,
                                timeout=TIMEOUT_S)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assert_one_line(result.stderr, f"cannot start the window program {alone.parent}/../libexec/")
        # The window program takes no command.
        result = subprocess.run([WINDOW_PROGRAM, "read"], cwd=self.work, env=environment(),
                                capture_output=True, timeout=TIMEOUT_S)
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assert_one_line(result.stderr, "run velmarrow COMMAND")


if __name__ == "__main__":
    unittest.main()
