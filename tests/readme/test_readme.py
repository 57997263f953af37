"""The README's commands as a newcomer meets them, in clones of this commit:
the run command, then the package command; the Install section in order, on a
machine without GoogleTest; the quick-tests line's groups.

Run from this folder with VELMARROW_BUILD_DIR naming a built build folder, e.g.
  python3 -m unittest -v test_readme.ReadmeCommands
No display is needed. Run as root, the commands without sudo run as the user
nobody, as a user's would, and the sudo ones as root.
"""
import concurrent.futures
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import tarfile
import tempfile
import sys
import unittest
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "install"))
from test_install import expect_lintian_finds_nothing, run  # noqa: E402
BUILD_DIR = Path(os.environ.get("VELMARROW_BUILD_DIR", SOURCE_DIR / "build"))
CMAKE = os.environ.get("VELMARROW_CMAKE", "cmake")
CTEST = os.environ.get("VELMARROW_CTEST", "ctest")
NOBODY = 65534
# As on a machine where only ./tools/install-deps.sh ran: the configure step
# finds neither GoogleTest nor Google Benchmark.
WITHOUT_TEST_LIBRARIES = ("CMAKE_DISABLE_FIND_PACKAGE_GTest:BOOL=ON\n"
                          "CMAKE_DISABLE_FIND_PACKAGE_benchmark:BOOL=ON\n")


def readme_commands(section):
    """The command lines of a README section: its indented code lines, in order."""
    text = (SOURCE_DIR / "README.md").read_text()
    body = re.search(rf"(?ms)^## {re.escape(section)}\n(.*?)(?=^## )", text).group(1)
    return [line.strip() for line in body.splitlines() if line.startswith("    ")]


def clone_this_commit(folder):
    """A clone of HEAD with the working tree's tracked files over it."""
    commit = run("git", "-C", SOURCE_DIR, "rev-parse", "HEAD").stdout.strip()
    run("git", "clone", "--quiet", "--no-checkout", SOURCE_DIR, folder)
    run("git", "-C", folder, "checkout", "--quiet", "--detach", commit)
    for name in run("git", "-C", SOURCE_DIR, "ls-files", "-z").stdout.split("\0"):
        if name and (SOURCE_DIR / name).is_file():
            shutil.copy2(SOURCE_DIR / name, folder / name)
    return folder


def warnings_in(output):
    return [line for line in output.splitlines() if re.search(r"(?i)\bwarning\b", line)]


class Newcomer:
    """Runs README command lines in a clone as its user would: as nobody when
    the tests run as root, sudo steps as root with the installs redirected
    under a scratch root; `apt install ./x.deb` unpacks the package there."""

    def __init__(self, scratch, clone):
        self.clone = clone
        self.root = scratch / "installed"
        self.packages = []
        self.as_root = os.geteuid() == 0
        home = scratch / f"home of {clone.name}"
        home.mkdir()
        if self.as_root:
            run("chown", "-R", f"{NOBODY}:{NOBODY}", clone, home)
        cmake_dir = str(Path(shutil.which(CMAKE) or CMAKE).parent)
        self.env = {name: value for name, value in os.environ.items()
                    if name not in ("SOURCE_DATE_EPOCH", "DISPLAY", "WAYLAND_DISPLAY", "DESTDIR")}
        self.env.update(PATH=f"{cmake_dir}:{os.environ['PATH']}", HOME=str(home),
                        CMAKE_BUILD_PARALLEL_LEVEL="4")

    def line(self, text, timeout=900):
        """Runs each step of a line of `&&`-joined commands; returns their output."""
        status, output = self.attempt(text, timeout)
        if status != 0:
            raise AssertionError(f"{text} failed with {status}:\n{output[-4000:]}")
        return output

    def attempt(self, text, timeout=900):
        """Runs the steps up to the first that fails: (its status or 0, the output)."""
        output = ""
        for step in text.split(" && "):
            words = shlex.split(step)
            if words[:3] == ["sudo", "apt", "install"]:
                package = self.clone / words[3]
                self.packages.append(package)
                run("dpkg", "-x", package, self.root / "package")
                continue
            environment = dict(self.env)
            if words[0] == "sudo":
                words = words[1:]
                environment["DESTDIR"] = str(self.root / "sudo")
            elif self.as_root:
                words = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--", *words]
            result = subprocess.run(words, cwd=self.clone, env=environment, capture_output=True, text=True,
                                    timeout=timeout, stdin=subprocess.DEVNULL)
            output += result.stdout + result.stderr
            if result.returncode != 0:
                return result.returncode, output
        return 0, output


class ReadmeCommands(unittest.TestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="velmarrow-readme-"))
        self.scratch.chmod(0o755)
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def test_install_section_in_order_and_the_package_after_the_run_command(self):
        install = readme_commands("Install")
        self.assertEqual(len(install), 4, install)
        build_commands, package_command = install[:3], install[3]
        self.assertTrue(build_commands[2].startswith("sudo cmake --install"), build_commands)

        def after_the_run_command(folder):
            # tools/run.sh: set-up (nothing missing here), a build of the
            # program alone, then the window, which has no display here.
            newcomer = Newcomer(self.scratch, clone_this_commit(self.scratch / folder))
            status, output = newcomer.attempt("./tools/run.sh")
            self.assertNotEqual(status, 0, output)
            self.assertIn("cannot open the window", output)
            self.assertEqual(warnings_in(output), [], output)
            newcomer.line(package_command)
            return newcomer

        def the_install_section(folder):
            newcomer = Newcomer(self.scratch, clone_this_commit(self.scratch / folder))
            (newcomer.clone / "build").mkdir()
            (newcomer.clone / "build/CMakeCache.txt").write_text(WITHOUT_TEST_LIBRARIES)
            if newcomer.as_root:
                run("chown", "-R", f"{NOBODY}:{NOBODY}", newcomer.clone / "build")
            outputs = [newcomer.line(command) for command in build_commands]
            self.assertIn("Tests: not built", outputs[0])
            self.assertEqual(warnings_in("".join(outputs)), [], "".join(outputs))
            newcomer.line(package_command)
            return newcomer

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            first = pool.submit(after_the_run_command, "one")
            second = pool.submit(the_install_section, "a longer second folder")
            run_command, install_section = first.result(), second.result()

        with self.subTest("the installed program answers and hides and reads"):
            program = install_section.root / "sudo/usr/local/bin/velmarrow"
            self.assertEqual(run(program, "--version").stdout, "velmarrow 1.0.0\n")
            work = self.scratch / "work"
            work.mkdir()
            run(program, "hide", "--message", "Tea at noon, by the bend", "--password-stdin",
                input="secret\n", cwd=work)
            self.assertEqual(run(program, "read", "--password-stdin", input="secret\n", cwd=work).stdout,
                             "Tea at noon, by the bend\n")
            self.assertTrue((install_section.root / "sudo/usr/local/share/applications"
                             / "org.velmarrow.velmarrow.desktop").is_file())

        packages = [newcomer.packages[0] for newcomer in (run_command, install_section)]
        with self.subTest("one package, whichever way it was built"):
            hashes = [hashlib.sha256(package.read_bytes()).hexdigest() for package in packages]
            for package, digest in zip(packages, hashes):
                print(f"{package}: sha256 {digest}")
            self.assertEqual(hashes[0], hashes[1], "see diffoscope on the two packages")
            # The members are in name order and their time stamps are the
            # commit's, not the build's.
            data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(packages[0])], check=True,
                                  capture_output=True, timeout=120).stdout
            with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                members = archive.getmembers()
            names = [member.name for member in members]
            self.assertEqual(names, sorted(names))
            commit_time = int(run("git", "-C", SOURCE_DIR, "log", "-1", "--format=%ct").stdout)
            self.assertEqual({member.mtime for member in members}, {commit_time})
            self.assertTrue((run_command.root / "package/usr/bin/velmarrow").is_file())

        with self.subTest("lintian finds nothing to say"):
            expect_lintian_finds_nothing(self, packages[0], self.scratch / "unpacked")

    def test_configuring_without_googletest(self):
        # The tests are left out, unless asked for; ctest there fails and
        # says how to configure them.
        for asked, configures in ((None, True), ("OFF", True), ("ON", False)):
            with self.subTest(VELMARROW_TESTS=asked):
                build = self.scratch / f"build-{asked}"
                build.mkdir()
                (build / "CMakeCache.txt").write_text(WITHOUT_TEST_LIBRARIES)
                options = [] if asked is None else [f"-DVELMARROW_TESTS={asked}"]
                result = subprocess.run([CMAKE, "-S", SOURCE_DIR, "-B", build, "-G", "Ninja", *options],
                                        capture_output=True, text=True, timeout=120)
                if not configures:
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    self.assertIn("GTest", result.stderr)
                    continue
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(warnings_in(result.stdout + result.stderr), [], result.stderr)
                self.assertIn("Tests: not built", result.stdout)
                for label in ("unit", "window|e2e", None):
                    selection = [] if label is None else ["-L", label]
                    tested = subprocess.run([CTEST, "--test-dir", build, "--output-on-failure", *selection],
                                            capture_output=True, text=True, timeout=120)
                    self.assertNotEqual(tested.returncode, 0, tested.stdout)
                    self.assertIn("configure it with -DVELMARROW_TESTS=ON", tested.stdout)


class TestGroups(unittest.TestCase):
    def test_quick_tests_line_builds_and_runs_the_unit_group(self):
        lines = [line for line in readme_commands("Test it") if "-L unit" in line]
        self.assertEqual(len(lines), 1, readme_commands("Test it"))
        # Set-up, a configure that asks for the tests, a build of the group's
        # target, and ctest on that group, which finds its tests here.
        install, configure, build, test = (shlex.split(step) for step in lines[0].split(" && "))
        self.assertEqual(install, ["./tools/install-deps.sh", "--test"])
        self.assertEqual(configure[:2], ["cmake", "-S"])
        self.assertIn("-DVELMARROW_TESTS=ON", configure)
        target = build[build.index("--target") + 1]
        label = test[test.index("-L") + 1]
        self.assertEqual(target, f"tests_{label}")
        run("ninja", "-C", BUILD_DIR, "-t", "query", target)
        listed = run(CTEST, "--test-dir", BUILD_DIR, "-N", "-L", label).stdout
        self.assertGreater(int(re.search(r"Total Tests: (\d+)", listed).group(1)), 100, listed)
        self.assertEqual(re.findall(r"Test +#\d+: (?:window|e2e|wayland)\.", listed), [])

    def test_each_group_target_builds_every_program_its_tests_run(self):
        listing = run(CTEST, "--test-dir", BUILD_DIR, "--show-only=json-v1").stdout
        tests = json.loads(listing)["tests"]
        built = BUILD_DIR.resolve()
        needed = {}
        for test in tests:
            properties = {item["name"]: item["value"] for item in test.get("properties", [])}
            words = list(test.get("command", [])) + [entry.split("=", 1)[1] for entry in
                                                     properties.get("ENVIRONMENT", []) if "=" in entry]
            programs = {Path(word).resolve() for word in words
                        if word.startswith(str(built)) and Path(word).is_file() and os.access(word, os.X_OK)}
            for label in properties.get("LABELS", []):
                needed.setdefault(label, set()).update(programs)
        # Not found when nothing is built: the check would pass on nothing.
        self.assertTrue({"unit_tests", "imaging_interop_tool"} <= {path.name for path in needed.get("unit", ())},
                        needed.get("unit"))
        for label, programs in sorted(needed.items()):
            with self.subTest(label=label):
                self.assertEqual(programs - self.built_by(f"tests_{label}"), set())

    def built_by(self, target):
        """The files that building target makes first, following ninja's phony edges."""
        found, pending, seen = set(), [target], set()
        while pending:
            name = pending.pop()
            if name in seen:
                continue
            seen.add(name)
            query = run("ninja", "-C", BUILD_DIR, "-t", "query", name).stdout
            inputs = re.search(r"(?ms)^  input: (\S+)\n(.*?)(?=^  outputs:)", query)
            if inputs is None:
                continue
            for line in inputs.group(2).splitlines():
                dependency = line.strip().removeprefix("|| ").removeprefix("| ")
                found.add((BUILD_DIR / dependency).resolve())
                if inputs.group(1) == "phony":
                    pending.append(dependency)
        return found


if __name__ == "__main__":
    unittest.main()
