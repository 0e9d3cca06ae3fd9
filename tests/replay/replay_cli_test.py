#!/usr/bin/env python3
"""End-to-end tests of the replay host: fixture charts played through the real
Varnostrelium.dll under Wine, checking the object list, the picture, the errors and the exit
codes. Run by ctest, which passes the build folder as the first argument."""
import csv
import datetime
import glob
import os
import re
import shutil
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


def replay(*args, stdin=None):
    """Runs replay.exe under Wine in an empty working folder of its own, which must stay empty
    (an output such as "-" taken for a file there would land in the sources otherwise);
    returns (exit code, stdout, stderr). `stdin`: bytes for its standard input (through a
    pipe), or an open file."""
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"),
               REPLAY, *args]
    with tempfile.TemporaryDirectory(prefix="replay-cwd-") as cwd:
        if isinstance(stdin, bytes):
            done = subprocess.run(command, capture_output=True, timeout=120, cwd=cwd, input=stdin)
        else:
            done = subprocess.run(command, capture_output=True, timeout=120, cwd=cwd,
                                  stdin=stdin if stdin is not None else subprocess.DEVNULL)
        written = os.listdir(cwd)
    if written:
        raise AssertionError("replay %s wrote into its working folder: %s" % (" ".join(args), written))
    return (done.returncode, done.stdout.decode("utf-8", "replace"),
            done.stderr.decode("utf-8", "replace"))


def layout(name):
    return os.path.join(FIXTURES, "layouts", name)


def stream(name):
    return os.path.join(FIXTURES, "streams", name)


def plugin(name):
    return os.path.join(BUILD, "bin", name)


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

    # Charts of every kind of day: round the clock, sessions with gaps and a holiday, 4-hour bars,
    # a period that divides no hour, one switched to hours, and many days in one picture.
    TIME_LABEL_CASES = [
        ("round the clock, 15 minutes", os.path.join(SOURCE, "data", "sample-15m.csv"), []),
        ("sessions 09:30-16:00, 5 minutes", os.path.join(SOURCE, "data", "sample-sessions-5m.csv"), []),
        ("sessions switched to hours", os.path.join(SOURCE, "data", "sample-sessions-5m.csv"),
         ["--switch-period", "60"]),
        ("sessions, 20 days", os.path.join(SOURCE, "data", "sample-sessions-5m.csv"), ["--svg-days", "20"]),
        ("4-hour bars", fixture("four_hours.csv"), []),
        ("7-minute bars in a session", "seven_minutes", []),
    ]

    def seven_minute_chart(self):
        """Bars of 7 minutes from 08:03 to 15:59 on three weekdays: no bar starts on a whole hour."""
        path = self.out("seven_minutes.csv")
        with open(path, "w") as f:
            f.write("date,open,high,low,close,volume\n")
            for day in ("2026-12-16", "2026-12-17", "2026-12-18"):
                for minute in range(8 * 60 + 3, 16 * 60, 7):
                    f.write(f"{day} {minute // 60:02d}:{minute % 60:02d},1.1,1.2,1.0,1.15,10\n")
        return path

    def test_the_time_of_day_is_labelled_on_any_chart(self):
        """Every day of the picture carries time-of-day labels, in order and apart from each other;
        a session's open is one of them."""
        for name, chart, options in self.TIME_LABEL_CASES:
            with self.subTest(name):
                if chart == "seven_minutes":
                    chart = self.seven_minute_chart()
                picture = self.out("labels.svg")
                code, _, stderr = replay("--quiet", "--bars", chart, "--svg", picture, *options)
                self.assertEqual(code, 0, stderr)
                texts = ElementTree.parse(picture).getroot().findall(SVG + "text")
                dates = [(float(t.get("x")), t.text) for t in texts if re.fullmatch(r"\w{3} \d{4}-\d\d-\d\d", t.text or "")]
                times = [(float(t.get("x")), t.text) for t in texts
                         if t.get("text-anchor") == "middle" and re.fullmatch(r"\d\d:\d\d", t.text or "")]
                self.assertGreater(len(dates), 0)
                xs = [x for x, _ in times]
                self.assertEqual(xs, sorted(xs), "time labels out of order")
                self.assertTrue(all(b - a >= 40 for a, b in zip(xs, xs[1:])), f"labels overlap: {times}")
                # Each day, from its date label to the next, holds a time label.
                edges = [x - 3 for x, _ in dates] + [float("inf")]
                for (start, date), end in zip(dates, edges[1:]):
                    inside = [t for x, t in times if start - 3 <= x < end]
                    self.assertTrue(inside, f"{date}: no time of day labelled")
                if "sessions" in name and not options:
                    self.assertEqual(times[0][1], "09:30", "the session's open is labelled")


class Errors(ReplayTest):
    CASES = [
        ("malformed_row.csv", "malformed_row.csv:3: malformed row"),
        ("bad_time.csv", "bad_time.csv:3: field 'date': '25:00' is not a time of day"),
        ("bad_date.csv", "bad_date.csv:3: field 'date': '2026-02-30' is not a date"),
        ("bad_number.csv", "bad_number.csv:3: field 'close': 'x1.5' is not a number"),
        ("missing_column.csv", "missing_column.csv:1: the header names open, high and low but no close prices: a bar needs all four"),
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
        code, _, _ = replay("--quiet", "--bars", stream("order_turns.csv"), "--objects", objects)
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
        # OnParamsChange and ReplaceStr are optional: only the three a host needs are named.
        self.assertIn("missing export(s): Init, Calculate, IntrfProcsRec\n", stderr)

    def test_without_plugin_beside_it_replay_asks_for_one(self):
        """replay.exe alone, as in the tools zip: no Varnostrelium.dll beside it to default to."""
        alone = self.out("alone")
        os.makedirs(alone)
        shutil.copy(REPLAY, alone)
        command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"),
                   os.path.join(alone, "replay.exe"), "--bars", fixture("three_days_15m.csv")]
        done = subprocess.run(command, capture_output=True, text=True, timeout=120, cwd=alone)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("no plug-in given: name one with --plugin PLUGIN.dll", done.stderr)
        # Beside the module (the build folder), the module is the default.
        code, stdout, stderr = replay("--bars", fixture("three_days_15m.csv"))
        self.assertEqual(code, 0, stderr)
        self.assertIn('Indicator "Varnostrelium"', stdout)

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


class Layouts(ReplayTest):
    """Every layout a trader's export comes in gives exactly the bars of the canonical file."""
    SAME_BARS = ["no_header_dotted.csv", "angle_tab_extra.csv", "compact_semicolon.csv",
                 "day_first_millis.csv", "iso_utc.csv", "iso_offsets.csv", "unix_seconds.csv",
                 "unix_millis.csv", "month_first_slash.csv", "day_first_slash.csv",
                 "quoted_thousands.csv", "decimal_comma.csv", "utf8_bom_crlf.csv",
                 "utf16le_bom.csv", "utf16be_bom.csv", "cr_only.csv"]

    def bars(self, chart, *args):
        written = self.out(os.path.basename(chart) + ".bars.csv")
        code, stdout, stderr = replay("--quiet", "--bars", chart, "--write-bars", written, *args)
        self.assertEqual(code, 0, stderr)
        with open(written) as f:
            return f.read(), stdout

    def test_each_layout_reads_into_the_canonical_bars(self):
        expected, _ = self.bars(layout("canonical.csv"))
        self.assertEqual(expected.count("\n"), 28)
        self.assertIn("2021-01-12,08:00:00,1.22395,1.22403,1.22372,1.22378,1000\n", expected)
        for name in self.SAME_BARS:
            with self.subTest(layout=name):
                bars, stdout = self.bars(layout(name))
                self.assertEqual(bars, expected)
                self.assertIn("layout: ", stdout)

    def test_slashed_dates_without_a_day_above_12_ask_for_format(self):
        code, _, stderr = replay("--quiet", "--bars", layout("ambiguous_slash.csv"))
        self.assertEqual(code, 1)
        # Both readings, each by the first bar it gives.
        self.assertIn("give --format dmy (the first bar is then 2021-12-01 08:00:00) or --format mdy "
                      "(2021-01-12 08:00:00)", stderr)
        bars, stdout = self.bars(layout("ambiguous_slash.csv"), "--format", "mdy")
        self.assertIn("2021-01-12,08:00:00,1.22395,1.22403,1.22372,1.22378,0\n", bars)
        self.assertIn("MM/DD/YYYY (--format)", stdout)

    def test_a_day_above_12_after_the_first_lines_still_decides_the_order(self):
        # 100 one-minute bars on 12 January, then one on the 13th: the first lines cannot tell.
        for separator in ("/", "."):
            with self.subTest(separator=separator):
                chart = self.out("late.csv")
                with open(chart, "w") as f:
                    f.write("Date,Time,Open,High,Low,Close\n")
                    for m in range(100):
                        f.write("01%s12%s2021,%02d:%02d,1,1,1,1\n" % (separator, separator, 8 + m // 60, m % 60))
                    f.write("01%s13%s2021,08:00,1,1,1,1\n" % (separator, separator))
                bars, stdout = self.bars(chart)
                lines = bars.splitlines()
                self.assertEqual(lines[1], "2021-01-12,08:00:00,1,1,1,1,0")
                self.assertEqual(lines[-1], "2021-01-13,08:00:00,1,1,1,1,0")
                self.assertIn("MM%sDD%sYYYY" % (separator, separator), stdout)

    def test_unknown_layout_shows_the_first_line_and_the_layouts_read(self):
        chart = self.out("notes.txt")
        with open(chart, "w") as f:
            f.write("Shopping list\nmilk and bread\n")
        code, _, stderr = replay("--quiet", "--bars", chart)
        self.assertEqual(code, 1)
        self.assertIn("notes.txt:1: no separator", stderr)
        self.assertIn("'Shopping list'", stderr)
        self.assertIn("The layouts read are:", stderr)
        self.assertIn("1609750800, 1609750800000", stderr)
        with open(chart, "wb") as f:
            f.write("Date,Time,Open,High,Low,Close\n2021-01-04,09:00,1,1,1,1\n".encode("utf-16-le"))
        code, _, stderr = replay("--quiet", "--bars", chart)
        self.assertEqual(code, 1)
        self.assertIn("UTF-16 without a byte-order mark?", stderr)


class TrialFindings(ReplayTest):
    """What a first trial with real chart files found: lost files, crashes, hangs, wrong
    messages and silent wrong results. Each test is one finding."""

    def copy_chart(self, name="chart.csv"):
        chart = self.out(name)
        shutil.copy(fixture("three_days_15m.csv"), chart)
        with open(chart, "rb") as f:
            return chart, f.read()

    def assert_unchanged(self, path, content):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), content)

    def assert_no_temporaries(self, folder):
        self.assertEqual([n for n in os.listdir(folder) if n.endswith(".tmp") or n.endswith(".partial")], [])

    def test_an_output_naming_the_chart_is_refused_in_any_spelling(self):
        chart, content = self.copy_chart()
        os.mkdir(self.out("sub"))
        os.symlink(chart, self.out("link.csv"))
        for option in ("--objects", "--svg", "--write-bars"):
            for spelling in (chart, self.out("sub/../chart.csv"), self.out("CHART.csv"), self.out("link.csv")):
                with self.subTest(option=option, spelling=spelling):
                    code, stdout, stderr = replay("--quiet", "--bars", chart, option, spelling)
                    self.assertEqual(code, 2, stderr)
                    self.assertIn("this is the --bars file", stderr)
                    self.assertNotIn("Replayed", stdout)
                    self.assert_unchanged(chart, content)

    def test_an_output_naming_the_plugin_is_refused(self):
        dll = self.out("copy.dll")
        shutil.copy(plugin("Varnostrelium.dll"), dll)
        with open(dll, "rb") as f:
            content = f.read()
        code, _, stderr = replay("--quiet", "--plugin", dll, "--bars", fixture("three_days_15m.csv"), "--svg", dll)
        self.assertEqual(code, 2)
        self.assertIn("this is the --plugin file", stderr)
        self.assert_unchanged(dll, content)

    def test_svg_and_objects_on_one_path_are_refused(self):
        both = self.out("both.out")
        code, stdout, stderr = replay("--quiet", "--bars", fixture("three_days_15m.csv"),
                                      "--objects", both, "--svg", both)
        self.assertEqual(code, 2)
        self.assertIn("--svg " + both + ": the same file as --objects", stderr)
        self.assertNotIn("Wrote", stdout)
        self.assertFalse(os.path.exists(both))

    def test_a_failing_output_leaves_the_others_as_they_were(self):
        objects = self.out("objects.csv")
        with open(objects, "w") as f:
            f.write("earlier\n")
        code, _, stderr = replay("--quiet", "--bars", fixture("three_days_15m.csv"),
                                 "--objects", objects, "--svg", self.out("missing-folder/chart.svg"))
        self.assertEqual(code, 4)
        self.assert_unchanged(objects, b"earlier\n")
        self.assert_no_temporaries(self.dir.name)

    def test_write_failures_give_the_real_reason(self):
        code, _, stderr = replay("--quiet", "--bars", fixture("three_days_15m.csv"),
                                 "--svg", self.out("missing-folder/chart.svg"))
        self.assertEqual(code, 4)
        self.assertIn("missing-folder/chart.svg: cannot write: ", stderr)
        self.assertIn("Windows error 3)", stderr)
        self.assertNotIn("Success", stderr)

    def test_a_path_over_260_characters_is_written_and_leaves_nothing_behind(self):
        folder = self.dir.name
        while len(folder) < 300:
            folder = os.path.join(folder, "a-long-folder-name-" + "x" * 40)
        os.makedirs(folder)
        objects = os.path.join(folder, "objects.csv")
        code, _, stderr = replay("--quiet", "--bars", fixture("three_days_15m.csv"), "--objects", objects)
        self.assertEqual(code, 0, stderr)
        self.assertEqual(len(read_objects(objects)), 3)
        self.assert_no_temporaries(folder)

    def test_unicode_paths_end_to_end_and_a_well_formed_svg(self):
        folder = self.out("日本 Кириллица")
        os.mkdir(folder)
        chart = os.path.join(folder, "Übersicht.csv")
        shutil.copy(fixture("three_days_15m.csv"), chart)
        dll = os.path.join(folder, "Плагин.dll")
        shutil.copy(plugin("Varnostrelium.dll"), dll)
        svg, objects = os.path.join(folder, "Bild ü.svg"), os.path.join(folder, "Objekte ß.csv")
        code, stdout, stderr = replay("--plugin", dll, "--bars", chart, "--svg", svg, "--objects", objects)
        self.assertEqual(code, 0, stderr)
        self.assertIn("Плагин.dll", stdout)
        self.assertEqual(len(read_objects(objects)), 3)
        title = ElementTree.parse(svg).getroot().find(SVG + "text").text
        self.assertIn("Übersicht.csv", title)

    def test_a_ten_megabyte_field_is_refused_at_once(self):
        chart = self.out("huge.csv")
        with open(chart, "w") as f:
            f.write("date,open,high,low,close\n2026-12-21 09:00,1" + "1" * 10_000_000 + ",1,1,1\n")
        code, _, stderr = replay("--quiet", "--bars", chart)
        self.assertEqual(code, 1)
        self.assertIn("huge.csv:2: a line longer than 4096 bytes", stderr)

    def test_a_plugin_whose_initialisation_fails_says_so(self):
        code, _, stderr = replay("--plugin", plugin("init_fails_plugin.dll"))
        self.assertEqual(code, 3)
        self.assertIn("its initialisation failed", stderr)
        self.assertNotIn("not a loadable", stderr)

    def test_a_faulting_plugin_exits_3_with_the_place_of_the_fault(self):
        code, stdout, stderr = replay("--quiet", "--plugin", plugin("faulting_plugin.dll"),
                                      "--bars", fixture("three_days_15m.csv"))
        self.assertEqual(code, 3, stderr)
        self.assertRegex(stderr, r"the plug-in faulted: access violation \(0xC0000005\) at "
                                 r"faulting_plugin\.dll\+0x[0-9a-f]+ in Calculate\(3\), bar 3 of 27 "
                                 r"\(2026-12-21 09:15:00\), writing address 0x00000000")
        self.assertNotIn("Unhandled exception", stderr + stdout)

    def test_one_second_bars_are_told_for_what_they_are(self):
        chart = self.out("seconds.csv")
        with open(chart, "w") as f:
            f.write("date,open,high,low,close\n")
            for s in range(30):
                f.write("2026-12-21 09:00:%02d,1,1,1,1\n" % s)
        code, _, stderr = replay("--quiet", "--bars", chart)
        self.assertEqual(code, 2)
        self.assertIn("the bars are mostly 1 seconds apart", stderr)
        self.assertNotIn("single bar", stderr)
        code, stdout, stderr = replay("--quiet", "--bars", chart, "--period", "1")
        self.assertEqual(code, 0, stderr)

    def test_a_bad_change_value_names_change_before_the_replay(self):
        code, stdout, stderr = replay("--quiet", "--bars", fixture("three_days_15m.csv"), "--change", "Hour=25")
        self.assertEqual(code, 2)
        self.assertIn('--change "Hour=25": Hour must be a whole number from 0 to 23', stderr)
        self.assertNotIn("Replayed", stdout)

    def test_a_period_that_disagrees_with_the_bars_is_a_warning(self):
        code, _, stderr = replay("--quiet", "--bars", fixture("three_days_15m.csv"), "--period", "7")
        self.assertEqual(code, 0)
        self.assertIn("warning: --period 7 disagrees with the bar times: most bars are 15-minute apart", stderr)
        code, stdout, stderr = replay("--quiet", "--strict", "--bars", fixture("three_days_15m.csv"), "--period", "7")
        self.assertEqual(code, 1)
        self.assertNotIn("Replayed", stdout)

    def test_a_window_before_day_0_is_told_with_what_the_plugin_does(self):
        chart = self.out("old.csv")
        with open(chart, "w") as f:
            f.write("date,open,high,low,close\n")
            for day in (2, 3, 4):
                for hour in (8, 9, 10):
                    f.write("1900-01-%02d %02d:00,1,1.1,0.9,1\n" % (day, hour))
        objects = self.out("old-objects.csv")
        code, _, stderr = replay("--quiet", "--bars", chart, "--objects", objects)
        self.assertEqual(code, 0, stderr)
        self.assertEqual(read_objects(objects), [])
        self.assertIn('warning: "Days to show" 60 from the newest day 1900-01-04 reaches before 1899-12-30', stderr)
        self.assertIn("deletes every line of its prefix", stderr)
        code, _, stderr = replay("--quiet", "--bars", chart, "--set", "Days to show=3", "--objects", objects)
        self.assertNotIn("warning", stderr)
        self.assertEqual(len(read_objects(objects)), 3)


class OrderRepeatsAndStreams(ReplayTest):
    """Files in the order, the repeats and the containers they come in: each reads into exactly
    the bars of the canonical file, or is refused with the line and the way out."""

    def bars(self, *args, stdin=None):
        written = self.out("bars.csv")
        if os.path.exists(written):
            os.remove(written)
        code, stdout, stderr = replay("--quiet", *args, "--write-bars", written, stdin=stdin)
        self.assertEqual(code, 0, stderr)
        with open(written) as f:
            return f.read(), stdout, stderr

    def canonical(self):
        return self.bars("--bars", layout("canonical.csv"))[0]

    # (name, options, a text the summary or a warning must show)
    SAME_BARS = [
        ("newest first", ["--bars", stream("newest_first.csv")], "newest bar first, reversed"),
        ("newest first with a repeated minute", ["--bars", stream("newest_first_repeated.csv")],
         "newest_first_repeated.csv:8: 1 line repeats the bar time of the line before; the later line stands"),
        ("repeated minute, the correction stands", ["--bars", stream("repeated_minute.csv")],
         "repeated_minute.csv:13: 1 line repeats the bar time of the line before; the later line stands, as a"
         " correction of the earlier one; the first: '2021-01-13,08:15,1.22505,"),
        ("gzip", ["--bars", stream("canonical.csv.gz")], "; gzip"),
        ("zip with one file", ["--bars", stream("one_member.zip")], "zip member EURUSD_M15.csv"),
        ("zip with two files, --member by name", ["--bars", stream("two_members.zip"), "--member", "EURUSD_M15.csv"],
         "zip member data/EURUSD_M15.csv"),
        ("zip with two files, --member by path", ["--bars", stream("two_members.zip"), "--member", "data/EURUSD_M15.csv"],
         "zip member data/EURUSD_M15.csv"),
        ("two files that overlap", ["--bars", stream("split_first.csv"), "--bars", stream("split_second.csv")],
         "split_second.csv: 5 bars repeat times of the files before it, the first at 2021-01-13 09:00:00; its bars stand"),
        ("two files given newest first", ["--bars", stream("split_second.csv"), "--bars", stream("split_first.csv")],
         "2 files joined in time order"),
        ("a file and a gzip file joined", ["--bars", stream("split_second.csv"), "--bars", stream("canonical.csv.gz")],
         "2 files joined in time order"),
    ]

    def test_each_reads_into_the_canonical_bars(self):
        expected = self.canonical()
        for name, args, shown in self.SAME_BARS:
            with self.subTest(name):
                bars, stdout, stderr = self.bars(*args)
                self.assertEqual(bars, expected)
                self.assertIn(shown, stdout + stderr)

    def test_refused_with_the_line_and_the_way_out(self):
        damaged = self.out("damaged.zip")
        with open(stream("one_member.zip"), "rb") as f:
            data = bytearray(f.read())
        data[60] ^= 0x55  # inside the deflate data of the one member
        with open(damaged, "wb") as f:
            f.write(data)
        cut = self.out("cut.csv.gz")
        with open(stream("canonical.csv.gz"), "rb") as f:
            data = f.read()
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        second_bom = self.out("second_bom.csv")
        with open(layout("canonical.csv"), "rb") as f:
            text = f.read()
        with open(second_bom, "wb") as f:
            # A file of 100 bars, and the canonical file with its mark appended to it.
            f.write(b"\xef\xbb\xbfDate,Time,Open,High,Low,Close,Volume\n")
            for m in range(100):
                f.write(b"2021-01-11,%02d:%02d,1.2,1.2,1.2,1.2,1\n" % (m // 60, m % 60))
            f.write(b"\xef\xbb\xbf" + text)
        cases = [
            ("order that turns", ["--bars", stream("order_turns.csv")],
             "order_turns.csv:12: field 'Date': the order of the bars turns here: 2021-01-13 08:15:00 after"
             " 2021-01-12 08:00:00, and the bars before run newest first"),
            ("repeated minute under --strict", ["--strict", "--bars", stream("repeated_minute.csv")],
             "--strict: 1 warning(s)"),
            ("overlapping files under --strict",
             ["--strict", "--bars", stream("split_first.csv"), "--bars", stream("split_second.csv")],
             "--strict: 1 warning(s)"),
            ("zip with two files", ["--bars", stream("two_members.zip")],
             "two_members.zip: the zip file holds 2 files (readme.txt, data/EURUSD_M15.csv): choose one with --member NAME"),
            ("no such member", ["--bars", stream("two_members.zip"), "--member", "GBPUSD.csv"],
             "--member GBPUSD.csv: no such file in the zip file, which holds readme.txt, data/EURUSD_M15.csv"),
            ("--member of a plain file", ["--bars", layout("canonical.csv"), "--member", "x.csv"],
             "canonical.csv is not a zip file"),
            ("damaged zip", ["--bars", damaged],
             "damaged.zip:EURUSD_M15.csv: cannot read the chart file: the zip member's data is damaged"),
            ("cut-off gzip", ["--bars", cut], "cut.csv.gz: cannot read the chart file: the gzip file ends early"),
            ("a second byte-order mark", ["--bars", second_bom], "second_bom.csv:102: the line starts with a byte-order mark"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                written = self.out("refused.csv")
                code, stdout, stderr = replay("--quiet", *args, "--write-bars", written)
                self.assertEqual(code, 1, stderr)
                self.assertIn(message, stderr)
                self.assertNotIn("repeat", stderr if name == "a second byte-order mark" else "")
                self.assertFalse(os.path.exists(written))

    def test_standard_input_and_pipes_are_read_as_streams(self):
        expected = self.canonical()
        with open(layout("canonical.csv"), "rb") as f:
            text = f.read()
        with open(stream("canonical.csv.gz"), "rb") as f:
            packed = f.read()
        for name, args, stdin in [("'-' from a pipe", ["--bars", "-"], text),
                                  ("/dev/stdin from a pipe", ["--bars", "/dev/stdin"], text),
                                  ("gzip from a pipe", ["--bars", "-"], packed)]:
            with self.subTest(name):
                bars, stdout, _ = self.bars(*args, stdin=stdin)
                self.assertEqual(bars, expected)
        with open(layout("canonical.csv"), "rb") as f:
            bars, _, _ = self.bars("--bars", "-", stdin=f)
        self.assertEqual(bars, expected)
        # A zip is read from its end: from a pipe it is refused with what to do instead.
        with open(stream("one_member.zip"), "rb") as f:
            code, _, stderr = replay("--quiet", "--bars", "-", stdin=f.read())
        self.assertEqual(code, 1)
        self.assertIn("must be a file, not a pipe", stderr)

    def test_replay_needs_no_zlib_dll(self):
        # zlib is linked in: a plug-in author copies replay.exe alone.
        done = subprocess.run(["i686-w64-mingw32-objdump", "-p", REPLAY], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        imports = [l.split(":", 1)[1].strip().lower() for l in done.stdout.splitlines() if "DLL Name:" in l]
        self.assertIn("kernel32.dll", imports)
        self.assertEqual([d for d in imports if "z" in d], [])

    def test_prices_and_volumes_are_written_back_exactly(self):
        bars, _, _ = self.bars("--bars", stream("exact_numbers.csv"))
        self.assertEqual(bars.splitlines()[1:], [
            "2021-01-12,08:00:00,12345.678901234,12345.678901239,12345.67890123,12345.678901235,123456789",
            "2021-01-12,08:15:00,0.000012345,0.000012346,0.000012344,0.000012345,16777217",
            "2021-01-12,08:30:00,1.5,1.5,1.5,1.5,1e+39",
        ])
        # What was written reads back into the same bars.
        again = self.out("again.csv")
        shutil.copy(self.out("bars.csv"), again)
        self.assertEqual(self.bars("--bars", again)[0], bars)


class LargeCharts(ReplayTest):
    """A chart of several reading pieces (1 MB a thread): lines and CRLF pairs split where the
    pieces meet, read with one thread and with several into the same bars, and the same first
    error."""
    PIECE = 1 << 20

    def make(self, path, pieces=9, turn_at=None, bad_at=None):
        """Writes one-minute bars with CRLF line ends over `pieces` MB; at odd piece boundaries
        a CR ends one piece and its LF begins the next, at even ones a line is cut in two. At the
        third boundary the line is a repeated minute (a correction). Returns the expected
        canonical text and the line numbers of the planted faults."""
        start = datetime.datetime(2024, 1, 1)
        out, expected = [b"Date,Time,Open,High,Low,Close,Volume\r\n"], ["Date,Time,Open,High,Low,Close,Volume"]
        size, line, i, minute = len(out[0]), 1, 0, 0
        planted = {}
        boundary = 1
        while size < pieces * self.PIECE:
            o = 1.1 + (i % 1999) * 0.00001
            prices = ["%.5f" % p for p in (o, o + 0.0002, o - 0.0001, o + 0.00005)]
            volume = i % 7919
            repeat = False
            target = boundary * self.PIECE
            natural = len("2024-01-01,00:00,%s,%s,%s,%s,%d\r\n" % (*prices, volume))
            # Where this line should end: just after the boundary (its CR the last byte of one
            # piece, its LF the first of the next), or well past it (the line cut in two).
            wanted_end = target + 1 if boundary % 2 == 1 else target + 10
            pad = wanted_end - size - natural
            if 0 <= pad <= 80:
                repeat = boundary == 3
                boundary += 1
            else:
                pad = 0
            if repeat:
                minute -= 1  # the same minute as the line before: the correction stands
                expected.pop()
            t = start + datetime.timedelta(minutes=minute)
            if turn_at is not None and line + 1 == turn_at:
                t = start - datetime.timedelta(minutes=5)
                planted["turn"] = line + 1
            text = "%s,%s,%s,%s,%s,%s,%s\r\n" % (t.strftime("%Y-%m-%d"), t.strftime("%H:%M"), *prices,
                                                  "0" * pad + str(volume))
            if bad_at is not None and line + 1 == bad_at:
                text = text.replace(prices[3], "x" + prices[3], 1)
                planted["bad"] = line + 1
            data = text.encode()
            out.append(data)
            size += len(data)
            line += 1
            expected.append("%s,%s:00,%s,%s,%s,%s,%d" % (t.strftime("%Y-%m-%d"), t.strftime("%H:%M"),
                                                         *[repr(float(p)) for p in prices], volume))
            i += 1
            minute += 1
        with open(path, "wb") as f:
            f.write(b"".join(out))
        self.assertGreaterEqual(boundary, 5, "the boundaries planned were not all reached")
        return "\n".join(expected) + "\n", planted

    def test_pieces_split_lines_and_crlf_and_every_thread_count_reads_the_same(self):
        chart = self.out("large.csv")
        expected, _ = self.make(chart)
        with open(chart, "rb") as f:
            data = f.read()
        self.assertGreater(len(data), 8 * self.PIECE)
        self.assertEqual(data[self.PIECE - 1:self.PIECE + 1], b"\r\n")
        self.assertEqual(data[3 * self.PIECE - 1:3 * self.PIECE + 1], b"\r\n")
        self.assertNotIn(data[2 * self.PIECE - 1:2 * self.PIECE], (b"\r", b"\n"))
        for threads in ("1", "3", "8"):
            with self.subTest(threads=threads):
                written = self.out("large-%s.csv" % threads)
                code, stdout, stderr = replay("--quiet", "--bars", chart, "--threads", threads, "--write-bars", written)
                self.assertEqual(code, 0, stderr)
                with open(written) as f:
                    self.assertEqual(f.read(), expected)
                self.assertIn("1 line repeats the bar time of the line before", stderr)

    def test_the_first_error_is_the_same_with_any_thread_count(self):
        # An order that turns in the sixth piece comes before a bad number in the eighth.
        chart = self.out("faults.csv")
        _, planted = self.make(chart, turn_at=130000, bad_at=160000)
        self.assertEqual(sorted(planted), ["bad", "turn"])
        for threads in ("1", "3", "8"):
            with self.subTest(threads=threads):
                code, _, stderr = replay("--quiet", "--bars", chart, "--threads", threads)
                self.assertEqual(code, 1, stderr)
                self.assertIn("faults.csv:%d: field 'Date': the order of the bars turns here" % planted["turn"], stderr)
        _, planted = self.make(chart, bad_at=160000)
        for threads in ("1", "8"):
            with self.subTest(threads=threads, fault="bad number"):
                code, _, stderr = replay("--quiet", "--bars", chart, "--threads", threads)
                self.assertEqual(code, 1, stderr)
                self.assertIn("faults.csv:%d: field 'Close': 'x" % planted["bad"], stderr)


class Options(ReplayTest):
    def test_version(self):
        code, stdout, _ = replay("--version")
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            version = re.search(r"project\(Varnostrelium VERSION ([0-9.]+)", f.read()).group(1)
        self.assertEqual((code, stdout), (0, f"replay {version}\n"))

    def test_dash_writes_the_object_list_to_standard_output(self):
        code, stdout, stderr = replay("--quiet", "--bars", fixture("three_days_15m.csv"), "--objects", "-")
        self.assertEqual(code, 0, stderr)
        self.assertTrue(stdout.startswith("name,kind,time,color,style,width\nVRM_09_00_46373,"), stdout)
        self.assertIn("Replayed 27 bars", stderr)
        code, _, stderr = replay("--quiet", "--bars", fixture("three_days_15m.csv"), "--objects", "-", "--svg", "-")
        self.assertEqual(code, 2)

    def test_shift_moves_every_bar_into_chart_time(self):
        picture = self.out("shifted.svg")
        objects, stdout = self.play("three_days_15m.csv", "--shift", "01:00", "--svg", picture)
        # The 08:00 bars are 09:00 in chart time: the lines stand on them, at 09:00.
        self.assertEqual([o["time"] for o in objects],
                         ["2026-12-17 09:00:00", "2026-12-18 09:00:00", "2026-12-21 09:00:00"])
        self.assertIn("Shift: +01:00 applied to every bar time", stdout)
        texts = [t.text for t in ElementTree.parse(picture).getroot().findall(SVG + "text")]
        self.assertIn("bar times shifted by +01:00 into chart time", texts)
        objects, _ = self.play("three_days_15m.csv", "--shift", "-01:00")
        self.assertEqual([o["time"][11:] for o in objects], ["09:00:00"] * 3)
        code, _, stderr = replay("--quiet", "--bars", fixture("three_days_15m.csv"), "--shift", "1h")
        self.assertEqual(code, 2)
        self.assertIn("--shift 1h: expected HH:MM or -HH:MM", stderr)

    def test_ticks_call_calculate_for_every_update(self):
        pictures = []
        for ticks in ("1", "4"):
            pictures.append(self.out("ticks-%s.svg" % ticks))
            objects, stdout = self.play("three_days_15m.csv", "--stream", "9", "--ticks", ticks,
                                        "--switch-period", "60", "--svg", pictures[-1])
            self.assertEqual(objects, ObjectList.DEFAULT_LINES)
        # 18 bars, 6 hourly bars after the switch, then 9 bars x 4 updates; the chart ends the same.
        self.assertIn("in 60 Calculate calls", stdout)
        with open(pictures[0]) as a, open(pictures[1]) as b:
            self.assertEqual(a.read(), b.read())

    def test_suspect_prices_are_warnings_and_errors_under_strict(self):
        chart = self.out("prices.csv")
        with open(chart, "w") as f:
            # A spreadsheet's impossible bars: an open of 12 under a low of 65000, a close above the high.
            f.write("date,open,high,low,close\n2026-12-21 09:00,1,1.1,0.9,1\n"
                    "2026-12-21 09:15,0,1.1,0.9,1\n2026-12-21 09:30,1,0.8,0.9,1\n"
                    "2026-12-21 09:45,12,65500,65000,65457\n2026-12-21 10:00,1,1.1,0.9,1.2\n"
                    # A 17-digit close a last digit's step below its low (as dataframes write
                    # adjusted prices) is no impossible bar.
                    "2026-12-21 10:15,27.9,27.95,27.80828094482422,27.808280944824222\n")
        code, _, stderr = replay("--quiet", "--bars", chart)
        self.assertEqual(code, 0)
        self.assertIn("prices.csv:3: a price of zero or less", stderr)
        self.assertIn("prices.csv:4: high below low", stderr)
        self.assertIn("prices.csv:5: an open or a close outside the bar's high and low: "
                      "'2026-12-21 09:45,12,65500,65000,65457' (and 1 more bars)", stderr)
        code, _, stderr = replay("--quiet", "--strict", "--bars", chart, "--objects", self.out("o.csv"))
        self.assertEqual(code, 1)
        self.assertIn("--strict: 3 warning(s)", stderr)
        # Read on several threads, a stretch of bars in order joins the chart whole: its impossible
        # bar is warned all the same.
        with open(chart, "w") as f:
            f.write("date,open,high,low,close\n")
            for m in range(20000):
                f.write("2026-12-%02d %02d:%02d,1,1.1,0.9,%s\n" % (1 + m // 1440, m // 60 % 24, m % 60,
                                                                  "1.2" if m == 15000 else "1"))
        code, _, stderr = replay("--quiet", "--bars", chart, "--threads", "4")
        self.assertEqual(code, 0, stderr)
        self.assertIn("prices.csv:15002: an open or a close outside the bar's high and low", stderr)
        self.assertFalse(os.path.exists(self.out("o.csv")))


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
