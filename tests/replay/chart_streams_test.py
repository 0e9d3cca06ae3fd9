#!/usr/bin/env python3
"""The chart reader's compressed streams through the built replay.exe under Wine: gzip files of
several members and zip members, stored and deflated, read with the reads made small
(--read-bytes), so that the end of a read falls on every member's start and end and on line
ends; every bar is there or the file is refused with what is wrong with it. Zips whose
directory and member headers lie are refused, never read short or long. Run by ctest with the
build folder as the first argument."""
import gzip
import io
import os
import struct
import sys
import tempfile
import unittest
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
sys.path.insert(0, HERE)
import chart_layouts_test  # noqa: E402

chart_layouts_test.BUILD = BUILD
replay = chart_layouts_test.replay


def bars_text(count, start_hour=0):
    """`count` one-minute bars, each line unlike the others, from 2021-01-12 00:00 on."""
    lines = ["Date,Time,Open,High,Low,Close,Volume"]
    for i in range(count):
        day, minute = divmod(start_hour * 60 + i, 1440)
        lines.append("2021-01-%02d,%02d:%02d,1.%05d,1.%05d,1.%05d,1.%05d,%d" % (
            12 + day, minute // 60, minute % 60, 20000 + i, 20010 + i, 19990 + i, 20005 + i, i + 1))
    return "\n".join(lines) + "\n"


def canonical(text):
    """The bars of a chart file written as --write-bars writes them (prices as written)."""
    out = ["Date,Time,Open,High,Low,Close,Volume"]
    for line in text.splitlines()[1:]:
        date, time, o, h, l, c, v = line.split(",")
        out.append("%s,%s:00,%s,%s,%s,%s,%s" % (date, time, *(str(float(x)).rstrip("0").rstrip(".") if "." in x
                                                                  else x for x in (o, h, l, c)), v))
    return "\n".join(out) + "\n"


def gzip_member(data):
    return gzip.compress(data.encode() if isinstance(data, str) else data, mtime=0)


def zip_bytes(members, method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, text in members:
            info = zipfile.ZipInfo(name, (2021, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, text)
    return bytearray(buffer.getvalue())


def central(zip_data, index=0):
    """The offset of the index-th central directory entry."""
    at = -1
    for _ in range(index + 1):
        at = zip_data.index(b"PK\x01\x02", at + 1)
    return at


class StreamTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path, *args):
        written = os.path.join(self.dir.name, "bars.out.csv")
        if os.path.exists(written):
            os.remove(written)
        code, stdout, stderr = replay("--bars", path, "--write-bars", written, *args)
        text = None
        if code == 0:
            with open(written) as f:
                text = f.read()
        return code, text, stdout + stderr


class Gzip(StreamTest):
    def test_every_member_is_read_wherever_a_read_ends(self):
        text = bars_text(300)
        lines = text.splitlines(keepends=True)
        # Members cut mid-line and at a line end, one empty member, and zero padding at the end.
        parts = ["".join(lines[:40]), "".join(lines[40:41]) + lines[41][:7], lines[41][7:] + "".join(lines[42:200]),
                 "", "".join(lines[200:])]
        members = [gzip_member(p) for p in parts]
        packed = b"".join(members) + b"\0" * 5
        path = self.file("joined.csv.gz", packed)
        want = canonical(text)
        # Read sizes that end a read exactly where the second and the third member begin, a
        # byte before and after, and small odd ones that fall on every line end somewhere.
        first = len(members[0])
        for size in (first, first - 1, first + 1, first + len(members[1]), 1, 7, 64, 4093):
            with self.subTest(read_bytes=size):
                code, bars, output = self.read(path, "--read-bytes", str(size))
                self.assertEqual(code, 0, output)
                self.assertEqual(bars, want)

    def test_a_member_damaged_or_cut_is_refused_not_dropped(self):
        text = bars_text(120)
        lines = text.splitlines(keepends=True)
        members = [gzip_member("".join(lines[:60])), gzip_member("".join(lines[60:]))]
        second = bytearray(members[1])
        second[-8] ^= 0xFF  # its checksum
        for name, data, words in [
                ("cut.csv.gz", members[0] + members[1][:-9], "the gzip file ends early"),
                ("crc.csv.gz", members[0] + bytes(second), "the gzip data is damaged"),
                ("garbage.csv.gz", members[0] + b"not gzip", "the gzip data is damaged")]:
            for size in (len(members[0]), 5):
                with self.subTest(name=name, read_bytes=size):
                    code, _, output = self.read(self.file(name, data), "--read-bytes", str(size))
                    self.assertEqual(code, 1, output)
                    self.assertIn(name + ": cannot read the chart file: " + words, output)


class Zip(StreamTest):
    TEXT = bars_text(500)

    def test_stored_and_deflated_members_read_whole_wherever_a_read_ends(self):
        want = canonical(self.TEXT)
        for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            path = self.file("one.zip", bytes(zip_bytes([("EURUSD.csv", self.TEXT)], method)))
            for size in (1, 13, 4096, 65536):
                with self.subTest(method=method, read_bytes=size):
                    code, bars, output = self.read(path, "--read-bytes", str(size))
                    self.assertEqual(code, 0, output)
                    self.assertEqual(bars, want)

    def refused(self, data, words, name="lie.zip"):
        path = self.file(name, bytes(data))
        for size in (0, 97):
            with self.subTest(words=words, read_bytes=size):
                code, _, output = self.read(path, *(["--read-bytes", str(size)] if size else []))
                self.assertEqual(code, 1, output)
                self.assertIn(words, output)
                self.assertNotIn("Read:", output)

    def test_a_directory_that_understates_a_stored_member_is_refused(self):
        # Both headers say the member is a fifth of its length: the checksum tells.
        data = zip_bytes([("EURUSD.csv", self.TEXT)], zipfile.ZIP_STORED)
        short = len(self.TEXT) // 5
        for at in (18, central(data) + 20):
            struct.pack_into("<II", data, at, short, short)
        self.refused(data, "lie.zip:EURUSD.csv: cannot read the chart file: the zip member's data is damaged (its checksum does not match)")

    def test_a_directory_that_disagrees_with_the_member_header_is_refused(self):
        data = zip_bytes([("EURUSD.csv", self.TEXT)], zipfile.ZIP_STORED)
        struct.pack_into("<II", data, central(data) + 20, 1000, 1000)
        self.refused(data, "lie.zip: a damaged zip file: its directory and the header before EURUSD.csv disagree "
                           "on the compressed size (1000 and %d)" % len(self.TEXT))

    def test_a_stored_member_stated_too_long_never_reads_the_directory_as_lines(self):
        data = zip_bytes([("EURUSD.csv", self.TEXT)], zipfile.ZIP_STORED)
        long = len(self.TEXT) + 40
        for at in (18, central(data) + 20):
            struct.pack_into("<II", data, at, long, long)
        self.refused(data, "lie.zip: a damaged zip file: EURUSD.csv is stated to be %d bytes long, and would run "
                           "into the zip's directory" % long)

    def test_a_deflated_member_of_another_size_is_refused(self):
        data = zip_bytes([("EURUSD.csv", self.TEXT)])
        for at in (22, central(data) + 24):
            struct.pack_into("<I", data, at, len(self.TEXT) - 100)
        self.refused(data, "the zip member unpacks to %d bytes, and its headers state %d" % (len(self.TEXT), len(self.TEXT) - 100))
        data = zip_bytes([("EURUSD.csv", self.TEXT)])
        packed = struct.unpack_from("<I", data, 18)[0]
        for at in (18, central(data) + 20):
            struct.pack_into("<I", data, at, packed - 30)
        self.refused(data, "the zip member ends early")

    def test_a_zip_that_holds_no_chart_is_named_as_such(self):
        encrypted = zip_bytes([("EURUSD.csv", self.TEXT)])
        for at in (6, central(encrypted) + 8):
            struct.pack_into("<H", encrypted, at, 1)
        self.refused(encrypted, "EURUSD.csv in the zip file is encrypted: unpack it with its password first")
        self.refused(zip_bytes([("EURUSD.csv", self.TEXT)], zipfile.ZIP_BZIP2),
                     "EURUSD.csv in the zip file is compressed by method 12")
        self.refused(zip_bytes([]), "empty.zip: the zip file holds no file", "empty.zip")
        self.refused(zip_bytes([("notes/", "")]), "dirs.zip: the zip file holds no file", "dirs.zip")

    def test_member_matches_a_whole_name_or_a_whole_path_only(self):
        # Four members whose names begin or end like one another, each a chart of other bars.
        members = [("eurusd.csv.bak", bars_text(3, 1)), ("eurusd.csv", bars_text(3, 2)),
                   ("data/eurusd.csv", bars_text(3, 3)), ("old/eurusd.csv2", bars_text(3, 4))]
        path = self.file("four.zip", bytes(zip_bytes(members)))
        for member, read in [("eurusd.csv", "eurusd.csv"), ("eurusd.csv.bak", "eurusd.csv.bak"),
                             ("data/eurusd.csv", "data/eurusd.csv"), ("eurusd.csv2", "old/eurusd.csv2")]:
            with self.subTest(member=member):
                code, bars, output = self.read(path, "--member", member, "--period", "1")
                self.assertEqual(code, 0, output)
                self.assertEqual(bars, canonical(dict(members)[read]))
                self.assertIn("zip member " + read + "\n", output)
        for member in ("eurusd", "usd.csv", "data/eurusd", "eurusd.cs", "ata/eurusd.csv"):
            with self.subTest(member=member):
                code, _, output = self.read(path, "--member", member)
                self.assertEqual(code, 1, output)
                self.assertIn("--member %s: no such file in the zip file" % member, output)
        code, _, output = self.read(self.file("two.zip", bytes(zip_bytes(members[1:3]))), "--member", "eurusd.csv")
        self.assertEqual(code, 0, output)  # the whole path before the name alone
        self.assertIn("zip member eurusd.csv\n", output)


    def test_files_that_are_no_chart_are_passed_over_when_no_member_is_named(self):
        chart = bars_text(3, 1)
        one = self.file("one.zip", bytes(zip_bytes([("notes/read.py", "print(1)\n"), ("bars.csv", chart),
                                                     ("page.HTML", "<p>\n")])))
        code, bars, output = self.read(one, "--period", "1")
        self.assertEqual(code, 0, output)
        self.assertEqual(bars, canonical(chart))
        self.assertIn("zip member bars.csv\n", output)
        two = self.file("two.zip", bytes(zip_bytes([("a.csv", chart), ("b.txt", chart), ("c.js", "x\n")])))
        code, _, output = self.read(two)
        self.assertEqual(code, 1, output)
        self.assertIn("the zip file holds 2 files that may be charts (a.csv, b.txt) beside others (1): choose one with "
                      "--member NAME", output)
        none = self.file("none.zip", bytes(zip_bytes([("a.js", "x\n"), ("b.png", "y")])))
        code, _, output = self.read(none)
        self.assertEqual(code, 1, output)
        self.assertIn("the zip file holds no chart file: its 2 files (a.js, b.png) are no text of lines", output)


class Messages(StreamTest):
    """Refusals that say what really happened."""

    def test_a_named_pipe_that_gives_nothing_is_named_as_such_not_as_an_empty_chart(self):
        fifo = os.path.join(self.dir.name, "chart.fifo")
        os.mkfifo(fifo)
        code, _, output = self.read(fifo)
        self.assertEqual(code, 1, output)
        self.assertIn("chart.fifo: nothing came from it: it is a pipe or a named pipe (FIFO)", output)
        code, _, output = self.read(self.file("empty.csv", b""))
        self.assertIn("empty.csv: the chart file is empty (0 bytes)", output)
        # A name Windows keeps for a device, whatever the file holds.
        code, _, output = self.read(self.file("nul.csv", b"Date,Open,High,Low,Close\n2021-01-12 08:00,1,2,0.5,1.5\n"))
        self.assertEqual(code, 1, output)
        self.assertIn("nul.csv: nothing came from it: Windows takes this name for a device", output)

    def test_lines_of_one_instant_are_told_before_the_refusal_they_cause(self):
        # The same instant in two zones: one bar, and the warning says why.
        path = self.file("zones.csv", b"Date,Open,High,Low,Close\n2021-01-12T09:00:00+01:00,1,2,0.5,1.5\n"
                                      b"2021-01-12T08:00:00Z,1,2,0.5,1.6\n")
        code, _, output = self.read(path)
        self.assertEqual(code, 2, output)
        warning = output.index("1 line repeats the bar time of the line before")
        self.assertLess(warning, output.index("cannot tell the bar period from a single bar"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
