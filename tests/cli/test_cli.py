"""The command line as a whole process: exit status, one line on standard
error, nothing written on refusal, the password asked on a terminal without
echo, and no display touched (DISPLAY and WAYLAND_DISPLAY unset). Also what
it leaves when things go wrong: endless input, output that cannot be written,
a signal at the password prompt or in the middle of a save, a full disk.

VELMARROW_PROGRAM names the program; VELMARROW_LAUNCHER what runs it before
its path ("wine" for the Windows console twin velmarrow.com);
VELMARROW_INTERPOSE an LD_PRELOAD library that stalls fsync or signals the
process as a save locks its temporary file (interpose.cpp), and
VELMARROW_INTERPOSABLE_PROGRAM the program it is preloaded into where
VELMARROW_PROGRAM has no dynamic loader to load it (Linux: a twin of it).
"""
import os
import shlex
import struct
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from pathlib import Path

PROGRAM = os.environ.get("VELMARROW_PROGRAM", "velmarrow")
# Where velmarrow is the command line alone (Linux): the window program it
# starts without a command.
WINDOW_PROGRAM = os.environ.get("VELMARROW_WINDOW_PROGRAM")
LAUNCHER = shlex.split(os.environ.get("VELMARROW_LAUNCHER", ""))
UNDER_WINE = bool(LAUNCHER) and Path(LAUNCHER[0]).name.startswith("wine")
POSIX = os.name == "posix" and not UNDER_WINE
INTERPOSE = os.environ.get("VELMARROW_INTERPOSE", "")
# The program that library can reach: PROGRAM itself, or where that is
# linked without the dynamic loader, its twin linked with it.
INTERPOSABLE = os.environ.get("VELMARROW_INTERPOSABLE_PROGRAM", PROGRAM)
TIMEOUT_S = 60
NOBODY = 65534
TEMPORARY_MARKER = ".velmarrow-tmp-"


def environment():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
        env.pop(name, None)
    # Any sound would need this; none is asked for.
    env["SDL_AUDIODRIVER"] = "none-such"
    return env


# Run as the session leader on a terminal: starts the command (argv[2:]) in a
# process group of its own in the terminal's foreground, as a shell does, tells
# its pid on the descriptor argv[1], and ends with the command's status.
JOB_CONTROL_LEADER = """
import fcntl, os, signal, sys, termios
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
child = os.fork()
if child == 0:
    os.close(int(sys.argv[1]))
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execvp(sys.argv[2], sys.argv[2:])
os.write(int(sys.argv[1]), str(child).encode())
os.close(int(sys.argv[1]))
_, status = os.waitpid(child, 0)
sys.exit(os.waitstatus_to_exitcode(status))
"""


def wait_until(condition, what):
    deadline = time.monotonic() + TIMEOUT_S
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.01)


def echo_on(fd):
    import termios

    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="velmarrow-cli-"))
        # A cleanup, not tearDown: cleanups run last in, first out, so what a
        # test mounts in the folder is gone before the folder is removed.
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def run_program(self, *arguments, stdin=b"", preexec=None, stdout=subprocess.PIPE,
                    picture_out=False):
        options = {"stdin": stdin} if hasattr(stdin, "fileno") else {"input": stdin}
        result = subprocess.run(LAUNCHER + [PROGRAM, *arguments], cwd=self.work, env=environment(),
                                stdout=stdout, stderr=subprocess.PIPE, timeout=TIMEOUT_S,
                                preexec_fn=preexec, **options)
        # A picture on standard output is bytes, whose line ends stay.
        out = result.stdout or b""
        return result.returncode, out if picture_out else out.replace(b"\r\n", b"\n"), \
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
        self.assertIn(b"velmarrow read [--password-stdin | --password-file FILE] [--append FILE]", out)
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
                 ("notes.bmp", "notes.bmp: neither a bitmap (BMP) nor a PNG file")]
        if POSIX:
            os.mkfifo(self.work / "fifo.bmp")
            cases.append(("fifo.bmp", "fifo.bmp: not a regular file"))
            os.symlink("loop.bmp", self.work / "loop.bmp")
            cases.append(("loop.bmp", "loop.bmp: too many levels of symbolic links"))
        before = self.listing()
        for image, says in cases:
            status, out, err = self.run_program("read", "--password-stdin", "--append", "M.txt",
                                                image, stdin=b"pw\n")
            self.assertEqual((status, out), (1, b""), image)
            self.assert_one_line(err, says)
        self.assertEqual(self.listing(), before)

    def test_a_png_goes_through_a_pipe_and_reads_back(self):
        (self.work / "password.txt").write_bytes(b"secret\n")
        status, png, err = self.run_program("hide", "--message", "through a pipe", "--password-file",
                                            "password.txt", "--format", "png", "-",
                                            picture_out=True)
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"), png[:16])
        status, out, err = self.run_program("read", "--password-file", "password.txt", "-", stdin=png)
        self.assertEqual((status, out, err), (0, b"through a pipe\n", b""))
        self.assertEqual([name for name, _ in self.listing()], ["password.txt"])

    @unittest.skipUnless(POSIX, "the child's peak memory comes from wait4")
    def test_hostile_pngs_are_refused_at_once_in_a_few_megabytes(self):
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        def png(width, height, data, depth=8, kind=0):
            header = struct.pack(">IIBBBBB", width, height, depth, kind, 0, 0, 0)
            return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) +
                    chunk(b"IEND", b""))

        small = png(2, 2, zlib.compress(b"\0\1\2\0\3\4"))
        wrong_crc = bytearray(small)
        wrong_crc[-13] ^= 1
        cases = [("huge.png", png(100000, 100000, zlib.compress(b"\0" * 1000), 8, 6),
                  "a picture of more pixels than 256 x 600"),
                 ("crc.png", bytes(wrong_crc), "a damaged PNG file: a chunk's checksum is wrong"),
                 ("half.png", small[:len(small) // 2], "a PNG file cut short"),
                 ("bomb.png", png(16, 16, zlib.compress(bytes(50 * 1024 * 1024), 9)),
                  "a PNG file whose pixel data is damaged")]
        for name, data, says in cases:
            (self.work / name).write_bytes(data)
        before = self.listing()
        for name, data, says in cases:
            # Refused before the password is asked for, so none is given.
            child = subprocess.Popen(LAUNCHER + [PROGRAM, "read", "--password-stdin", "--append",
                                                 "M.txt", name], cwd=self.work, env=environment(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
            out, err = child.stdout.read(), child.stderr.read()
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(status)
            self.assertEqual((child.returncode, out), (1, b""), name)
            self.assert_one_line(err, f"{name}: {says}")
            # ru_maxrss is in kilobytes on Linux.
            self.assertLess(usage.ru_maxrss, 24 * 1024, f"{name}: peak memory {usage.ru_maxrss} KB")
        self.assertEqual(self.listing(), before, "nothing written on refusal")

    def test_refused_hides_leave_the_folder_as_it_was(self):
        (self.work / "WhiteSample.bmp").write_bytes(b"old picture")
        cases = [(["--message", "x" * 601], b"pw\n", "at most 600"),
                 (["--message", "tab\there"], b"pw\n", "the message's character 4, code 9"),
                 (["--message", "hi"], b"p\n", "shorter than 2 characters"),
                 (["--message", "hi"], b"p,w\n", "the password's character 2"),
                 (["--message", "hi", "folder/x.bmp"], b"pw\n", "folder/x.bmp: cannot be written")]
        if POSIX:
            (self.work / "pictures").mkdir()
            os.symlink("pictures", self.work / "folder-link.bmp")
            long_name = "n" * 252 + ".bmp"
            cases += [(["--message", "hi", "folder-link.bmp"], b"pw\n",
                       "folder-link.bmp: cannot be written (a folder)"),
                      (["--message", "hi", long_name], b"pw\n",
                       f"{long_name}: cannot be written (file name too long)")]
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

    def test_an_endless_password_input_is_refused_at_once(self):
        (self.work / "WhiteSample.bmp").write_bytes(b"old picture")
        status, _, _ = self.run_program("hide", "--message", "hi", "--password-stdin", "made.bmp",
                                        stdin=b"pw\n")
        self.assertEqual(status, 0)
        before = self.listing()
        for arguments in (["read", "--password-stdin", "made.bmp"],
                          ["hide", "--message", "hi", "--password-stdin"]):
            with open("/dev/zero", "rb") as endless:
                status, out, err = self.run_program(*arguments, stdin=endless)
            self.assertEqual((status, out), (1, b""), arguments)
            self.assert_one_line(err, "the password is longer than 3499 characters")
        self.assertEqual(self.listing(), before)

    @unittest.skipUnless(os.name == "posix", "/dev/full, closed descriptors and SIGPIPE")
    def test_output_that_cannot_be_written_exits_one_with_one_line(self):
        status, _, _ = self.run_program("hide", "--message", "hi", "--password-stdin", stdin=b"pw\n")
        self.assertEqual(status, 0)
        reader, writer = os.pipe()
        os.close(reader)
        self.addCleanup(os.close, writer)

        def close_output():
            os.close(1)

        def ignore_broken_pipes():
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)

        with open("/dev/full", "wb") as full:
            cases = [(["read", "--password-stdin"], full, None, "no space left on device"),
                     (["--help"], full, None, "no space left on device"),
                     (["read", "--password-stdin"], None, close_output, "bad file descriptor"),
                     (["read", "--password-stdin"], writer, ignore_broken_pipes, "broken pipe")]
            for arguments, output, preexec, says in cases:
                status, _, err = self.run_program(*arguments, stdin=b"pw\n", preexec=preexec,
                                                  stdout=output)
                self.assertEqual(status, 1, (arguments, says))
                self.assert_one_line(err, "standard output: cannot be written (" + says + ")")
        # With nothing to print, a closed standard output is no failure. (Not
        # under Wine, which takes a descriptor closed for it for its own files.)
        if not UNDER_WINE:
            status, _, err = self.run_program("hide", "--message", "hi", "--password-stdin",
                                              stdin=b"pw\n", preexec=close_output, stdout=None)
            self.assertEqual((status, err), (0, b""))

    def spawn_on_terminal(self, arguments):
        """The program in a session of its own on a new pseudo-terminal, as
        its controlling terminal: (process, master, slave)."""
        import fcntl
        import resource
        import termios

        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)

        def take_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT dumps no core here

        process = subprocess.Popen([PROGRAM, *arguments], cwd=self.work, env=environment(),
                                   stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                                   preexec_fn=take_terminal)
        self.addCleanup(lambda: process.poll() is not None or (process.kill(), process.wait()))
        return process, master, slave

    def read_until(self, master, text):
        import select

        seen = b""
        while text not in seen:
            ready, _, _ = select.select([master], [], [], TIMEOUT_S)
            self.assertTrue(ready, seen)
            seen += os.read(master, 1024)
        return seen

    @unittest.skipUnless(POSIX, "a pseudo-terminal and signals")
    def test_a_signal_at_the_password_prompt_gives_the_terminal_its_echo_back(self):
        (self.work / "WhiteSample.bmp").write_bytes(b"old picture")
        before = self.listing()
        for name, sent in (("Ctrl+C", signal.SIGINT), ("SIGTERM", signal.SIGTERM),
                           ("SIGHUP", signal.SIGHUP), ("Ctrl+\\", signal.SIGQUIT)):
            with self.subTest(name):
                process, master, slave = self.spawn_on_terminal(["hide", "--message", "hi"])
                self.read_until(master, b"Password: ")
                self.assertFalse(echo_on(slave), "the prompt turns the echo off")
                if name.startswith("Ctrl"):
                    os.write(master, b"\x03" if sent == signal.SIGINT else b"\x1c")
                else:
                    process.send_signal(sent)
                self.assertEqual(process.wait(timeout=TIMEOUT_S), -sent, "ends as the signal would")
                self.assertTrue(echo_on(slave), "the echo is back")
                self.assertEqual(self.listing(), before)

    @unittest.skipUnless(POSIX and os.path.isdir("/proc/self"), "a pseudo-terminal and job control")
    def test_ctrl_z_at_the_password_prompt_gives_the_shell_its_echo_and_asks_again(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        told, tell = os.pipe()
        # A shell's job control in a few lines: a session on the terminal, the
        # command in a process group of its own in the foreground.
        leader = subprocess.Popen(
            [sys.executable, "-c", JOB_CONTROL_LEADER, str(tell), PROGRAM, "hide", "--message", "hi"],
            cwd=self.work, env=environment(), stdin=slave, stdout=slave, stderr=slave,
            start_new_session=True, pass_fds=(tell,))
        self.addCleanup(lambda: leader.poll() is not None or (leader.kill(), leader.wait()))
        os.close(tell)
        with os.fdopen(told) as pipe:
            command = int(pipe.read())
        self.addCleanup(lambda: os.path.exists(f"/proc/{command}") and os.kill(command, signal.SIGKILL))

        def stopped():
            return Path(f"/proc/{command}/stat").read_text().rsplit(")", 1)[1].split()[0] == "T"

        self.read_until(master, b"Password: ")
        self.assertFalse(echo_on(slave), "the prompt turns the echo off")
        os.write(master, b"\x1a")
        wait_until(stopped, "the command stopped by Ctrl+Z")
        self.assertTrue(echo_on(slave), "the echo is back while the command is stopped")
        os.kill(command, signal.SIGCONT)
        self.read_until(master, b"Password: ")
        wait_until(lambda: not echo_on(slave), "the echo off again at the prompt")
        os.write(master, b"pw\n")
        self.read_until(master, b"The password again: ")
        os.write(master, b"pw\n")
        self.assertEqual(leader.wait(timeout=TIMEOUT_S), 0)
        self.assertTrue(echo_on(slave), "the echo is back at the end")
        self.assertEqual(len((self.work / "WhiteSample.bmp").read_bytes()), 460854)

    def temporaries(self):
        return [p for p in self.work.iterdir() if TEMPORARY_MARKER in p.name]

    def start_stalled_save(self):
        """hide with every fsync stalled, once its temporary file exists."""
        env = dict(environment(), LD_PRELOAD=INTERPOSE, VELMARROW_STALL_FSYNC="1")
        process = subprocess.Popen([INTERPOSABLE, "hide", "--message", "new", "--password-stdin"],
                                   cwd=self.work, env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: process.poll() is not None or (process.kill(), process.wait()))
        process.stdin.write(b"pw\n")
        process.stdin.close()
        wait_until(self.temporaries, "the save's temporary file")
        return process

    @unittest.skipUnless(POSIX and INTERPOSE, "an LD_PRELOAD library that stalls fsync")
    def test_a_signal_during_a_save_leaves_the_old_picture_and_no_temporary(self):
        picture = self.work / "WhiteSample.bmp"
        picture.write_bytes(b"old picture")
        if os.geteuid() == 0:
            # Root's save hands its temporary file to the picture's owner.
            os.chown(picture, NOBODY, NOBODY)
        before = self.listing()
        for sent in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(sent).name):
                process = self.start_stalled_save()
                process.send_signal(sent)
                self.assertEqual(process.wait(timeout=TIMEOUT_S), -sent)
                self.assertEqual(self.listing(), before)
        # A kill leaves the temporary file; the next hide in the folder takes it.
        process = self.start_stalled_save()
        left = self.temporaries()
        if os.geteuid() == 0:
            self.assertEqual([p.stat().st_uid for p in left], [NOBODY])
        process.kill()
        process.wait(timeout=TIMEOUT_S)
        self.assertEqual([p.name for p in self.temporaries()], [p.name for p in left])
        status, _, err = self.run_program("hide", "--message", "new", "--password-stdin",
                                          stdin=b"pw\n")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(self.temporaries(), [])
        self.assertEqual(picture.stat().st_size, 460854)

    @unittest.skipUnless(POSIX and INTERPOSE, "an LD_PRELOAD library that signals at a lock")
    def test_a_signal_as_the_temporary_file_is_made_leaves_no_temporary(self):
        (self.work / "WhiteSample.bmp").write_bytes(b"old picture")
        before = self.listing()
        for sent in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(sent).name):
                env = dict(environment(), LD_PRELOAD=INTERPOSE, VELMARROW_SIGNAL_AT_LOCK=str(int(sent)))
                result = subprocess.run([INTERPOSABLE, "hide", "--message", "new", "--password-stdin"],
                                        cwd=self.work, env=env, input=b"pw\n", capture_output=True,
                                        timeout=TIMEOUT_S)
                self.assertEqual(result.returncode, -sent)
                self.assertEqual(self.listing(), before)

    @unittest.skipUnless(POSIX, "a small tmpfs")
    def test_an_append_on_a_full_file_system_leaves_no_file(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        disk = self.work / "disk"
        disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "velmarrow-test",
                                  str(disk)], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", str(disk)], check=False)
        status, _, _ = self.run_program("hide", "--message", "hi", "--password-stdin", stdin=b"pw\n")
        self.assertEqual(status, 0)
        filler = os.open(disk / "filler", os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(filler, b"f" * 4096) > 0:
                pass
        except OSError:
            pass
        os.close(filler)
        status, out, err = self.run_program("read", "--password-stdin", "--append",
                                            str(disk / "Messages.txt"), stdin=b"pw\n")
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(sorted(os.listdir(disk)), ["filler"], "no empty Messages.txt stays")
        self.assert_one_line(err, "Messages.txt: writing failed (no space left on device)")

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
