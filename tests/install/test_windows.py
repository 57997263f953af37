"""Tests of the Windows packages: the NSIS installer and the portable .zip.

The installer is run here under Wine in a fresh prefix: a silent install, the
Start-menu shortcut started in a real window (the welcome screen pixel for
pixel, a picture made in the shortcut's working folder), then a silent
uninstall, after which the prefix is as it was but for the user's picture.

Run from this folder with VELMARROW_INSTALLER and VELMARROW_PORTABLE_ZIP
naming the built packages (the windows_packages target of the Windows build):
  python3 -m unittest -v test_windows.WindowsPackages
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zipfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
INSTALLER = Path(os.environ.get("VELMARROW_INSTALLER", ""))
PORTABLE_ZIP = Path(os.environ.get("VELMARROW_PORTABLE_ZIP", ""))
VENDOR = os.environ.get("VELMARROW_VENDOR", "")
VERSION = os.environ.get("VELMARROW_VERSION", "")
# The programs packaged: velmarrow.exe and its console twin when there is one.
PROGRAMS = os.environ.get("VELMARROW_WINDOWS_PROGRAMS", "velmarrow.exe").split(",")

# The harness drives a program under Wine when its launcher is wine; it reads
# this when imported.
os.environ["VELMARROW_LAUNCHER"] = "wine"
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
from harness import Session, wait_for, welcome_screen  # noqa: E402
from test_program import expected_bitmap, make_message  # noqa: E402

UNINSTALL_KEY = r"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmarrow"
IMAGE_FILE_MACHINE_AMD64 = 0x8664
# Keys Wine itself rewrites whenever it starts with another display or input
# device: its picture of the hardware, not anything a program wrote.
WINE_DEVICE_KEYS = re.compile(r"^System\\\\CurrentControlSet\\\\(Control\\\\(Class|DeviceClasses|Video)|Enum)\\\\"
                              r"|^Hardware\\\\")


def pe_machine(data):
    """The machine type in a PE file's header."""
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[offset:offset + 4] == b"PE\0\0", "not a PE file"
    return struct.unpack_from("<H", data, offset + 4)[0]


def parse_shortcut(data):
    """The target, working folder, arguments and icon of a shell link (.lnk)."""
    assert struct.unpack_from("<I", data, 0)[0] == 0x4C, "not a shell link"
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    offset = 0x4C
    if flags & 0x01:  # an item ID list
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = None
    if flags & 0x02:  # link info, with the local path
        info_size, header_size, info_flags, _, base_offset, _, suffix_offset = struct.unpack_from("<7I", data, offset)
        if info_flags & 1:
            base = data[offset + base_offset:data.index(b"\0", offset + base_offset)].decode("latin-1")
            suffix = data[offset + suffix_offset:data.index(b"\0", offset + suffix_offset)].decode("latin-1")
            target = base + suffix
        offset += info_size
    strings = {}
    unicode = bool(flags & 0x80)
    for bit, name in ((0x04, "name"), (0x08, "relative_path"), (0x10, "working_dir"), (0x20, "arguments"),
                      (0x40, "icon_location")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, offset)
            size = count * (2 if unicode else 1)
            raw = data[offset + 2:offset + 2 + size]
            # (Some writers count the closing NUL.)
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            offset += 2 + size
    return {"target": target, "icon_index": icon_index, **strings}


def read_registry(path, skip=None):
    """A Wine registry file as {key: {value name: value}}, without time stamps."""
    keys = {}
    current = None
    text = path.read_text(encoding="utf-8", errors="surrogateescape").replace("\\\n", "")
    for line in text.splitlines():
        if line.startswith("["):
            name = line[1:line.rindex("]")]
            current = None if skip and skip.search(name) else keys.setdefault(name, {})
        elif current is not None and line and not line.startswith(("#", ";")):
            name, _, value = line.partition("=")
            current[name] = value.strip()
    return keys


def snapshot(root):
    """Every file, folder and link under root: its content's hash or link target."""
    entries = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = Path(folder) / name
            relative = str(path.relative_to(root))
            if path.is_symlink():
                entries[relative] = ("link", os.readlink(path))
            elif path.is_dir():
                entries[relative] = ("folder",)
            elif not (Path(folder) == root and name.endswith(".reg")):
                entries[relative] = ("file", hashlib.sha256(path.read_bytes()).hexdigest())
        folders[:] = [name for name in folders if not (Path(folder) / name).is_symlink()]
    return entries


def changes(before, after):
    """What differs between two snapshots or registries, as readable lines."""
    lines = []
    for name in sorted(set(before) | set(after)):
        if name not in after:
            lines.append(f"removed {name}")
        elif name not in before:
            lines.append(f"added {name}: {after[name]}")
        elif before[name] != after[name]:
            lines.append(f"changed {name}: {before[name]} -> {after[name]}")
    return lines


@unittest.skipUnless(INSTALLER.is_file() and PORTABLE_ZIP.is_file(), "the Windows packages are not built")
class WindowsPackages(unittest.TestCase):
    def test_installer_is_64_bit_and_asks_no_administrator_rights(self):
        data = INSTALLER.read_bytes()
        self.assertEqual(pe_machine(data), IMAGE_FILE_MACHINE_AMD64)
        # The manifest, kept uncompressed among the resources.
        manifest = re.search(rb"<assembly .*?</assembly>", data, re.S)
        self.assertIsNotNone(manifest)
        self.assertRegex(manifest.group(0), rb'requestedExecutionLevel level="asInvoker"')
        print(f"installer {INSTALLER.name}: {len(data)} bytes")

    def test_portable_zip_holds_the_program_readme_and_licence(self):
        with zipfile.ZipFile(PORTABLE_ZIP) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(sorted(archive.namelist()), sorted(["LICENSE.txt", "README.txt", *PROGRAMS]))
            self.assertEqual(archive.read("README.txt"), (SOURCE_DIR / "README.md").read_bytes())
            self.assertEqual(archive.read("LICENSE.txt"), (SOURCE_DIR / "LICENSE").read_bytes())
            for name in PROGRAMS:
                with self.subTest(name):
                    program = archive.read(name)
                    self.assertEqual(pe_machine(program), IMAGE_FILE_MACHINE_AMD64)
                    # Stripped: no debugging sections left.
                    self.assertNotIn(b".debug_info", program)

    def test_silent_install_shortcut_and_uninstall_leave_the_prefix_as_it_was(self):
        scratch = Path(tempfile.mkdtemp(prefix="velmarrow windows "))
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        home = scratch / "home"
        home.mkdir()
        prefix = scratch / "prefix"
        env = {name: value for name, value in os.environ.items() if name != "DISPLAY"}
        # No Mono or Gecko installers, and no Linux menu entries for the
        # shortcut (Wine's menu builder writes them outside the prefix).
        # No session bus either: with none named, a program would start one
        # through dbus-launch (a desktop's dbus-x11), which writes its
        # address into the home folder, and it would outlive the test.
        # Nothing listens at this address, so every connection fails at once.
        env.update(HOME=str(home), WINEPREFIX=str(prefix), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + urllib.parse.quote(str(scratch / "no-session-bus")))

        def wine(*command, timeout_s=300):
            subprocess.run(list(command), env=env, check=True, capture_output=True, timeout=timeout_s)
            # Wait for every process of the prefix to end: an uninstaller
            # returns once its temporary copy runs.
            subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=timeout_s)

        def drive_c(path):
            self.assertRegex(path, r"^[Cc]:\\")
            return prefix / "drive_c" / path[3:].replace("\\", "/")

        def state():
            return (snapshot(prefix), snapshot(home),
                    {name: read_registry(prefix / name, WINE_DEVICE_KEYS if name == "system.reg" else None)
                     for name in ("system.reg", "user.reg", "userdef.reg")})

        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=env, capture_output=True, check=False)
        wine("wineboot", "-i")
        # The first start after creating a prefix still fills in a few keys.
        wine("wine", "cmd", "/c", "exit")
        files_before, home_before, registry_before = state()

        started = time.monotonic()
        wine("wine", INSTALLER, "/S")
        install_s = time.monotonic() - started

        users = [name for name in os.listdir(prefix / "drive_c/users") if name != "Public"]
        self.assertEqual(len(users), 1, users)
        user = prefix / "drive_c/users" / users[0]
        install_dir = user / "AppData/Local/Programs/Velmarrow"
        self.assertEqual(sorted(os.listdir(install_dir)), sorted(["LICENSE.txt", "README.txt", "Uninstall.exe", *PROGRAMS]))
        with zipfile.ZipFile(PORTABLE_ZIP) as archive:
            for name in PROGRAMS:
                self.assertEqual((install_dir / name).read_bytes(), archive.read(name), name)
        documents = (user / "Documents").resolve() / "Velmarrow"
        self.assertTrue(documents.is_dir(), "the documents folder Velmarrow is made")

        # The Start-menu shortcut: the program, its icon, the documents folder.
        shortcut_path = user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmarrow.lnk"
        self.assertTrue(shortcut_path.is_file(), shortcut_path)
        shortcut = parse_shortcut(shortcut_path.read_bytes())
        self.assertEqual(drive_c(shortcut["target"]), install_dir / "velmarrow.exe")
        self.assertEqual(drive_c(shortcut["icon_location"]), install_dir / "velmarrow.exe")
        self.assertEqual(shortcut["icon_index"], 0)
        self.assertEqual(drive_c(shortcut["working_dir"]).resolve(), documents)

        # The entry in Apps and features.
        entry = read_registry(prefix / "user.reg")[UNINSTALL_KEY]
        self.assertEqual(entry['"DisplayName"'], '"Velmarrow"')
        self.assertEqual(entry['"DisplayVersion"'], f'"{VERSION}"')
        self.assertEqual(entry['"Publisher"'], f'"{VENDOR}"')
        windows_dir = "C:\\\\users\\\\" + user.name + "\\\\AppData\\\\Local\\\\Programs\\\\Velmarrow"
        self.assertEqual(entry['"DisplayIcon"'], f'"{windows_dir}\\\\velmarrow.exe,0"')
        self.assertEqual(entry['"UninstallString"'], f'"\\"{windows_dir}\\\\Uninstall.exe\\""')
        self.assertEqual(entry['"QuietUninstallString"'], f'"\\"{windows_dir}\\\\Uninstall.exe\\" /S"')
        self.assertRegex(entry['"EstimatedSize"'], r"^dword:0*[1-9a-f][0-9a-f]*$")

        # Started from the shortcut, the program shows its welcome screen and
        # works in the documents folder: the picture it makes lands there.
        # The shell opens the shortcut as Explorer does (`start`, which
        # returns once the program runs), so the window is found by its class.
        session = Session(shortcut_path)
        self.addCleanup(session.stop)
        session.env.update({name: env[name] for name in ("HOME", "WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES",
                                                          "DBUS_SESSION_BUS_ADDRESS")})
        session._bind_keysyms()
        # (No pipes: the program inherits them and would hold them open.)
        subprocess.run(["wine", "start", "/unix", str(shortcut_path)], env=session.env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

        def program_window():
            found = session.x(["xdotool", "search", "--onlyvisible", "--class", "velmarrow"], check=False)
            return found.stdout.split()[0] if found.stdout.split() else None

        session.window = wait_for(program_window, "the window of the program started from the shortcut")
        session.focus()
        session.wait_for_screen(welcome_screen(), "the welcome screen started from the shortcut")
        make_message(session, "Hi there", "pw")
        session.key("4")
        wait_for(lambda: program_window() is None, "the program to quit")
        subprocess.run(["wineserver", "-w"], env=session.env, check=True, timeout=120)
        session.stop()
        picture = documents / "WhiteSample.bmp"
        self.assertEqual(picture.read_bytes(), expected_bitmap("Hi there", "pw"))

        started = time.monotonic()
        wine("wine", install_dir / "Uninstall.exe", "/S")
        uninstall_s = time.monotonic() - started
        # The uninstaller's running copy in the temporary folder goes at the
        # next restart, as on Windows.
        wine("wineboot", "-r")
        print(f"install {install_s:.1f} s, uninstall {uninstall_s:.1f} s under Wine")

        files_after, home_after, registry_after = state()
        # Everything the install made is gone; the user's picture, and so
        # its folder, stay.
        # (Wine links the documents folder into the home folder, or keeps it
        # in the prefix.)
        for root, before, after in ((home, home_before, home_after), (prefix, files_before, files_after)):
            expected = dict(before)
            if documents.is_relative_to(root):
                expected[str(picture.relative_to(root))] = ("file", hashlib.sha256(picture.read_bytes()).hexdigest())
                expected[str(documents.relative_to(root))] = ("folder",)
            self.assertEqual(changes(before, after), changes(before, expected), root)
        for name in registry_before:
            self.assertEqual(changes(registry_before[name], registry_after[name]), [], name)


if __name__ == "__main__":
    unittest.main()
