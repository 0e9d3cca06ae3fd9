#!/usr/bin/env python3
"""The checks of the release zips refuse a zip that is not what its users need: each row takes
the zip that scripts/package.sh wrote, changes it as a broken packaging would (a file left out,
one too many, a damaged file, no commit, a starter that draws a warning), with SHA256SUMS made
to agree unless the row is about the sums, and expects the check to fail naming the fault. The
zips as written must pass (scripts/package.sh runs the same checks before it publishes them).

    python3 tests/release/zip_checks_test.py RELEASE_FOLDER"""
import glob
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
RELEASE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "dist"))
CHECK_RELEASE = os.path.join(SOURCE, "scripts", "check-release-zip.sh")
CHECK_TOOLS = os.path.join(SOURCE, "scripts", "check-tools-zip.sh")

# The starter asking for the bar count in Init: beyond the contract, so a warning, not a failure.
WARNING_FROM = 'HostSetDisplayName("Day open lines");'
WARNING_TO = 'HostSetDisplayName("Day open lines");\n  (void)HostBarCount();'


def the_zip(kind):
    pattern = {"release": "Varnostrelium-*-win32.zip", "tools": "Varnostrelium-*-tools-win32.zip"}[kind]
    found = [z for z in glob.glob(os.path.join(RELEASE, pattern))
             if kind == "tools" or not z.endswith("-tools-win32.zip")]
    if len(found) != 1:
        raise AssertionError(f"{RELEASE}: expected one {pattern}, found {found}: run scripts/package.sh --out {RELEASE}")
    return found[0]


def rewritten(source, target, changes, sums=True):
    """The zip `source` written to `target` with `changes` (a name inside the top folder: new
    bytes, a function of the old bytes, or None to leave it out); SHA256SUMS made anew to agree
    unless `sums` is False."""
    with zipfile.ZipFile(source) as z:
        entries = [(info, z.read(info)) for info in z.infolist()]
    top = entries[0][0].filename.split("/")[0]
    files = {}
    for info, data in entries:
        name = info.filename[len(top) + 1:]
        change = changes.get(name, data)
        if callable(change):
            change = change(data)
        if change is not None:
            files[name] = (info, change)
    for name, data in changes.items():
        if name not in files and isinstance(data, bytes):
            files[name] = (zipfile.ZipInfo(f"{top}/{name}"), data)
    if sums and "SHA256SUMS" in files:
        lines = [f"{hashlib.sha256(data).hexdigest()}  {name}" for name, (_, data) in files.items() if name != "SHA256SUMS"]
        files["SHA256SUMS"] = (files["SHA256SUMS"][0], ("\n".join(lines) + "\n").encode())
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for name, (info, data) in files.items():
            z.writestr(info, data)
    return target


def check(script, zip_path, *options):
    environment = dict(os.environ, TOOLS_WINEPREFIX=os.path.join(SOURCE, "build", "tools-wineprefix"))
    return subprocess.run([script, *options, zip_path], capture_output=True, text=True, timeout=1200, env=environment)


class ReleaseZip(unittest.TestCase):
    ROWS = [
        ("no HTML guide", {"user-guide.html": None}, True, "user-guide.html is missing"),
        ("a picture of the guide left out", {"pictures/15m-defaults.svg": None}, True,
         "pictures/15m-defaults.svg is missing"),
        ("a file the list does not name", {"notes.txt": b"left over\n"}, True,
         "notes.txt is in the zip but not in the list"),
        ("a damaged DLL with the old sums", {"Varnostrelium.dll": lambda d: d[:-1] + bytes([d[-1] ^ 1])}, False,
         "Varnostrelium.dll does not have the sum"),
        ("no commit in VERSION.txt", {"VERSION.txt": lambda d: b"".join(l for l in d.splitlines(True) if not l.startswith(b"commit"))},
         True, "VERSION.txt names no commit"),
        ("a changelog without the version's section",
         {"CHANGELOG.md": lambda d: d.replace(b"## [", b"## Version [")}, True, "CHANGELOG.md has no section"),
        ("a guide page that links its pictures",
         {"user-guide.html": lambda d: d.replace(b'src="data:image/svg+xml;base64,', b'src="pictures/x.svg#', 1)}, True,
         "pictures inline"),
        ("no DLL but a program", {"Varnostrelium.dll": lambda d: _not_a_dll(d)}, True, "not a 32-bit x86 DLL"),
    ]

    def test_the_zip_as_written_passes(self):
        done = check(CHECK_RELEASE, the_zip("release"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_a_broken_zip_is_refused_naming_its_fault(self):
        with tempfile.TemporaryDirectory() as scratch:
            for name, changes, sums, fault in self.ROWS:
                with self.subTest(name):
                    broken = rewritten(the_zip("release"), os.path.join(scratch, os.path.basename(the_zip("release"))),
                                       changes, sums)
                    done = check(CHECK_RELEASE, broken)
                    self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertIn(fault, done.stderr)


def _not_a_dll(data):
    """The module with the DLL bit of its file header cleared: a program, not a library."""
    pe = int.from_bytes(data[0x3C:0x40], "little")
    flags = int.from_bytes(data[pe + 22:pe + 24], "little") & ~0x2000
    return data[:pe + 22] + flags.to_bytes(2, "little") + data[pe + 24:]


class ToolsZip(unittest.TestCase):
    def test_without_the_floor_plugin_it_is_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            broken = rewritten(the_zip("tools"), os.path.join(scratch, os.path.basename(the_zip("tools"))),
                               {"vrm_floor.dll": None})
            done = check(CHECK_TOOLS, broken, "--compilers", "gcc")
            self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("vrm_floor.dll is missing", done.stderr)

    def test_a_wrapper_that_is_not_executable_is_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            source = the_zip("tools")
            target = os.path.join(scratch, os.path.basename(source))
            with zipfile.ZipFile(source) as z, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as out:
                for info in z.infolist():
                    data = z.read(info)
                    if info.filename.endswith("/replay.sh"):
                        info.external_attr = 0o100644 << 16
                    out.writestr(info, data)
            done = check(CHECK_TOOLS, target, "--compilers", "gcc")
            self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("replay.sh is not executable", done.stderr)

    def test_a_starter_that_draws_a_warning_is_refused(self):
        """The check of the starter built from the zip must look for warnings, not only for
        failures and the exit code: a warning leaves validate-plugin.sh's exit code 0."""
        def warn(data):
            text = data.decode("utf-8")
            self.assertEqual(text.count(WARNING_FROM), 1, "starter.c no longer holds the line the row changes")
            return text.replace(WARNING_FROM, WARNING_TO).encode("utf-8")
        with tempfile.TemporaryDirectory() as scratch:
            broken = rewritten(the_zip("tools"), os.path.join(scratch, os.path.basename(the_zip("tools"))),
                               {"examples/starter/starter.c": warn})
            done = check(CHECK_TOOLS, broken, "--compilers", "gcc")
            self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("does not validate cleanly", done.stderr)
            self.assertRegex(done.stderr, r"(?m)^WARNING +init\.no_bars")


if __name__ == "__main__":
    unittest.main(verbosity=2)
