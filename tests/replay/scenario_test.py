#!/usr/bin/env python3
"""Scenarios, the record of the host calls and --compare, end to end: the built
Varnostrelium.dll under Wine through replay.exe. What the lines must be after each event
follows the plug-in's rules: a parameter change deletes the lines of the old and the new time
of day and the bars draw them anew; a new period deletes every line of the prefix before the
bars draw again; an existing line is never moved or restyled; the first Calculate after a load
deletes the prefix's lines, so a reopened chart draws one set, not two; a line of the prefix
whose day lies before the window goes when a new line is drawn. Run by ctest with the build
folder as the first argument."""
import csv
import json
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
REPLAY = os.path.join(BUILD, "bin", "replay.exe")
THREE_DAYS = os.path.join(HERE, "fixtures", "three_days_15m.csv")  # 17th, 18th and 21st, 08:00-10:00
FOUR_HOURS = os.path.join(HERE, "fixtures", "four_hours.csv")
PLANTED = os.path.join(BUILD, "bin", "planted_line_time.dll")  # lines at the bar's opening minute
SVG = "{http://www.w3.org/2000/svg}"

# Day numbers of the fixture's days.
D17, D18, D21 = 46373, 46374, 46377


def replay(*args, cwd=None):
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"), REPLAY, *args]
    done = subprocess.run(command, capture_output=True, timeout=300, cwd=cwd)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def names(objects):
    return sorted(o["name"] for o in objects)


class ScenarioCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def scenario(self, text, name="run.scenario"):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)

    def play(self, text, *args, chart=THREE_DAYS, expect=0):
        """Plays the scenario (markers write into the test's folder); returns the record's
        calls, its markers by label, and the summary."""
        record = self.path("record.jsonl")
        code, stdout, stderr = replay("--quiet", "--bars", chart, "--scenario", self.scenario(text),
                                      "--record", record, *args, cwd=self.dir.name)
        self.assertEqual(code, expect, stderr)
        calls, markers = [], {}
        with open(record, encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                if "marker" in entry:
                    markers[entry["marker"]] = entry["objects"]
                elif "call" in entry:
                    calls.append(entry)
        return calls, markers, stdout + stderr

    def objects(self, name):
        with open(self.path(name), newline="") as f:
            return list(csv.DictReader(f))


class Events(ScenarioCase):
    def test_a_parameter_set_replaces_the_old_prefix_lines_with_new_ones(self):
        calls, markers, _ = self.play(
            "at 2026-12-18 10:00 objects before.csv\n"
            "at 2026-12-18 10:00 set Hour=10\n"
            "at 2026-12-18 10:00 objects after.csv\n")
        self.assertEqual(names(self.objects("before.csv")), ["VRM_09_00_%d" % d for d in (D17, D18)])
        # The day's 10:00 bars are there: the 10:00 lines of both days, none of 09:00.
        self.assertEqual(names(self.objects("after.csv")), ["VRM_10_00_%d" % d for d in (D17, D18)])
        self.assertEqual([o["time"] for o in self.objects("after.csv")],
                         ["2026-12-17 10:00:00", "2026-12-18 10:00:00"])
        # OnParamsChange deleted the old lines; the bars of the 21st then streamed and drew theirs.
        change = [c for c in calls if c["entry"] == "OnParamsChange"]
        self.assertEqual(sorted(c["args"][0] for c in change if c["routine"] == "DeleteObject"),
                         ["VRM_09_00_%d" % d for d in (D17, D18)])
        self.assertEqual(names(markers["end"]), ["VRM_10_00_%d" % d for d in (D17, D18, D21)])
        # Without a stream line the bars after the event streamed: Calculate(0) for each of the 9.
        streamed = {c["entryCall"] for c in calls if c["event"] == "stream"}
        self.assertEqual(len(streamed), 9)

    def test_a_period_switch_deletes_the_lines_before_the_bars_draw_them_again(self):
        calls, markers, summary = self.play("at open period 60\nat open objects hourly.csv\n"
                                            "at open period 1440\nat open objects daily.csv\n"
                                            "at open period 15\n")
        switch = [c for c in calls if c["event"].endswith("period 60")]
        deleted = [c["args"][0] for c in switch if c["routine"] == "DeleteObject"]
        first_create = next(i for i, c in enumerate(switch) if c["routine"] == "CreateObject")
        self.assertEqual(sorted(deleted), ["VRM_09_00_%d" % d for d in (D17, D18, D21)])
        self.assertTrue(all(c["routine"] != "DeleteObject" for c in switch[first_create:]))
        # Hourly bars 08:00, 09:00, 10:00: the 09:00 bar draws each day's line at 09:00.
        self.assertEqual([(o["name"], o["time"]) for o in self.objects("hourly.csv")],
                         [("VRM_09_00_%d" % d, "%s 09:00:00" % t) for d, t in
                          ((D17, "2026-12-17"), (D18, "2026-12-18"), (D21, "2026-12-21"))])
        # Daily bars get no lines, and the switch took the hourly ones away.
        self.assertEqual(self.objects("daily.csv"), [])
        # Back on the file's own bars, the 09:00 bars draw the lines again.
        self.assertEqual(names(markers["end"]), ["VRM_09_00_%d" % d for d in (D17, D18, D21)])
        self.assertIn("Period: 15 minutes", summary)

    def test_streaming_with_ticks_calls_calculate_zero_for_every_update(self):
        calls, markers, summary = self.play("stream from 2026-12-21 08:00 ticks 3\nat 2026-12-21 08:45 objects mid.csv\n")
        stream = {c["entryCall"]: c for c in calls if c["event"] == "stream"}
        self.assertEqual(len(stream), 9 * 3)
        self.assertTrue(all(c["index"] == 0 for c in stream.values()))
        self.assertEqual(names(self.objects("mid.csv")), ["VRM_09_00_%d" % d for d in (D17, D18)])
        self.assertEqual(names(markers["end"]), ["VRM_09_00_%d" % d for d in (D17, D18, D21)])
        self.assertIn("18 loaded as history, 9 streamed", summary)

    def test_the_users_objects_are_added_moved_restyled_and_deleted(self):
        _, markers, _ = self.play(
            "stream from 2026-12-21 08:00\n"
            'at open add "My line" 2026-12-18 09:10 color=#FF0000\n'
            'at open restyle VRM_09_00_46374 width=5 style="Dash dot"\n'
            "at open add VRM_09_00_12 2026-12-18 12:00\n"
            "at 2026-12-21 08:30 objects early.csv\n"
            'at 2026-12-21 08:30 move "My line" 2026-12-21 08:20\n'
            "at 2026-12-21 09:30 objects late.csv\n"
            'at 2026-12-21 09:30 delete "My line"\n')
        early = {o["name"]: o for o in self.objects("early.csv")}
        self.assertEqual(early["My line"]["time"], "2026-12-18 09:10:00")
        self.assertEqual(early["My line"]["color"], "#FF0000")
        self.assertIn("VRM_09_00_12", early)
        late = {o["name"]: o for o in self.objects("late.csv")}
        self.assertEqual(late["My line"]["time"], "2026-12-21 08:20:00")
        # A line the user restyled is the plug-in's still, and never restyled back.
        self.assertEqual((late["VRM_09_00_46374"]["width"], late["VRM_09_00_46374"]["style"]), ("5", "Dash dot"))
        # An object named like a line of day 12, long before the window, went with the prune
        # after the 21st's line was drawn.
        self.assertNotIn("VRM_09_00_12", late)
        self.assertEqual(names(markers["end"]), ["VRM_09_00_%d" % d for d in (D17, D18, D21)])

    def test_an_object_that_is_not_there_is_noted_and_nothing_changes(self):
        _, markers, output = self.play('at open move "Nobody" 2026-12-18 09:00\nat open add VRM_09_00_46373 2026-12-17 12:00\n')
        self.assertIn('run.scenario:1: move Nobody 2026-12-18 09:00: no object of that name in the chart then', output)
        self.assertIn('run.scenario:2: add "VRM_09_00_46373": the chart holds an object of that name already', output)
        self.assertEqual([o["time"] for o in markers["end"] if o["name"] == "VRM_09_00_46373"], [D17 + 0.375])

    def test_the_reopened_chart_deletes_its_lines_by_name_and_draws_one_set(self):
        calls, markers, summary = self.play(
            "stream from 2026-12-21 08:00\n"
            "at open set Hour=10\n"
            'at open add "My line" 2026-12-18 09:10\n'
            "at open restyle VRM_10_00_46374 width=5\n"
            "at 2026-12-21 09:00 objects before.csv\n"
            "at 2026-12-21 09:00 reopen\n"
            "at 2026-12-21 09:00 objects after.csv\n")
        before, after = self.objects("before.csv"), self.objects("after.csv")
        self.assertEqual(names(before), ["My line", "VRM_10_00_%d" % D17, "VRM_10_00_%d" % D18])
        # The same names, each once: the chart's saved Hour 10, the lines drawn anew (the
        # user's width gone with the old line), the user's own object kept.
        self.assertEqual(names(after), names(before))
        self.assertEqual({o["name"]: o["width"] for o in after}["VRM_10_00_46374"], "1")
        reopen = [c for c in calls if c["event"].endswith("reopen")]
        self.assertEqual([c["routine"] for c in reopen[:1]], ["SetDisplayName"])  # Init again
        first = [c for c in reopen if c["entry"] == "Calculate" and c["entryCall"] == min(
            x["entryCall"] for x in reopen if x["entry"] == "Calculate")]
        self.assertEqual(sorted(c["args"][0] for c in first if c["routine"] == "DeleteObject"),
                         ["VRM_10_00_%d" % d for d in (D17, D18)])
        self.assertEqual(sum(c["routine"] == "CreateObject" for c in reopen), 2)
        self.assertEqual(names(markers["end"]), ["My line"] + ["VRM_10_00_%d" % d for d in (D17, D18, D21)])
        # 2 lines of the history at 09:00, 2 after the change, 2 after the reopen, 1 streamed.
        self.assertIn("Lines: 7 created", summary)

    def test_older_history_arrives_and_the_whole_chart_is_calculated(self):
        _, markers, summary = self.play(
            "start from 2026-12-18 00:00\n"
            "at open objects opened.csv\n"
            "at open older from 2026-12-17 09:00\n"
            "at open objects older.csv\n")
        self.assertEqual(names(self.objects("opened.csv")), ["VRM_09_00_%d" % d for d in (D18, D21)])
        self.assertEqual(names(self.objects("older.csv")), ["VRM_09_00_%d" % d for d in (D17, D18, D21)])
        self.assertIn("Replayed 27 bars: 18 loaded as history, 0 streamed one by one, 5 arrived as older history", summary)

    def test_a_picture_at_a_marker_shows_the_lines_drawn_by_then(self):
        self.play("at 2026-12-18 09:30 svg mid.svg days 3\n")
        root = ElementTree.parse(self.path("mid.svg")).getroot()
        titles = [t.text or "" for t in root.iter(SVG + "text")]
        self.assertTrue(any("at 2026-12-18 09:30" in t for t in titles), titles)
        lines = [e for e in root.iter(SVG + "line") if "VRM_09_00" in (e.get("data-name") or "") or
                 "VRM_09_00" in "".join(t.text or "" for t in e.iter(SVG + "title"))]
        self.assertEqual(len(lines), 2, ElementTree.tostring(root)[:400])

    def test_the_shorthands_are_one_line_scenarios(self):
        with_options = self.path("options.jsonl")
        code, _, stderr = replay("--quiet", "--bars", THREE_DAYS, "--change", "Hour=10", "--switch-period", "60",
                                 "--stream", "9", "--ticks", "2", "--record", with_options)
        self.assertEqual(code, 0, stderr)
        calls, _, _ = self.play("stream last 9 ticks 2\nat open set Hour=10\nat open period 60\n")
        with open(with_options, encoding="utf-8") as f:
            shorthand = [json.loads(line) for line in f if '"call"' in line]
        strip = lambda c: {k: v for k, v in c.items() if k != "event"}
        self.assertEqual([strip(c) for c in shorthand], [strip(c) for c in calls])


class Record(ScenarioCase):
    def test_every_call_is_a_json_line_with_its_entry_bar_and_answer(self):
        calls, _, summary = self.play("")
        self.assertEqual([c["routine"] for c in calls[:2]], ["SetDisplayName", "SetupCall11"])
        self.assertEqual([c["call"] for c in calls], list(range(1, len(calls) + 1)))
        creates = [c for c in calls if c["routine"] == "CreateObject"]
        self.assertEqual(len(creates), 3)
        self.assertEqual(creates[0]["args"], ["VRM_09_00_%d" % D17, 1, 0, D17 + 0.375, 0, 0, 0, 0, 0])
        self.assertEqual((creates[0]["index"], creates[0]["time"]), (22, "2026-12-17 09:00:00"))
        bar_times = [c for c in calls if c["routine"] == "BarTime" and c["args"] == [0]]
        self.assertTrue(all(c["answer"] == D21 + 10 / 24 for c in bar_times))
        self.assertIn("Host calls: %d" % (len(calls) - 21), summary)  # Init's 21 calls are not counted there

    def test_a_fault_leaves_the_calls_up_to_it_and_names_it(self):
        record = self.path("fault.jsonl")
        code, _, stderr = replay("--quiet", "--plugin", os.path.join(BUILD, "bin", "newest_fault_plugin.dll"),
                                 "--bars", THREE_DAYS, "--stream", "5", "--record", record)
        self.assertEqual(code, 3, stderr)
        with open(record, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f]
        self.assertIn("access violation", lines[-1]["fault"])
        self.assertTrue(all("call" in line for line in lines[:-1]))


class ListParameters(ScenarioCase):
    def test_json_without_a_chart(self):
        code, stdout, stderr = replay("--list-parameters", "--json", "--set", "Line style=Dot")
        self.assertEqual(code, 0, stderr)
        parameters = json.loads(stdout)
        self.assertEqual([p["name"] for p in parameters],
                         ["Time (chart time)", "Hour", "Minute", "Line", "Line color", "Line width", "Line style",
                          "Display", "Days to show"])
        by_name = {p["name"]: p for p in parameters}
        self.assertEqual((by_name["Hour"]["low"], by_name["Hour"]["high"], by_name["Hour"]["value"]), (0, 23, 9))
        self.assertEqual(by_name["Line style"]["shown"], "Dot")
        self.assertEqual(by_name["Line color"]["shown"], "#1E90FF")
        self.assertEqual(by_name["Days to show"]["group"], "Display")
        code, _, stderr = replay("--list-parameters", "--bars", THREE_DAYS)
        self.assertEqual(code, 2)
        self.assertIn("without a chart", stderr)


class Mistakes(ScenarioCase):
    CASES = [
        ("an unknown event", "at open perod 60\n", 1, 'unknown event "perod"'),
        ("no position", "at set Hour=10\n", 1, '"set" is no position'),
        ("a bad time", "at 2026-12-21 25:00 set Hour=10\n", 1, "is no position"),
        ("a bar past the end", "\n# comment\nat bar 28 reopen\n", 3, "bar 28: the chart has 27 bars"),
        ("a time before the first bar", "at 2026-12-16 09:00 reopen\n", 1, "lies before the chart's first bar"),
        ("an event in the history", "stream last 9\nat bar 5 reopen\n", 2, "lies in the history"),
        ("positions going back", "at bar 20 reopen\nat bar 19 reopen\n", 2, "comes before bar 20 of {path}:1"),
        ("a period not a multiple", "at open period 20\n", 1, "period 20: must be a multiple of the 15-minute bars"),
        ("a value out of bounds", "at open set Hour=25\n", 1, 'set "Hour=25": Hour must be a whole number from 0 to 23'),
        ("no such parameter", "at open set Stunde=3\n", 1, 'no parameter "Stunde"'),
        ("an unclosed quote", 'at open add "My line 2026-12-18 09:00\n', 1, "a quote that is not closed"),
        ("a second stream line", "stream last 2\nstream last 3\n", 2, "a second stream line; the first is {path}:1"),
        ("nothing older", "at open older\n", 1, "nothing older arrives"),
        ("a bad restyle", "at open restyle X colour=red\n", 1, '"colour=red": expected color=#RRGGBB'),
        ("a stray word", "when open reopen\n", 1, '"when": a line begins with at, start or stream'),
    ]

    def test_each_mistake_names_the_file_line_and_word(self):
        for name, text, line, message in self.CASES:
            with self.subTest(name):
                path = self.scenario(text + "at end objects never.csv\n")
                code, stdout, stderr = replay("--quiet", "--bars", THREE_DAYS, "--scenario", path, cwd=self.dir.name)
                self.assertEqual(code, 2, stderr)
                self.assertIn("%s:%d: " % (path, line), stderr)
                self.assertIn(message.format(path=path), stderr)
                self.assertNotIn("Replayed", stdout)
                self.assertFalse(os.path.exists(self.path("never.csv")))

    def test_a_missing_scenario_file_and_mixed_shorthands(self):
        code, _, stderr = replay("--bars", THREE_DAYS, "--scenario", self.path("none.scenario"))
        self.assertEqual(code, 2)
        self.assertIn("none.scenario", stderr)
        code, _, stderr = replay("--bars", THREE_DAYS, "--scenario", self.scenario(""), "--stream", "3")
        self.assertEqual(code, 2)
        self.assertIn("one-line scenarios", stderr)


class Compare(ScenarioCase):
    def compare(self, *args):
        return replay("--bars", FOUR_HOURS, "--compare", PLANTED, *args)

    def test_names_the_first_bar_where_a_planted_change_parts(self):
        code, stdout, stderr = self.compare()
        self.assertEqual(code, 1, stderr)
        # The first line the plug-in draws: the oldest day of the 60-day window that has a bar
        # holding 09:00 (the 08:00 bar of four hours), counted from the file.
        with open(FOUR_HOURS) as f:
            times = [row["date"] for row in csv.DictReader(f)]
        import datetime
        day = lambda text: (datetime.date.fromisoformat(text[:10]) - datetime.date(1899, 12, 30)).days
        first_day = day(times[-1]) - 60 + 1
        bar = next(t for t in times if t.endswith("08:00") and day(t) >= first_day)
        index = len(times) - 1 - times.index(bar)
        self.assertIn("entry point:  Calculate(%d), bar %d of %d (%s:00)" % (index, index, len(times), bar), stdout)
        name = "VRM_09_00_%d" % day(bar)
        self.assertIn('Varnostrelium.dll:     CreateObject("%s", 1, 0, %r, 0, 0, 0, 0, 0)' % (name, day(bar) + 0.375), stdout)
        self.assertIn('planted_line_time.dll: CreateObject("%s", 1, 0, %r, 0, 0, 0, 0, 0)' % (name, day(bar) + 8 / 24), stdout)
        self.assertIn("0 only in Varnostrelium.dll, 0 only in planted_line_time.dll, 44 in both but differing", stdout)
        self.assertIn("%s: time %s 09:00:00" % (name, bar[:10]), stdout)
        self.assertIn("They differ", stdout)

    def test_agrees_where_the_change_makes_no_difference(self):
        # On 15-minute bars the bar holding 09:00 opens at 09:00: both builds draw the same.
        code, stdout, stderr = replay("--bars", THREE_DAYS, "--compare", PLANTED, "--stream", "4")
        self.assertEqual(code, 0, stdout + stderr)
        self.assertIn("They agree", stdout)
        self.assertIn("Objects at the end: the same 3", stdout)

    def test_objects_at_every_marker(self):
        path = self.scenario("at bar 20 objects a.csv\nat end period 60\nat end objects b.csv\n")
        code, stdout, stderr = replay("--bars", THREE_DAYS, "--compare", PLANTED, "--compare-objects",
                                      "--scenario", path, "--set", "Minute=10", cwd=self.dir.name)
        self.assertEqual(code, 1, stderr)
        self.assertIn("Objects at %s:1: at bar 20 objects a.csv: 2 in Varnostrelium.dll" % path, stdout)
        self.assertIn("VRM_09_10_46373: time 2026-12-17 09:10:00 (%r) in Varnostrelium.dll, "
                      "2026-12-17 09:00:00 (46373.375) in planted_line_time.dll" % (D17 + 550 / 1440), stdout)
        self.assertNotIn("The host calls differ", stdout)
        self.assertFalse(os.path.exists(self.path("a.csv")))  # each side's objects compared, no files
        self.assertIn("objects compared at every marker", stdout)

    def test_each_side_gets_the_arguments_as_typed(self):
        # Spaces and letters beyond ASCII reach both processes as they were typed.
        folder = self.path('a folder ü with spaces')
        os.makedirs(folder)
        path = os.path.join(folder, "run.scenario")
        with open(path, "w", encoding="utf-8") as f:
            f.write('at open set "Line style=Dash dot"\n')
        ours = os.path.join(BUILD, "bin", "Varnostrelium.dll")
        code, stdout, stderr = replay("--bars", THREE_DAYS, "--plugin", ours, "--compare", ours, "--scenario", path,
                                      "--set", "Line color=#FF8000")
        self.assertEqual(code, 0, stdout + stderr)
        self.assertIn("Objects at the end: the same 3", stdout)

    def test_a_plugin_that_faults_ends_with_exit_3_and_the_calls_before(self):
        code, stdout, stderr = replay("--bars", THREE_DAYS, "--stream", "5", "--compare",
                                      os.path.join(BUILD, "bin", "newest_fault_plugin.dll"))
        self.assertEqual(code, 3, stdout + stderr)
        self.assertIn("newest_fault_plugin.dll faulted: replay: the plug-in faulted: access violation", stdout)

    def test_correct_plugins_of_other_designs_agree_with_themselves(self):
        # Every event but set (their parameters differ) through each correct plug-in of the
        # validator's corpus and the floor plug-in: a comparison that found a difference here,
        # or a scenario that failed, would fail a correct plug-in.
        path = self.scenario("start from 2026-10-01 00:00\nstream from 2026-12-18 00:00 ticks 2\n"
                             'at 2026-12-18 07:00 add "My note" 2026-12-18 19:00 color=#C00000\n'
                             "at 2026-12-18 15:00 period 60\nat 2026-12-18 16:00 older\n"
                             "at 2026-12-18 18:00 reopen\nat end objects never.csv\n")
        folder = os.path.join(BUILD, "bin", "correct")
        plugins = [os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".dll")]
        self.assertGreater(len(plugins), 5)
        for plugin in plugins + [os.path.join(BUILD, "bin", "vrm_floor.dll")]:
            with self.subTest(os.path.basename(plugin)):
                code, stdout, stderr = replay("--bars", os.path.join(SOURCE, "data", "sample-15m.csv"), "--plugin", plugin,
                                              "--compare", plugin, "--scenario", path, cwd=self.dir.name)
                self.assertEqual(code, 0, stdout + stderr)
                self.assertIn("They agree", stdout)

    def test_a_bad_chart_is_no_difference(self):
        code, stdout, stderr = replay("--bars", os.path.join(HERE, "fixtures", "bad_date.csv"), "--compare", PLANTED)
        self.assertEqual(code, 2, stdout + stderr)
        self.assertIn("bad_date.csv", stderr)
        self.assertIn("nothing compared", stderr)


def blocks(path, after):
    """The fenced blocks of a document after the heading `after`, as lists of lines."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = text[text.index(after):]
    found, inside, current = [], False, []
    for line in text.splitlines():
        if line.startswith("```"):
            if inside:
                found.append(current)
                current = []
            inside = not inside
            continue
        if inside:
            current.append(line)
    return found


class Docs(ScenarioCase):
    """The scenario, the summary and the --compare report that the guides show are what the
    tool does with them."""
    REPLAY_DOC = os.path.join(SOURCE, "docs", "replay.md")
    GUIDE = os.path.join(SOURCE, "docs", "authors-guide.md")

    def test_the_sample_scenario_and_its_summary(self):
        shown = blocks(self.REPLAY_DOC, "## Scenarios")
        sample = os.path.join(SOURCE, "data", "sample.scenario")
        with open(sample, encoding="utf-8") as f:
            lines = [l for l in f.read().splitlines() if l.strip() and not l.startswith("#")]
        self.assertEqual(shown[1], lines)
        os.makedirs(self.path("out/scenario"))
        code, stdout, stderr = replay("--quiet", "--bars", os.path.join(SOURCE, "data", "sample-15m.csv"),
                                      "--scenario", sample, cwd=self.dir.name)
        self.assertEqual(code, 0, stderr)
        summary = " ".join(" ".join(shown[2]).split()).replace("data/sample.scenario", sample)
        self.assertIn(summary, " ".join(stdout.split()))
        self.assertTrue(os.path.exists(self.path("out/scenario/end.svg")))

    def test_the_compare_report_of_the_replay_guide(self):
        report = blocks(self.REPLAY_DOC, "## The record, and two builds compared")[1]
        code, stdout, stderr = replay("--bars", FOUR_HOURS, "--compare", PLANTED)
        self.assertEqual(code, 1, stderr)
        for line in report[2:]:
            if line.strip() and "..." not in line:
                self.assertIn(line, stdout.splitlines())

    def test_the_regression_scenario_of_the_authors_guide(self):
        path = self.scenario("\n".join(blocks(self.GUIDE, "### Regression checks")[0]) + "\n")
        ours = os.path.join(BUILD, "bin", "Varnostrelium.dll")
        code, stdout, stderr = replay("--plugin", ours, "--compare", ours, "--bars",
                                      os.path.join(SOURCE, "data", "sample-15m.csv"), "--scenario", path,
                                      cwd=self.dir.name)
        self.assertEqual(code, 0, stdout + stderr)
        self.assertIn("They agree", stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
