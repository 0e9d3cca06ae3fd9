#!/usr/bin/env python3
"""The chart reader on the first lines of real chart files of public repositories
(fixtures/real/SOURCES.md names each), through the built replay.exe under Wine: each reads into
exactly the bars that a program of its own, not the reader, worked out for it; each that is
refused is refused with the words of cases.json, and where the refusal names an option, that
option then reads the file. Run by ctest with the build folder as the first argument."""
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REAL = os.path.join(HERE, "fixtures", "real")
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
sys.path.insert(0, HERE)
import chart_layouts_test  # noqa: E402

chart_layouts_test.BUILD = BUILD
replay = chart_layouts_test.replay
OPTIONS = ("--format", "--period", "--columns", "--decimal", "--member")


def rows(text):
    return [line.split(",") for line in text.splitlines()[1:]]


def same(a, b):
    try:
        x, y = float(a), float(b)
    except ValueError:
        return a == b
    return x == y or abs(x - y) <= 1e-12 * max(abs(x), abs(y))


class RealCharts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        with open(os.path.join(REAL, "cases.json")) as f:
            self.cases = json.load(f)

    def read(self, name, options):
        written = os.path.join(self.dir.name, name + ".bars.csv")
        if os.path.exists(written):
            os.remove(written)
        code, stdout, stderr = replay("--bars", os.path.join(REAL, name), "--write-bars", written, *options)
        bars = None
        if code == 0:
            with open(written) as f:
                bars = f.read()
        return code, bars, stdout + stderr

    def assertSameBars(self, got, expected_path):
        with open(os.path.join(REAL, expected_path)) as f:
            want = rows(f.read())
        got = rows(got)
        self.assertEqual([r[:2] for r in got], [r[:2] for r in want], "the bar times")
        for g, w in zip(got, want):
            self.assertTrue(all(same(a, b) for a, b in zip(g[2:], w[2:])), "%s is not %s" % (g, w))

    def test_each_file_reads_into_its_bars_or_is_refused_with_the_option_that_reads_it(self):
        for case in self.cases:
            name = case["name"]
            with self.subTest(file=name, what=case["what"]):
                if "refused" in case:
                    code, _, output = self.read(name, [])
                    self.assertEqual(code, case["refused_exit"], output)
                    self.assertIn(case["refused"], output)
                    named = [o for o in OPTIONS if o in case["refused"]]
                    # A refusal that names an option is answered by it: the file then reads.
                    if named:
                        self.assertIn("bars", case, "the refusal names %s, which must then read the file" % named)
                        self.assertTrue(any(o in case["options"] for o in named), case["options"])
                if "bars" in case:
                    code, bars, output = self.read(name, case.get("options", []))
                    self.assertEqual(code, 0, output)
                    self.assertSameBars(bars, case["bars"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
