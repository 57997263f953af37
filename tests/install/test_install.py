"""Tests of the installed program: `cmake --install` into a scratch prefix, the
desktop entry, its launcher, the icons, the manual page, the AppStream
metadata, the window's names for the desktop, and the Debian package built by
CPack (lintian). The package as the README builds it is tested in
tests/readme.

Run from this folder with VELMARROW_BUILD_DIR naming a built build folder, e.g.
  python3 -m unittest -v test_install.Install.test_installs_program_entry_icons_and_docs
Only the window's test needs a display; it starts its own X server and weston.
"""
import configparser
import gzip
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from xml.etree import ElementTree

from PIL import Image

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
from harness import Session  # noqa: E402
from weston import WestonSession  # noqa: E402
BUILD_DIR = Path(os.environ.get("VELMARROW_BUILD_DIR", SOURCE_DIR / "build"))
CMAKE = os.environ.get("VELMARROW_CMAKE", "cmake")
CPACK = os.environ.get("VELMARROW_CPACK", "cpack")
MAKE_ICONS = os.environ.get("VELMARROW_MAKE_ICONS", str(BUILD_DIR / "make_icons"))

ICON_SIZES = (32, 64, 128, 256)
WINDOWS_ICON_SIZES = (32, 64, 128)
APP_ID = "org.velmarrow.velmarrow"
LAUNCHER = "libexec/velmarrow/velmarrow-desktop"
# The window program, which bin/velmarrow (the command line) starts when it
# is given no command, and the launcher starts directly.
WINDOW_PROGRAM = "libexec/velmarrow/velmarrow"
ENTRY = f"share/applications/{APP_ID}.desktop"
METAINFO = f"share/metainfo/{APP_ID}.metainfo.xml"
MANUAL = "share/man/man1/velmarrow.1.gz"
DOC = "share/doc/velmarrow"
# Every file an install puts under its prefix.
INSTALLED_FILES = {
    "bin/velmarrow",
    WINDOW_PROGRAM,
    LAUNCHER,
    ENTRY,
    METAINFO,
    MANUAL,
    f"{DOC}/README.md",
    f"{DOC}/copyright",
    f"{DOC}/changelog.gz",
    "share/bash-completion/completions/velmarrow",
    "share/zsh/site-functions/_velmarrow",
    "share/fish/vendor_completions.d/velmarrow.fish",
} | {f"share/icons/hicolor/{n}x{n}/apps/velmarrow.png" for n in ICON_SIZES}
# The command line linked as a static-pie executable, which lintian takes for
# a shared library; the package says so in an override.
LINTIAN_OVERRIDES = "share/lintian/overrides/velmarrow"
OVERRIDDEN = ["velmarrow: shared-library-lacks-prerequisites [usr/bin/velmarrow]"]


def static_pie(path):
    """Whether an ELF file is an executable placed anywhere in memory with no
    dynamic loader: type ET_DYN, an entry point and no PT_INTERP header."""
    data = Path(path).read_bytes()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return False
    e_type, = struct.unpack_from("<H", data, 16)
    e_entry, e_phoff = struct.unpack_from("<QQ", data, 24)
    e_phentsize, e_phnum = struct.unpack_from("<HH", data, 54)
    types = [struct.unpack_from("<I", data, e_phoff + i * e_phentsize)[0] for i in range(e_phnum)]
    return e_type == 3 and e_entry != 0 and 3 not in types  # 3: PT_INTERP


def expect_lintian_finds_nothing(test, package, root):
    """lintian on the package at every level down to pedantic, experimental
    and informational tags, the package's overrides taken into account, and
    those overrides no more than the one for a static-pie bin/velmarrow.
    root is a folder to unpack the package in."""
    result = subprocess.run(["lintian", "--info", "--display-info", "--display-experimental",
                             "--pedantic", "--no-cfg",
                             "--fail-on", "error,warning,info,pedantic,experimental", str(package)],
                            capture_output=True, text=True, timeout=600)
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPXOCM]: ", line)]
    test.assertEqual(tags, [], result.stdout)
    test.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    run("dpkg", "-x", package, root)
    overrides = root / "usr" / LINTIAN_OVERRIDES
    stated = [line for line in overrides.read_text().splitlines() if line and not line.startswith("#")] \
        if overrides.exists() else []
    test.assertEqual(stated, OVERRIDDEN if static_pie(root / "usr/bin/velmarrow") else [])


def installed_files():
    """Every file an install of this build puts under its prefix."""
    overrides = {LINTIAN_OVERRIDES} if static_pie(BUILD_DIR / "velmarrow") else set()
    return INSTALLED_FILES | overrides


def packaged_files():
    """What the package installs under /usr: the same, but that Debian's zsh
    reads a package's completions from vendor-completions."""
    return {name.replace("zsh/site-functions", "zsh/vendor-completions") for name in installed_files()}


def run(*command, timeout=120, **options):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                            timeout=timeout, **options)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed with {result.returncode}:\n"
                             f"{result.stdout[-3000:]}{result.stderr[-3000:]}")
    return result


def project_version():
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)


def build_package(output):
    """Builds the .deb from the built tree into output and returns its path."""
    run(CPACK, "-G", "DEB", "--config", BUILD_DIR / "CPackConfig.cmake", "-B", output)
    packages = list(output.glob("*.deb"))
    assert len(packages) == 1, packages
    return packages[0]


def gunzip_checked(test, path):
    """The bytes of a file compressed as `gzip -n -9` compresses: no name, no time."""
    data = path.read_bytes()
    test.assertEqual(data[:3], b"\x1f\x8b\x08", path)
    flags, mtime, extra_flags = data[3], int.from_bytes(data[4:8], "little"), data[8]
    test.assertEqual((flags & 0x08, mtime), (0, 0), f"{path}: a name or time stamp is stored")
    test.assertEqual(extra_flags, 2, f"{path}: not compressed at the best level")
    return gzip.decompress(data)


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


def scaled_icon(source, size):
    """The icon's RGBA pixels at size, each source pixel a square."""
    factor = size // 32
    return [((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24)
            for y in range(size) for argb in (source[y // factor][x // factor] for x in range(size))]


class Install(unittest.TestCase):
    def setUp(self):
        # Each test works in its own scratch folder, whose name holds a space
        # and a quote so that every path in the entry and launcher needs quoting.
        self.scratch = Path(tempfile.mkdtemp(prefix="velmarrow install's "))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def test_installs_program_entry_icons_and_docs(self):
        prefix = self.scratch / "prefix"
        install_into(prefix)

        self.assertEqual(files_under(prefix), installed_files())
        for name in ("bin/velmarrow", WINDOW_PROGRAM, LAUNCHER):
            self.assertTrue(os.access(prefix / name, os.X_OK), name)
        for name in ("bin/velmarrow", WINDOW_PROGRAM):
            self.assertEqual((prefix / name).read_bytes()[:4], b"\x7fELF", name)
        self.assertEqual((prefix / DOC / "README.md").read_bytes(), (SOURCE_DIR / "README.md").read_bytes())

    def test_docs_name_this_version_and_the_licence(self):
        # The changelog, the manual page and the metadata each carry the
        # version by hand: a release that forgets one of them fails here.
        prefix = self.scratch / "prefix"
        install_into(prefix)
        version = project_version()

        changelog = gunzip_checked(self, prefix / DOC / "changelog.gz").decode()
        self.assertRegex(changelog.splitlines()[0], rf"^velmarrow \({re.escape(version)}\) \S+; urgency=\w+$")
        self.assertRegex(changelog, r"(?m)^ -- [^<>]+ <[^<>@]+@[^<>@]+>  \w{3}, \d\d \w{3} \d{4} [\d:]{8} [+-]\d{4}$")

        manual = gunzip_checked(self, prefix / MANUAL)
        self.assertEqual(manual, (SOURCE_DIR / "packaging/velmarrow.1").read_bytes())
        self.assertRegex(manual.decode(), rf'(?m)^\.TH VELMARROW 1 \S+ "Velmarrow {re.escape(version)}"')
        # man(1) renders it with no warning, as lintian checks it.
        rendering = subprocess.run(["man", "--warnings", "-l", str(prefix / MANUAL)], capture_output=True,
                                   text=True, timeout=60, env={**os.environ, "MANWIDTH": "80"})
        self.assertEqual((rendering.returncode, rendering.stderr), (0, ""))
        for command in ("hide", "read", "--password-stdin", "--append", "--message", "--from"):
            self.assertIn(command, rendering.stdout)

        copyright_text = (prefix / DOC / "copyright").read_text()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright_text, r"(?m)^Files: \*\nCopyright: .+\nLicense: GPL-2\+$")
        self.assertNotIn("@VELMARROW", copyright_text)

        metainfo = ElementTree.parse(prefix / METAINFO).getroot()
        self.assertEqual(metainfo.findtext("id"), APP_ID)
        self.assertEqual(metainfo.find("releases/release").get("version"), version)
        self.assertEqual(metainfo.findtext("launchable"), Path(ENTRY).name)
        self.assertEqual(metainfo.findtext("provides/binary"), "velmarrow")
        self.assertEqual(metainfo.findtext("project_license"), "GPL-2.0-or-later")
        self.assertTrue((prefix / "bin" / metainfo.findtext("provides/binary")).is_file())

    def test_appstream_metadata_validates(self):
        prefix = self.scratch / "prefix"
        install_into(prefix)
        validation = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net", "--no-color",
                                     str(prefix / METAINFO)], capture_output=True, text=True, timeout=60)
        output = validation.stdout + validation.stderr
        self.assertEqual(validation.returncode, 0, output)
        # Not even a pedantic note: each would print as "X: id:line: tag".
        self.assertNotRegex(output, r"(?m)^[EWIP]: ", output)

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
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        self.assertTrue((prefix / "share/icons/hicolor/32x32/apps/velmarrow.png").is_file())
        self.assertEqual(exec_arguments(entry["Exec"]), [str(prefix / LAUNCHER)])

    def test_window_is_known_by_the_installed_entry_on_x11_and_wayland(self):
        # Docks match a window to its launcher by the X11 class (the entry's
        # StartupWMClass) and by the Wayland application id (the entry's name).
        prefix = self.scratch / "prefix"
        install_into(prefix)
        entry_name = Path(ENTRY).name.removesuffix(".desktop")
        startup_class = read_entry(prefix / ENTRY)["StartupWMClass"]
        program = prefix / "bin/velmarrow"

        with self.subTest("X11"):
            session = Session(program)
            self.addCleanup(session.stop)
            session.start()
            wm_class = session.x(["xprop", "-id", session.window, "WM_CLASS"]).stdout
            # WM_CLASS(STRING) = "instance", "class"
            self.assertEqual(re.findall(r'"([^"]*)"', wm_class)[1:], [startup_class], wm_class)
            session.stop()

        with self.subTest("Wayland"):
            session = WestonSession(program)
            self.addCleanup(session.stop)
            session.start()
            # Weston describes each top-level surface as "top-level window
            # 'title' of application-id".
            match = re.search(rf"role xdg_toplevel, PID {session.process.pid}, .* of (\S+), 0x",
                              session.scene_graph())
            self.assertIsNotNone(match, session.scene_graph())
            self.assertEqual(match.group(1), entry_name)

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
                self.check_pixels(pixels, scaled_icon(source, size), size)

    def check_pixels(self, pixels, expected, size):
        wrong = next((i for i, (got, want) in enumerate(zip(pixels, expected)) if got != want), None)
        if wrong is not None:
            self.fail(f"pixel ({wrong % size}, {wrong // size}) is {pixels[wrong]}, expected {expected[wrong]}")

    def test_windows_icon_file_is_the_program_icon(self):
        # The .exe's icon is a file kept in the repository, since the
        # cross-build cannot run the icon tool: it must be what the tool writes.
        written = self.scratch / "velmarrow.ico"
        run(MAKE_ICONS, "--ico", written, *WINDOWS_ICON_SIZES)
        self.assertEqual(written.read_bytes(), (SOURCE_DIR / "packaging/velmarrow.ico").read_bytes(),
                         f"run: make_icons --ico packaging/velmarrow.ico {' '.join(map(str, WINDOWS_ICON_SIZES))}")
        source = icon_argb()
        with Image.open(written) as image:
            self.assertEqual(image.format, "ICO")
            self.assertEqual(image.ico.sizes(), {(n, n) for n in WINDOWS_ICON_SIZES})
            for size in WINDOWS_ICON_SIZES:
                with self.subTest(size=size):
                    picture = image.ico.getimage((size, size))
                    self.assertEqual(picture.mode, "RGBA")
                    self.check_pixels(list(picture.getdata()), scaled_icon(source, size), size)

    def test_launcher_starts_the_program_in_the_documents_folder(self):
        # The installed launcher runs the installed window program, here a
        # stub that records where and how it was started.
        prefix = self.scratch / "prefix"
        install_into(prefix)
        stub = prefix / WINDOW_PROGRAM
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
        package = build_package(self.scratch / "package")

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
        self.assertEqual(files_under(root), {f"usr/{name}" for name in packaged_files()})

        entry = read_entry(root / "usr" / ENTRY)
        self.assertEqual(exec_arguments(entry["Exec"]), [f"/usr/{LAUNCHER}"])
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        launcher = root / "usr" / LAUNCHER
        self.assertTrue(os.access(launcher, os.X_OK))
        self.assertIn(f"\nprogram='/usr/{WINDOW_PROGRAM}'\n", launcher.read_text())
        self.assertTrue(os.access(root / "usr/bin/velmarrow", os.X_OK))
        self.assertTrue(os.access(root / "usr" / WINDOW_PROGRAM, os.X_OK))
        self.assertEqual(
            run("desktop-file-validate", root / "usr" / ENTRY).returncode, 0)
        # Nothing in the package points into the build's staging folders, or
        # names the folders it was built in.
        for name in files_under(root):
            data = (root / name).read_bytes()
            for folder in ("_CPack_Packages", str(SOURCE_DIR), str(BUILD_DIR.resolve())):
                self.assertNotIn(folder.encode(), data, name)

    def test_lintian_finds_nothing_to_say(self):
        expect_lintian_finds_nothing(self, build_package(self.scratch / "package"), self.scratch / "root")

if __name__ == "__main__":
    unittest.main()
