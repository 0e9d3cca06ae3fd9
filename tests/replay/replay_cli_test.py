#!/usr/bin/env python3
"""End-to-end tests of the replay host: fixture charts played through the real
Varnostrelium.dll under Wine, checking the object list, the picture, the errors and the exit
codes. Run by ctest, which passes the build folder as the first argument."""
import csv
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
REPLAY = os.path.join(BUILD, "bin", "replay.exe")
SVG = "{http://www.w3.org/2000/svg}"


def fixture(name):
    return os.path.join(FIXTURES, name)


def replay(*args):
    """Runs replay.exe under Wine; returns (exit code, stdout, stderr)."""
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"),
               REPLAY, *args]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def read_objects(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


class ReplayTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def out(self, name):
        return os.path.join(self.dir.name, name)

    def play(self, chart, *args):
        objects = self.out("objects.csv")
        code, stdout, stderr = replay("--quiet", "--bars", fixture(chart), "--objects", objects, *args)
        self.assertEqual(code, 0, stderr)
        return read_objects(objects), stdout


class ObjectList(ReplayTest):
    DEFAULT_LINES = [
        {"name": "VRM_09_00_46373", "kind": "vertical line", "time": "2026-12-17 09:00:00",
         "color": "#1E90FF", "style": "Dash", "width": "1"},
        {"name": "VRM_09_00_46374", "kind": "vertical line", "time": "2026-12-18 09:00:00",
         "color": "#1E90FF", "style": "Dash", "width": "1"},
        {"name": "VRM_09_00_46377", "kind": "vertical line", "time": "2026-12-21 09:00:00",
         "color": "#1E90FF", "style": "Dash", "width": "1"},
    ]

    def test_default_parameters_draw_one_line_a_day_at_nine(self):
        objects, stdout = self.play("three_days_15m.csv")
        self.assertEqual(objects, self.DEFAULT_LINES)
        self.assertIn("Replayed 27 bars: 27 loaded as history, 0 streamed", stdout)
        self.assertIn("Period: 15 minutes", stdout)
        self.assertIn("Lines: 3 created, 0 deleted", stdout)

    def test_dotted_dates_separate_times_semicolons_and_crlf_read_the_same(self):
        objects, _ = self.play("three_days_15m_dotted.csv")
        self.assertEqual(objects, self.DEFAULT_LINES)

    def test_settings_by_display_name(self):
        objects, _ = self.play("three_days_15m.csv", "--set", "Hour=8", "--set", "Minute=30",
                               "--set", "Line style=dot", "--set", "Line color=#FF8000",
                               "--set", "Line width=3", "--set", "Days to show=2")
        # Two days to show: only the newest day and the one before, a Sunday without bars.
        self.assertEqual(objects, [{"name": "VRM_08_30_46377", "kind": "vertical line",
                                    "time": "2026-12-21 08:30:00", "color": "#FF8000",
                                    "style": "Dot", "width": "3"}])

    def test_streamed_bars_give_the_same_lines(self):
        objects, stdout = self.play("three_days_15m.csv", "--stream", "9")
        self.assertEqual(objects, self.DEFAULT_LINES)
        self.assertIn("18 loaded as history, 9 streamed", stdout)

    def test_changing_the_hour_replaces_every_line(self):
        objects, stdout = self.play("three_days_15m.csv", "--change", "Hour=10")
        self.assertEqual([o["time"] for o in objects],
                         ["2026-12-17 10:00:00", "2026-12-18 10:00:00", "2026-12-21 10:00:00"])
        self.assertIn("Lines: 6 created, 3 deleted", stdout)

    def test_switching_to_hourly_bars_redraws_at_the_same_time(self):
        objects, stdout = self.play("three_days_15m.csv", "--switch-period", "60", "--stream", "5")
        self.assertEqual(objects, self.DEFAULT_LINES)
        self.assertIn("switched to 60 minutes", stdout)

    def test_any_plugin_of_the_interface_loads(self):
        objects, stdout = self.play("three_days_15m.csv", "--plugin",
                                    os.path.join(BUILD, "bin", "vrm_floor.dll"))
        self.assertEqual(objects, [])
        self.assertIn("Lines: 0 created", stdout)


class Picture(ReplayTest):
    def test_svg_is_well_formed_with_one_line_element_per_line(self):
        picture = self.out("chart.svg")
        objects, _ = self.play("three_days_15m.csv", "--svg", picture, "--svg-days", "3",
                               "--set", "Line style=Dash dot")
        root = ElementTree.parse(picture).getroot()
        self.assertEqual(root.tag, SVG + "svg")
        lines = root.findall(f".//{SVG}line")
        self.assertEqual(len(lines), len(objects))
        self.assertEqual(sorted(l.find(SVG + "title").text.split()[0] for l in lines),
                         [o["name"] for o in objects])
        for line in lines:
            self.assertEqual(line.get("stroke"), "#1E90FF")
            self.assertEqual(line.get("stroke-dasharray"), "8.0 3.0 2.0 3.0")
            self.assertEqual(line.get("x1"), line.get("x2"))
        # Candles: one body per bar in the picture, in the two fills.
        bodies = sum(p.get("d", "").count("z") for p in root.findall(f"{SVG}path")
                     if p.get("fill") in ("#26A69A", "#EF5350"))
        self.assertEqual(bodies, 27)


class Errors(ReplayTest):
    CASES = [
        ("malformed_row.csv", "malformed_row.csv:3: malformed row"),
        ("bad_time.csv", "bad_time.csv:3: field 'date': '25:00' is not a time of day"),
        ("bad_date.csv", "bad_date.csv:3: field 'date': '2026-02-30' is not a date"),
        ("bad_number.csv", "bad_number.csv:3: field 'close': 'x1.5' is not a number"),
        ("backwards.csv", "backwards.csv:3: field 'date': time goes backwards"),
        ("duplicate.csv", "duplicate.csv:4: field 'date': duplicate time 2026-12-21 09:15:00"),
        ("missing_column.csv", "missing_column.csv:1: the header has no 'close' column"),
        ("empty.csv", "empty.csv: the chart file is empty"),
        ("header_only.csv", "header_only.csv: the chart file has a header but no bars"),
    ]

    def test_bad_chart_files_name_file_line_and_field_and_write_nothing(self):
        for chart, message in self.CASES:
            with self.subTest(chart=chart):
                objects, picture = self.out(chart + ".objects.csv"), self.out(chart + ".svg")
                code, stdout, stderr = replay("--quiet", "--bars", fixture(chart),
                                              "--objects", objects, "--svg", picture)
                self.assertEqual(code, 1, stderr)
                self.assertIn(message, stderr)
                self.assertFalse(os.path.exists(objects))
                self.assertFalse(os.path.exists(picture))

    def test_a_failed_replay_leaves_an_earlier_output_untouched(self):
        objects = self.out("objects.csv")
        with open(objects, "w") as f:
            f.write("earlier\n")
        code, _, _ = replay("--quiet", "--bars", fixture("backwards.csv"), "--objects", objects)
        self.assertEqual(code, 1)
        with open(objects) as f:
            self.assertEqual(f.read(), "earlier\n")

    def test_missing_chart_file(self):
        code, _, stderr = replay("--quiet", "--bars", fixture("no_such_chart.csv"))
        self.assertEqual(code, 1)
        self.assertIn("no_such_chart.csv: cannot open the chart file", stderr)

    def test_missing_plugin_and_missing_exports(self):
        code, _, stderr = replay("--plugin", self.out("nothing.dll"))
        self.assertEqual(code, 3)
        self.assertIn("nothing.dll: no such plug-in file", stderr)
        code, _, stderr = replay("--plugin", "C:\\windows\\system32\\kernel32.dll")
        self.assertEqual(code, 3)
        self.assertIn("missing export(s): Init, Calculate, OnParamsChange, ReplaceStr, IntrfProcsRec",
                      stderr)

    def test_bad_settings_list_what_is_allowed(self):
        cases = [
            ("Hour=24", "Hour must be a whole number from 0 to 23"),
            ("Days to show=0", "Days to show must be a whole number from 1 to 3650"),
            ("Line style=Zigzag", 'one of "Solid", "Dash", "Dot", "Dash dot", "Dash dot dot"'),
            ("Line color=blue", "Line color must be a colour as #RRGGBB"),
            ("Hr=3", "the parameters are: Hour, Minute, Line color, Line width, Line style, Days to show"),
            ("Hour", "expected NAME=VALUE"),
        ]
        for setting, message in cases:
            with self.subTest(setting=setting):
                code, _, stderr = replay("--quiet", "--set", setting)
                self.assertEqual(code, 2)
                self.assertIn(message, stderr)

    def test_output_that_cannot_be_written(self):
        code, _, stderr = replay("--quiet", "--bars", fixture("three_days_15m.csv"),
                                 "--objects", self.out("missing-folder/objects.csv"))
        self.assertEqual(code, 4)
        self.assertIn("objects.csv: cannot write", stderr)
        self.assertFalse(os.path.exists(self.out("missing-folder")))


class ParameterList(ReplayTest):
    def test_shows_groups_kinds_bounds_choices_and_defaults(self):
        code, stdout, stderr = replay()
        self.assertEqual(code, 0, stderr)
        self.assertIn('Indicator "Varnostrelium"', stdout)
        body = stdout[stdout.index("\n") + 1:]
        self.assertEqual(body, "[Time (chart time)]\n"
                               "  Hour (integer, 0 to 23) = 9\n"
                               "  Minute (integer, 0 to 59) = 0\n"
                               "[Line]\n"
                               "  Line color (color) = #1E90FF\n"
                               "  Line width (integer, 1 to 10) = 1\n"
                               '  Line style (choice) = "Dash"  choices: "Solid", "Dash", "Dot", '
                               '"Dash dot", "Dash dot dot"\n'
                               "[Display]\n"
                               "  Days to show (integer, 1 to 3650) = 60\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
