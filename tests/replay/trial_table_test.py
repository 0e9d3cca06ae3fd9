#!/usr/bin/env python3
"""The bad-input trial of the replay host as a table: each row one finding (a lost file, an
alias let through, a temporary left behind, a picture that hangs or holds NaN, a silent wrong
result, a message that misleads), with the command that showed it and what the host must do
instead. Run by ctest, which passes the build folder as the first argument.

Every run starts in an empty working folder of its own, which must still be empty after it:
a tool that takes "-" (or any output) for a file in the working folder fails every row."""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from typing import Callable, List, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
WINE = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix")]
REPLAY = os.path.join(BUILD, "bin", "replay.exe")
CHART = os.path.join(FIXTURES, "three_days_15m.csv")
SVG = "{http://www.w3.org/2000/svg}"
EARLIER = b"earlier content\n"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def plugin(name):
    return os.path.join(BUILD, "bin", name)


@dataclass
class Run:
    code: int
    stdout: str
    stderr: str
    folder: str  # the row's scratch folder


@dataclass
class Row:
    name: str
    args: List[str]                 # "{d}" is the row's scratch folder
    code: int
    stderr: List[str] = field(default_factory=list)
    stdout: List[str] = field(default_factory=list)
    never: List[str] = field(default_factory=list)  # in neither stream
    setup: Optional[Callable[[str], None]] = None
    check: Optional[Callable[[unittest.TestCase, Run], None]] = None
    limit_file_size: int = 0        # bytes any one file may grow to: a disk that fills up
    hold: Optional[str] = None      # a file another Windows process holds open meanwhile
    env: dict = field(default_factory=dict)
    quiet: bool = True              # --quiet: no parameter list (--bars: the three-day chart unless given)


# --- setups and checks shared by rows ---

def write(path, content=EARLIER):
    with open(path, "wb") as f:
        f.write(content)


def earlier_objects(d):
    write(os.path.join(d, "out.csv"))


def folder_target(d):
    earlier_objects(d)
    os.mkdir(os.path.join(d, "adir"))


def read_only_target(d):
    earlier_objects(d)
    write(os.path.join(d, "ro.svg"))
    os.chmod(os.path.join(d, "ro.svg"), 0o444)


def unchanged(*names):
    def check(test, run):
        for name in names:
            with open(os.path.join(run.folder, name), "rb") as f:
                test.assertEqual(f.read(), EARLIER, name + " was replaced by a run that failed")
        no_temporaries(test, run)
    return check


def no_temporaries(test, run):
    left = [n for n in os.listdir(run.folder) if n.endswith(".tmp") and n.startswith("~vrm-")]
    test.assertEqual(left, [], "temporaries left behind")


def nothing_written(*names):
    def check(test, run):
        for name in names:
            test.assertFalse(os.path.exists(os.path.join(run.folder, name)), name)
    return check


def long_folder(d):
    os.mkdir(os.path.join(d, "a long folder name"))
    os.symlink(os.path.join(d, "a long folder name"), os.path.join(d, "linked"))


def short_name_of(d, long_name):
    """The 8.3 name Windows gives a folder, as `dir /x` lists it."""
    listing = subprocess.run(WINE + ["cmd", "/c", "dir", "/x", windows_path(d)], capture_output=True,
                             timeout=60).stdout.decode("utf-8", "replace")
    for line in listing.splitlines():
        found = re.search(r"<DIR>\s+(\S+)\s+" + re.escape(long_name) + r"\s*$", line)
        if found:
            return found.group(1)
    raise AssertionError("no short name for " + long_name + " in:\n" + listing)


def left_by_dead_runs(d):
    # Named as a run names its temporaries: process id, start stamp, serial. No process has
    # these ids, so the runs are gone; the other names are the user's and must stay. Two hours
    # untouched: a run's own are renamed within seconds.
    long_ago = time.time() - 7200
    for name in ("~vrm-7ffffff0-1234abcd-0.tmp", "~vrm-7ffffff4-0-1f.tmp", "keep.tmp", "~vrm-mine.tmp", "~vrm-1-2-3.tmpx"):
        write(os.path.join(d, name))
        os.utime(os.path.join(d, name), (long_ago, long_ago))
    # Written a moment ago by a run this one cannot see (another machine on a shared folder,
    # another Wine prefix): it may be renamed any moment, and must stay.
    write(os.path.join(d, "~vrm-7ffffff8-1234abcd-0.tmp"))


def dead_runs_removed(test, run):
    test.assertEqual(sorted(n for n in os.listdir(run.folder) if "tmp" in n),
                     ["keep.tmp", "~vrm-1-2-3.tmpx", "~vrm-7ffffff8-1234abcd-0.tmp", "~vrm-mine.tmp"])


LONG_NAME = "n" * 245 + ".csv"  # 249 characters; a temporary named after it would pass 255


def long_name_written(test, run):
    with open(os.path.join(run.folder, LONG_NAME)) as f:
        test.assertTrue(f.read().startswith("name,kind,time"))
    no_temporaries(test, run)


def chart(name, rows):
    def setup(d):
        with open(os.path.join(d, name), "w") as f:
            f.write("date,open,high,low,close\n")
            for i, (o, h, l, c) in enumerate(rows):
                f.write("2026-12-21 %02d:%02d,%s,%s,%s,%s\n" % (8 + i // 4, i % 4 * 15, o, h, l, c))
    return setup


def price_labels(test, run, name="p.svg"):
    root = ElementTree.parse(os.path.join(run.folder, name)).getroot()
    labels = [t.text for t in root.iter(SVG + "text") if t.get("text-anchor") == "end"]
    test.assertGreaterEqual(len(labels), 2, "a price grid of at least two lines")
    test.assertEqual(len(labels), len(set(labels)), "neighbouring grid lines with one label")
    with open(os.path.join(run.folder, name)) as f:
        text = f.read()
    test.assertNotIn("nan", text.lower())
    test.assertNotIn("inf", text.lower())
    return root, labels


def hourly_picture(test, run):
    root = ElementTree.parse(os.path.join(run.folder, "p.svg")).getroot()
    bodies = sum(p.get("d", "").count("z") for p in root.findall(SVG + "path") if p.get("fill") in ("#26A69A", "#EF5350"))
    test.assertEqual(bodies, 9, "the 27 quarter-hour bars of three days are 9 hourly bars")


def ampersand_title(test, run):
    root = ElementTree.parse(os.path.join(run.folder, "p.svg")).getroot()
    test.assertIn("R&D chart.csv", root.find(SVG + "text").text)


def standard_output_is_the_picture(test, run):
    test.assertTrue(run.stdout.startswith("<?xml"), run.stdout[:200])
    ElementTree.fromstring(run.stdout.encode("utf-8"))
    test.assertIn("printed by the plug-in", run.stderr)


def old_chart(d):
    # The newest day is 1900-01-04, day 5: a window of 6 days starts on day 0.
    with open(os.path.join(d, "old.csv"), "w") as f:
        f.write("date,open,high,low,close\n")
        for day in (2, 3, 4):
            for hour in (8, 9, 10):
                f.write("1900-01-%02d %02d:00,1,1.1,0.9,1\n" % (day, hour))


def chart_file(name, text):
    def setup(d):
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    return setup


def colour_of_lines(colour):
    def check(test, run):
        with open(os.path.join(run.folder, "o.csv")) as f:
            test.assertEqual({line.split(",")[3] for line in f.read().splitlines()[1:]}, {colour})
    return check


def program_file(d):
    with open(plugin("Varnostrelium.dll"), "rb") as f:
        image = bytearray(f.read())
    pe = int.from_bytes(image[60:64], "little")
    characteristics = int.from_bytes(image[pe + 22:pe + 24], "little") & ~0x2000  # no longer a DLL
    image[pe + 22:pe + 24] = characteristics.to_bytes(2, "little")
    write(os.path.join(d, "program.dll"), bytes(image))


def no_file_named_dash(test, run):
    test.assertFalse(os.path.exists(os.path.join(run.folder, "-")))
    test.assertTrue(run.stdout.startswith("name,kind,time,color,style,width\n"))


ROWS = [
    # 1. All outputs or none: every target checked, every temporary written, before the first
    # rename; a failing rename puts back what was replaced.
    Row("a later target that is a folder", ["--objects", "{d}/out.csv", "--svg", "{d}/adir"], 4,
        stderr=["adir: cannot write: this is a folder"], setup=folder_target, check=unchanged("out.csv")),
    Row("--write-bars last onto a folder", ["--objects", "{d}/out.csv", "--write-bars", "{d}/adir"], 4,
        stderr=["adir: cannot write: this is a folder"], setup=folder_target, check=unchanged("out.csv")),
    Row("a later target that is read-only", ["--objects", "{d}/out.csv", "--svg", "{d}/ro.svg"], 4,
        stderr=["ro.svg: cannot write: the file is read-only"], setup=read_only_target,
        check=unchanged("out.csv", "ro.svg")),
    Row("a disk that fills up with the second output", ["--objects", "{d}/out.csv", "--svg", "{d}/p.svg"], 4,
        stderr=["p.svg: cannot write: "], setup=earlier_objects, limit_file_size=2000,
        check=lambda t, r: (unchanged("out.csv")(t, r), nothing_written("p.svg")(t, r))),
    Row("a rename that fails after the first put back", ["--objects", "{d}/out.csv", "--svg", "{d}/held.svg"], 4,
        stderr=["held.svg: cannot write: ", "the outputs written before it are put back"], setup=earlier_objects,
        hold="held.svg", check=unchanged("out.csv")),
    # 2. Aliases by the files' identity, new files by their folder's identity and name.
    Row("one new file spelled with \\\\?\\", ["--objects", "{d}/a long folder name/new.csv",
                                              "--svg", "\\\\?\\{w}\\a long folder name\\new.csv"], 2,
        stderr=["the same file as --objects"], never=["Wrote"], setup=long_folder, check=nothing_written("a long folder name/new.csv")),
    Row("one new file through a linked folder", ["--objects", "{d}/a long folder name/new.csv", "--svg", "{d}/linked/new.csv"], 2,
        stderr=["the same file as --objects"], never=["Wrote"], setup=long_folder, check=nothing_written("a long folder name/new.csv")),
    Row("one new file through the folder's short name", ["--objects", "{d}/a long folder name/new.csv",
                                                         "--svg", "{w}\\{short}\\new.csv"], 2,
        stderr=["the same file as --objects"], never=["Wrote"], setup=long_folder, check=nothing_written("a long folder name/new.csv")),
    Row("two new files differing in case", ["--objects", "{d}/new.csv", "--svg", "{d}/NEW.csv"], 2,
        stderr=["--svg {d}/NEW.csv: the same file as --objects {d}/new.csv"], never=["Wrote"],
        check=nothing_written("new.csv", "NEW.csv")),
    Row("two new files that differ only in the name", ["--objects", "{d}/a long folder name/new.csv",
                                                       "--svg", "{d}/linked/other.svg"], 0,
        stdout=["Wrote {d}/a long folder name/new.csv", "Wrote {d}/linked/other.svg"], setup=long_folder),
    # 3. Temporaries with short names that a later run recognises.
    Row("temporaries of runs that are gone are removed", ["--objects", "{d}/o.csv"], 0,
        setup=left_by_dead_runs, check=dead_runs_removed),
    Row("an output name of 249 characters", ["--objects", "{d}/" + LONG_NAME], 0, check=long_name_written),
    # 4. The picture.
    Row("prices near 5e15 with a range of 1", ["--bars", "{d}/big.csv", "--svg", "{d}/p.svg"], 0,
        setup=chart("big.csv", [("5000000000000000", "5000000000000001", "5000000000000000", "5000000000000001")] * 20),
        check=lambda t, r: t.assertEqual(price_labels(t, r)[1], ["5000000000000000", "5000000000000001"])),
    Row("prices of plus and minus 1.7e308", ["--bars", "{d}/wide.csv", "--svg", "{d}/p.svg"], 0,
        setup=chart("wide.csv", [("1", "1.7e308", "-1.7e308", "-1")] * 20), check=price_labels),
    Row("an & in the chart's file name", ["--bars", "{d}/R&D chart.csv", "--svg", "{d}/p.svg"], 0,
        setup=chart("R&D chart.csv", [("1", "2", "0.5", "1.5")] * 8), check=ampersand_title),
    # 5. A shift beyond the calendar.
    Row("--shift past 9999-12-31", ["--bars", "{d}/late.csv", "--shift", "02:00", "--write-bars", "{d}/w.csv"], 1,
        stderr=["late.csv: --shift +02:00 moves bar 1 of 2 (9999-12-31 22:00:00 in the file) past 9999-12-31"],
        never=["10000-"], setup=chart_file("late.csv", "date,open,high,low,close\n9999-12-31 22:00,1,1,1,1\n"
                                                       "9999-12-31 23:00,1,1,1,1\n"), check=nothing_written("w.csv")),
    Row("--shift before 0001-01-01", ["--bars", "{d}/early.csv", "--shift", "-00:01", "--write-bars", "{d}/w.csv"], 1,
        stderr=["early.csv: --shift -00:01 moves bar 1 of 2 (0001-01-01 00:00:00 in the file) before 0001-01-01"],
        setup=chart_file("early.csv", "date,open,high,low,close\n0001-01-01 00:00,1,1,1,1\n0001-01-01 01:00,1,1,1,1\n"),
        check=nothing_written("w.csv")),
    # 6. The period switch after every bar was streamed.
    Row("--stream of every bar, then --switch-period 60", ["--stream", "27", "--switch-period", "60", "--svg", "{d}/p.svg"], 0,
        stdout=["Period: 15 minutes, switched to 60 minutes (9 bars)", "Lines: 3 created"], check=hourly_picture),
    # 7. Colours as #RRGGBB only.
    *[Row("colour " + bad, ["--set", "Line color=" + bad], 2, stderr=["Line color must be a colour as #RRGGBB"])
      for bad in ("#-00001", "#0x1234", "# FFFFF", "#+12345", "#12345", "#1234567", "16711680")],
    Row("colour #a0B0c0", ["--set", "Line color=#a0B0c0", "--objects", "{d}/o.csv"], 0, check=colour_of_lines("#A0B0C0")),
    # 8. The plug-in's printing off the tool's standard output.
    Row("--svg - with a plug-in that prints", ["--plugin", plugin("vrm_printing.dll"), "--svg", "-"], 0,
        check=standard_output_is_the_picture),
    # 9. 8-bit parameter names.
    Row("a parameter named in the plug-in's code page", ["--plugin", plugin("eight_bit_plugin.dll"), "--bars", CHART,
                                                         "--set", "Stärke=9", "--set", "Größe=GROSS", "--change", "Stärke=2"], 2,
        stderr=['--set "Größe=GROSS": Größe must be one of "klein", "groß"'], env={"LC_ALL": "C.UTF-8"}),
    Row("a choice named in the plug-in's code page", ["--plugin", plugin("eight_bit_plugin.dll"), "--bars", CHART,
                                                      "--set", "Stärke=9", "--set", "Größe=groß", "--change", "Stärke=2"], 0,
        stdout=["  Stärke (integer, 1 to 9) = 9\n", '  Größe (choice) = "groß"  choices: "klein", "groß"\n'],
        env={"LC_ALL": "C.UTF-8"}, quiet=False),
    # 10. Messages made true.
    *[Row("an empty " + option, [option, ""], 2, stderr=[option + ": an empty value"], never=["Replayed"])
      for option in ("--bars", "--objects", "--svg", "--write-bars", "--set", "--change", "--plugin", "--shift",
                     "--period", "--stream", "--switch-period")],
    Row("a program file as the plug-in", ["--plugin", "{d}/program.dll"], 3,
        stderr=["program.dll: cannot load the plug-in module (not a DLL but a program"], never=["faulted"],
        setup=program_file),
    Row("a plug-in that clobbers EBX", ["--plugin", plugin("faulty/clobbered_ebx.dll")], 3,
        stderr=["the plug-in broke the calling convention in Calculate(26), bar 26 of 27 (2026-12-17 08:00:00): "
                "it did not preserve EBX"], never=["replay.exe+", "faulted"]),
    Row("a plug-in that leaves its argument on the stack", ["--plugin", plugin("faulty/cdecl_calculate.dll")], 3,
        stderr=["in Calculate(26), bar 26 of 27 (2026-12-17 08:00:00): it removed 0 bytes of arguments from the stack, "
                "expected 4"], never=["faulted"]),
    # 11. Faults that once passed every test.
    Row("a window of Days to show that starts on day 0", ["--bars", "{d}/old.csv", "--set", "Days to show=6"], 0,
        never=["warning"], setup=old_chart),
    Row("a window of Days to show that starts before day 0", ["--bars", "{d}/old.csv", "--set", "Days to show=7"], 0,
        stderr=['warning: "Days to show" 7 from the newest day 1900-01-04 reaches before 1899-12-30'], setup=old_chart),
    Row("values at their bounds", ["--set", "Hour=23", "--set", "Minute=59", "--set", "Line width=10",
                                   "--set", "Days to show=3650", "--change", "Hour=0", "--change", "Days to show=1"], 0,
        stdout=["Replayed 27 bars"]),
    Row("a fault in Calculate(0) on a streamed bar", ["--plugin", plugin("newest_fault_plugin.dll"), "--stream", "5"], 3,
        stderr=["faulted: access violation (0xC0000005) at newest_fault_plugin.dll+0x",
                " in Calculate(0), bar 0 of 25 (2026-12-21 09:30:00)"]),
    # 12. "-" is standard output, never a file.
    Row("--objects - leaves no file named -", ["--objects", "-"], 0, check=no_file_named_dash),
]


class TrialTable(unittest.TestCase):
    def run_row(self, row):
        folder = tempfile.mkdtemp(prefix="replay-trial-")
        cwd = tempfile.mkdtemp(prefix="replay-cwd-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.addCleanup(shutil.rmtree, cwd, True)
        if row.setup:
            row.setup(folder)
        values = {"d": folder, "w": windows_path(folder)}
        if any("{short}" in a for a in row.args):
            values["short"] = short_name_of(folder, "a long folder name")
        args = [a.format(**values) for a in row.args]
        if "--bars" not in args:
            args = ["--bars", CHART] + args
        if row.quiet:
            args = ["--quiet"] + args
        holder = None
        if row.hold:
            # A Windows process holds the file open, as an editor or a viewer may: replacing it
            # fails only at the rename, after every check has passed.
            holder = subprocess.Popen(WINE + ["cmd", "/c", "pause > " + windows_path(os.path.join(folder, row.hold))],
                                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.exists(os.path.join(folder, row.hold)):
                    break
                time.sleep(0.05)
            time.sleep(0.3)

        if row.limit_file_size:
            # The Wine server must be up already: one started under the limit would die of it.
            subprocess.run([os.path.join(SOURCE, "scripts", "wine-prefix.sh"), BUILD, "--keep-server"], check=True,
                           timeout=120)

        def limits():
            if row.limit_file_size:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (row.limit_file_size, row.limit_file_size))
        try:
            done = subprocess.run(WINE + [REPLAY, *args],
                                  capture_output=True, timeout=120, cwd=cwd, preexec_fn=limits,
                                  env={**os.environ, **row.env})
        finally:
            if holder:
                holder.communicate(b"x\n", timeout=30)
        run = Run(done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace"), folder)
        self.assertEqual(run.code, row.code, run.stderr)
        for text in row.stderr:
            self.assertIn(text.format(**values), run.stderr)
        for text in row.stdout:
            self.assertIn(text.format(**values), run.stdout)
        for text in row.never:
            self.assertNotIn(text, run.stdout + run.stderr)
        if row.check:
            row.check(self, run)
        self.assertEqual(os.listdir(cwd), [], "the run wrote into its working folder")

    def test_trial_rows(self):
        for row in ROWS:
            with self.subTest(row=row.name):
                self.run_row(row)


if __name__ == "__main__":
    unittest.main(verbosity=2)
