"""Tests of the installed program: `cmake --install` into a scratch prefix, the
desktop entry, its launcher, the icons, and the Debian package built by CPack.

Run from this folder with VELMARROW_BUILD_DIR naming a built build folder, e.g.
  python3 -m unittest -v test_install.Install.test_installs_program_entry_icons_and_docs
No display is needed.
"""
import configparser
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from PIL import Image

SOURCE_DIR = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("VELMARROW_BUILD_DIR", SOURCE_DIR / "build"))
CMAKE = os.environ.get("VELMARROW_CMAKE", "cmake")
CPACK = os.environ.get("VELMARROW_CPACK", "cpack")
MAKE_ICONS = os.environ.get("VELMARROW_MAKE_ICONS", str(BUILD_DIR / "make_icons"))

ICON_SIZES = (32, 64, 128, 256)
LAUNCHER = "libexec/velmarrow/velmarrow-desktop"
ENTRY = "share/applications/velmarrow.desktop"
# Every file an install puts under its prefix.
INSTALLED_FILES = {
    "bin/velmarrow",
    LAUNCHER,
    ENTRY,
    "share/doc/velmarrow/README.md",
    "share/doc/velmarrow/LICENSE",
} | {f"share/icons/hicolor/{n}x{n}/apps/velmarrow.png" for n in ICON_SIZES}


def run(*command, **options):
    return subprocess.run([str(part) for part in command], check=True, capture_output=True,
                          text=True, timeout=120, **options)


def files_under(root):
    return {str(path.relative_to(root)) for path in root.rglob("*") if not path.is_dir()}


def install_into(prefix, cwd=None):
    run(CMAKE, "--install", BUILD_DIR, "--prefix", prefix, cwd=cwd)


def read_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def exec_arguments(value):
    """Splits an Exec= value as a desktop would: string escapes, then quoting."""
    value = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(
        m.group(1), m.group(1)), value)
    arguments, current, quoted, index = [], None, False, 0
    while index < len(value):
        char = value[index]
        if quoted:
            if char == "\\" and index + 1 < len(value) and value[index + 1] in '"`$\\':
                current += value[index + 1]
                index += 1
            elif char == '"':
                quoted = False
            else:
                current += char
        elif char == " ":
            if current is not None:
                arguments.append(current)
            current = None
        elif char == '"':
            current, quoted = current or "", True
        else:
            current = (current or "") + char
        index += 1
    if current is not None:
        arguments.append(current)
    return [argument.replace("%%", "%") for argument in arguments]


def icon_argb():
    """The program's 32 x 32 icon as rows of 0xAARRGGBB, from the icon tool."""
    rows = run(MAKE_ICONS, "--argb").stdout.split("\n")[:32]
    return [[int(value, 16) for value in row.split()] for row in rows]


class Install(unittest.TestCase):
    def setUp(self):
        # Each test works in its own scratch folder, whose name holds a space
        # and a quote so that every path in the entry and launcher needs quoting.
        self.scratch = Path(tempfile.mkdtemp(prefix="velmarrow install's "))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def test_installs_program_entry_icons_and_docs(self):
        prefix = self.scratch / "prefix"
        install_into(prefix)

        self.assertEqual(files_under(prefix), INSTALLED_FILES)
        for name in ("bin/velmarrow", LAUNCHER):
            self.assertTrue(os.access(prefix / name, os.X_OK), name)
        self.assertEqual((prefix / "bin/velmarrow").read_bytes()[:4], b"\x7fELF")
        for name in ("README.md", "LICENSE"):
            self.assertEqual((prefix / "share/doc/velmarrow" / name).read_bytes(),
                             (SOURCE_DIR / name).read_bytes())

    def test_desktop_entry_validates_and_starts_the_launcher(self):
        # A relative prefix is taken from the current folder, as for the
        # other files, and still gives an absolute Exec= path.
        for prefix, given in ((self.scratch / "prefix", self.scratch / "prefix"),
                              (self.scratch / "relative", "relative")):
            with self.subTest(prefix=str(given)):
                install_into(given, cwd=self.scratch)
                self.check_entry(prefix)

    def check_entry(self, prefix):
        entry_path = prefix / ENTRY

        validation = subprocess.run(["desktop-file-validate", str(entry_path)],
                                    capture_output=True, text=True, timeout=60)
        self.assertEqual(validation.returncode, 0, validation.stdout + validation.stderr)
        self.assertNotRegex(validation.stdout + validation.stderr, r"(?i)error|warning")

        entry = read_entry(entry_path)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Velmarrow")
        self.assertTrue(entry["Comment"])
        self.assertEqual(entry["Terminal"], "false")
        self.assertIn("Graphics", entry["Categories"].split(";"))
        self.assertEqual(entry["Icon"], "velmarrow")
        self.assertTrue((prefix / "share/icons/hicolor/32x32/apps/velmarrow.png").is_file())
        self.assertEqual(exec_arguments(entry["Exec"]), [str(prefix / LAUNCHER)])

    def test_icons_decode_to_the_program_icon_at_each_size(self):
        prefix = self.scratch / "prefix"
        install_into(prefix)
        source = icon_argb()
        self.assertEqual([len(row) for row in source], [32] * 32)

        for size in ICON_SIZES:
            with self.subTest(size=size):
                path = prefix / f"share/icons/hicolor/{size}x{size}/apps/velmarrow.png"
                with Image.open(path) as image:
                    image.verify()  # chunk CRCs and structure
                with Image.open(path) as image:
                    self.assertEqual((image.format, image.mode, image.size), ("PNG", "RGBA", (size, size)))
                    pixels = list(image.getdata())
                factor = size // 32
                expected = []
                for y in range(size):
                    for x in range(size):
                        argb = source[y // factor][x // factor]
                        expected.append(((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24))
                wrong = next((i for i, (got, want) in enumerate(zip(pixels, expected)) if got != want), None)
                if wrong is not None:
                    self.fail(f"pixel ({wrong % size}, {wrong // size}) is {pixels[wrong]}, "
                              f"expected {expected[wrong]}")

    def test_launcher_starts_the_program_in_the_documents_folder(self):
        # The installed launcher runs the installed program, here a stub that
        # records where and how it was started.
        prefix = self.scratch / "prefix"
        install_into(prefix)
        stub = prefix / "bin/velmarrow"
        stub.write_text('#!/bin/sh\n{ pwd; echo "$$"; for a in "$@"; do echo "[$a]"; done; } '
                        '> "$VELMARROW_TEST_RECORD"\nexit 7\n')
        stub.chmod(0o755)

        # (case, what xdg-user-dir answers or None when it is missing, folders
        # made before, the folder expected)
        cases = [
            ("documents folder from xdg-user-dir", "{home}/Papers", [], "Papers/Velmarrow"),
            ("xdg-user-dir answers home, Documents exists", "{home}", ["Documents"], "Documents/Velmarrow"),
            ("xdg-user-dir fails, Documents exists", "FAIL", ["Documents"], "Documents/Velmarrow"),
            ("no xdg-user-dir, Documents exists", None, ["Documents"], "Documents/Velmarrow"),
            ("no xdg-user-dir, no Documents", None, [], "Velmarrow"),
            ("folder already there", None, ["Documents/Velmarrow"], "Documents/Velmarrow"),
        ]
        for index, (case, xdg_answer, folders, expected) in enumerate(cases):
            with self.subTest(case):
                home = self.scratch / f"home {index} 'x' $y"
                tools = self.scratch / f"tools {index}"
                tools.mkdir()
                for folder in folders:
                    (home / folder).mkdir(parents=True)
                os.symlink(shutil.which("mkdir"), tools / "mkdir")
                if xdg_answer == "FAIL":
                    (tools / "xdg-user-dir").write_text("#!/bin/sh\nexit 1\n")
                elif xdg_answer is not None:
                    answer = xdg_answer.format(home=home)
                    (tools / "xdg-user-dir").write_text(
                        f'#!/bin/sh\n[ "$1" = DOCUMENTS ] || exit 1\nprintf "%s\\n" {shlex.quote(answer)}\n')
                if (tools / "xdg-user-dir").exists():
                    (tools / "xdg-user-dir").chmod(0o755)
                kept = home / expected / "Messages.txt"
                if (home / expected).is_dir():
                    kept.write_bytes(b"kept\r\n")
                record = self.scratch / f"record {index}"

                process = subprocess.Popen(
                    [str(prefix / LAUNCHER), "one two", ""], cwd=self.scratch,
                    env={"HOME": str(home), "PATH": str(tools), "VELMARROW_TEST_RECORD": str(record)})
                self.assertEqual(process.wait(timeout=60), 7)

                cwd, pid, *arguments = record.read_text().splitlines()
                self.assertEqual(cwd, str(home / expected))
                self.assertEqual(int(pid), process.pid)  # exec'd, no shell left behind
                self.assertEqual(arguments, ["[one two]", "[]"])
                if kept.exists():
                    self.assertEqual(kept.read_bytes(), b"kept\r\n")

        with self.subTest("no HOME"):
            result = subprocess.run([str(prefix / LAUNCHER)], capture_output=True, text=True,
                                    env={"PATH": "/usr/bin:/bin", "VELMARROW_TEST_RECORD": "/dev/null"},
                                    timeout=60)
            self.assertEqual(result.returncode, 1)
            self.assertIn("HOME", result.stderr)

    def test_package_installs_the_same_tree_and_depends_on_sdl(self):
        output = self.scratch / "package"
        run(CPACK, "-G", "DEB", "--config", BUILD_DIR / "CPackConfig.cmake", "-B", output)
        packages = list(output.glob("*.deb"))
        self.assertEqual(len(packages), 1, packages)
        package = packages[0]

        fields = {}
        for name in ("Package", "Section", "Maintainer", "Depends", "Description"):
            fields[name] = run("dpkg-deb", "-f", package, name).stdout.strip()
        self.assertEqual(fields["Package"], "velmarrow")
        self.assertEqual(fields["Section"], "graphics")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@]+@[^<>@]+>$")
        self.assertRegex(fields["Depends"], r"(^|, )libsdl2-[^ ,]+")
        self.assertIn("password", fields["Description"])

        root = self.scratch / "root"
        run("dpkg", "-x", package, root)
        self.assertEqual(files_under(root), {f"usr/{name}" for name in INSTALLED_FILES})

        entry = read_entry(root / "usr" / ENTRY)
        self.assertEqual(exec_arguments(entry["Exec"]), [f"/usr/{LAUNCHER}"])
        launcher = root / "usr" / LAUNCHER
        self.assertTrue(os.access(launcher, os.X_OK))
        self.assertIn("\nprogram='/usr/bin/velmarrow'\n", launcher.read_text())
        self.assertTrue(os.access(root / "usr/bin/velmarrow", os.X_OK))
        self.assertEqual(
            run("desktop-file-validate", root / "usr" / ENTRY).returncode, 0)
        # Nothing in the package points into the build's staging folders.
        for name in files_under(root):
            self.assertNotIn(b"_CPack_Packages", (root / name).read_bytes(), name)


if __name__ == "__main__":
    unittest.main()
