#!/usr/bin/env python3
"""End-to-end tests of validate.exe's command line under Wine, for what the table of faulty
plug-ins does not cover: exit codes 2, 3 and 4, --list, --only and --skip, --seed, --only-failed,
the JSON and JUnit reports (well-formed, written whole or not at all), and a plug-in that prints
on standard output without touching the results. Run by ctest with the build folder as the
first argument."""
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
BIN = os.path.join(BUILD, "bin")
VALIDATE = os.path.join(BIN, "validate.exe")
MODULE = os.path.join(BIN, "Varnostrelium.dll")
PRINTING = os.path.join(BIN, "vrm_printing.dll")
FAULTY = os.path.join(BIN, "faulty")
LINE = re.compile(r"^(PASSED|WARNING|FAILED|SKIPPED|CRASHED|TIMEOUT|UNSUPPORTED|ERROR) +([a-z_]+\.[a-z0-9_]+) +\d+ ms"
                  r"(  \[([a-z0-9_. ]+)\])?(  ?.*)?$")
CLOSING = re.compile(r"^validate: (\d+) passed, (?:(\d+) warnings?, )?(\d+) failed( \(.*\))?, (\d+) skipped")
# The rule ids the contract defines, each in bold in docs/interface.md.
with open(os.path.join(SOURCE, "docs", "interface.md"), encoding="utf-8") as contract:
    RULES = set(re.findall(r"\*\*([a-z0-9_]+\.[a-z0-9_]+)\*\*", contract.read()))
QUICK = ["--only", r"^module\.", "--only", r"^attach\.reset$"]


def validate(*args, cwd=None):
    """Runs validate.exe under Wine; returns (exit code, stdout, stderr)."""
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"), VALIDATE, *args]
    # Wine turns the Unix command line into UTF-16 by the locale's character set.
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    done = subprocess.run(command, capture_output=True, text=True, encoding="utf-8", timeout=300, env=environment,
                          cwd=cwd)
    return done.returncode, done.stdout, done.stderr


def report_lines(stdout):
    return [line for line in stdout.splitlines() if LINE.match(line)]


class CheckList(unittest.TestCase):
    def test_list_names_every_check_once_with_a_description(self):
        code, stdout, _ = validate("--list")
        self.assertEqual(code, 0)
        names = [line.split()[0] for line in stdout.splitlines() if line.strip()]
        self.assertGreaterEqual(len(names), 31)
        self.assertEqual(len(names), len(set(names)))
        for line in stdout.splitlines():
            name, description = line.split(None, 1)
            self.assertRegex(name, r"^[a-z_]+\.[a-z0-9_]+$")
            self.assertTrue(description.strip(), line)
            # Each check ends its line with the rules it proves, every one of the contract.
            rules = re.search(r" \[([a-z0-9_. ]+)\]$", line)
            self.assertIsNotNone(rules, line)
            for rule in rules.group(1).split():
                self.assertIn(rule, RULES, line)
        self.assertEqual(names[0], "module.pe_image")

    def test_only_and_skip_select_by_regex_in_list_order(self):
        code, stdout, stderr = validate(MODULE, "--only", r"^abi\.", "--only", r"^module\.pe", "--skip", "callee")
        self.assertEqual(code, 0, stderr)
        names = [LINE.match(line).group(2) for line in report_lines(stdout)]
        self.assertEqual(names, ["module.pe_image", "abi.export_stack", "abi.x87", "abi.mxcsr", "abi.direction_flag",
                                 "abi.host_call_state", "abi.host_arguments"])

    def test_an_option_before_the_plugin_takes_one_value(self):
        # As the authors' guide writes it: the pattern, then the plug-in.
        for args in [("--only", "replay.periods", MODULE), ("--skip", "^module", "--only", "replay.periods", MODULE),
                     ("--only=replay.periods", MODULE)]:
            with self.subTest(args=args):
                code, stdout, stderr = validate(*args)
                self.assertEqual(code, 0, stdout + stderr)
                self.assertEqual([LINE.match(line).group(2) for line in report_lines(stdout)], ["replay.periods"])

    def test_a_plugin_named_like_an_option_follows_a_double_dash(self):
        # Every process of the run gets the name, the replays in processes of their own too.
        with tempfile.TemporaryDirectory() as folder:
            with open(MODULE, "rb") as source, open(os.path.join(folder, "-x.dll"), "wb") as copy:
                copy.write(source.read())
            code, stdout, stderr = validate("--only", r"^module\.exports$", "--only", r"^determinism\.", "--", "-x.dll",
                                            cwd=folder)
            self.assertEqual(code, 0, stdout + stderr)
            self.assertEqual([LINE.match(line).group(1) for line in report_lines(stdout)], ["PASSED", "PASSED"])

    def test_only_failed_prints_no_passed_line(self):
        code, stdout, _ = validate(MODULE, "--only-failed", *QUICK)
        self.assertEqual(code, 0)
        self.assertEqual(report_lines(stdout), [])
        self.assertRegex(stdout, r"(?m)^validate: 6 passed, 0 warnings, 0 failed, 0 skipped$")


class ExitCodes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_bad_usage_is_2(self):
        for args in [(), ("--no-such-option", MODULE), (MODULE, "--only", "nothing-matches"),
                     (MODULE, "--only", "("), (MODULE, "--timeout", "-3"), (MODULE, "--seed", "x")]:
            with self.subTest(args=args):
                code, stdout, stderr = validate(*args)
                self.assertEqual(code, 2, stdout + stderr)
                self.assertIn("validate:", stderr)

    def test_a_workers_bad_command_line_is_the_validators_fault(self):
        # Only the validator writes a worker's command line: what is wrong there is never usage.
        for args in [("--worker", "nonsense", MODULE), ("--worker", "1,2,3", "--no-such-option", MODULE),
                     ("--worker", "999996,999997,999998", MODULE)]:
            with self.subTest(args=args):
                code, stdout, stderr = validate(*args)
                self.assertEqual(code, 5, stdout + stderr)

    def test_not_a_plugin_is_3_says_why_and_writes_both_reports(self):
        text = os.path.join(self.dir.name, "notes.dll")
        with open(text, "w") as f:
            f.write("not a module\n")
        folder = os.path.join(self.dir.name, "x.dll")
        os.mkdir(folder)
        # (file, a word of the reason, the check whose finding it is, the rule it breaks)
        cases = [(os.path.join(self.dir.name, "missing.dll"), "cannot read", "module.pe_image", "module.dll"),
                 (folder, "a folder, not a module file", "module.pe_image", "module.dll"),
                 (text, "not a 32-bit Windows module", "module.pe_image", "module.dll"),
                 (VALIDATE, "not a DLL but a program", "module.pe_image", "module.dll"),
                 # A DLL of Windows' own: a module, but not of this interface.
                 (os.path.join(BUILD, "wineprefix", "drive_c", "windows", "system32", "version.dll"),
                  "no export named Init", "module.exports", "module.exports")]
        json_path = os.path.join(self.dir.name, "r.json")
        junit_path = os.path.join(self.dir.name, "r.xml")
        for path, why, check, rule in cases:
            with self.subTest(path=path):
                for report in (json_path, junit_path):
                    if os.path.exists(report):
                        os.remove(report)
                code, stdout, stderr = validate(path, "--json", json_path, "--junit", junit_path)
                self.assertEqual(code, 3, stdout + stderr)
                self.assertIn(why, stderr)
                lines = report_lines(stdout)
                self.assertEqual(len(lines), 1, stdout)
                match = LINE.match(lines[0])
                self.assertEqual((match.group(1), match.group(2), match.group(4)), ("FAILED", check, rule), lines[0])
                with open(json_path) as f:
                    results = json.load(f)["results"]
                self.assertEqual([(r["check"], r["status"], r["rules"]) for r in results], [(check, "FAILED", [rule])])
                suite = ElementTree.parse(junit_path).getroot().find("testsuite")
                self.assertEqual(suite.get("failures"), "1")

    def test_unwritable_output_is_4_before_any_check_runs(self):
        for option in ["--json", "--junit"]:
            with self.subTest(option=option):
                target = os.path.join(self.dir.name, "no-such-folder", "report")
                code, stdout, stderr = validate(MODULE, option, target, *QUICK)
                self.assertEqual(code, 4, stdout + stderr)
                self.assertEqual(report_lines(stdout), [])
                self.assertFalse(os.path.exists(os.path.dirname(target)))


    def test_a_report_never_lands_on_the_plugin_or_the_other_report(self):
        plugin = os.path.join(self.dir.name, "plugin.dll")
        with open(MODULE, "rb") as f:
            original = f.read()
        with open(plugin, "wb") as f:
            f.write(original)
        other = os.path.join(self.dir.name, "report.json")
        cases = [(("--json", plugin), "refusing to write over it"),
                 (("--junit", os.path.join(self.dir.name, "sub", "..", "plugin.dll")), "refusing to write over it"),
                 (("--json", other, "--junit", other), "give each output its own file"),
                 (("--json", "-"), "name a file")]
        os.mkdir(os.path.join(self.dir.name, "sub"))
        for args, why in cases:
            with self.subTest(args=args):
                code, stdout, stderr = validate(plugin, *args, *QUICK)
                self.assertEqual(code, 2, stdout + stderr)
                self.assertIn(why, stderr)
                self.assertEqual(report_lines(stdout), [])
                with open(plugin, "rb") as f:
                    self.assertEqual(f.read(), original)
                self.assertFalse(os.path.exists(other))


class Reports(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_with_reports(self, plugin, *args):
        json_path = os.path.join(self.dir.name, "report.json")
        junit_path = os.path.join(self.dir.name, "report.xml")
        code, stdout, stderr = validate(plugin, "--json", json_path, "--junit", junit_path, *args)
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["report.json", "report.xml"])  # no partial files
        with open(json_path) as f:
            report = json.load(f)
        return code, stdout, stderr, report, ElementTree.parse(junit_path).getroot()

    def test_json_and_junit_hold_every_result_of_the_run(self):
        code, stdout, stderr, report, junit = self.run_with_reports(MODULE, "--seed", "7", *QUICK)
        self.assertEqual(code, 0, stderr)
        self.assertIn("seed: 7", stdout.splitlines())
        with open(MODULE, "rb") as f:
            self.assertEqual(report["sha256"], hashlib.sha256(f.read()).hexdigest())
        self.assertEqual(report["seed"], 7)
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            version = re.search(r"project\(Varnostrelium VERSION ([0-9.]+)", f.read()).group(1)
        self.assertEqual(report["validator"], version)
        printed = [LINE.match(line).group(2) for line in report_lines(stdout)]
        self.assertEqual([r["check"] for r in report["results"]], printed)
        for result in report["results"]:
            self.assertEqual(set(result), {"check", "status", "reason", "rules", "proves", "entry_point", "bar",
                                           "slot", "ms"})
            self.assertEqual(result["status"], "PASSED")
            self.assertEqual(result["rules"], [])  # a pass breaks nothing
            self.assertTrue(set(result["proves"]) <= RULES and result["proves"], result)
        self.assertEqual(report["summary"]["passed"], len(printed))
        suite = junit.find("testsuite")
        self.assertEqual(int(suite.get("tests")), len(printed))
        self.assertEqual([case.get("name") for case in suite.findall("testcase")], printed)
        self.assertEqual(suite.get("failures"), "0")

    def test_a_skipped_check_is_skipped_in_both(self):
        code, stdout, stderr, report, junit = self.run_with_reports(os.path.join(BIN, "vrm_floor.dll"),
                                                                    "--only", "reset_patched")
        self.assertEqual(code, 0, stderr)
        self.assertEqual(report["results"][0]["status"], "SKIPPED")
        self.assertIsNotNone(junit.find("testsuite/testcase/skipped"))
        self.assertRegex(stdout, r"(?m)^validate: 0 passed, 0 warnings, 0 failed, 1 skipped$")

    def test_an_existing_report_is_left_whole_by_a_run_that_writes_none(self):
        json_path = os.path.join(self.dir.name, "report.json")
        with open(json_path, "w") as f:
            f.write("earlier report\n")
        code, _, _ = validate(MODULE, "--json", json_path, "--only", "nothing-matches")
        self.assertEqual(code, 2)
        with open(json_path) as f:
            self.assertEqual(f.read(), "earlier report\n")
        self.assertEqual(os.listdir(self.dir.name), ["report.json"])

    def test_paths_may_hold_any_character(self):
        folder = os.path.join(self.dir.name, "Prüfung 検証 ✓")
        os.mkdir(folder)
        plugin = os.path.join(folder, "Ünïcode plug-in.dll")
        with open(MODULE, "rb") as source, open(plugin, "wb") as copy:
            copy.write(source.read())
        report = os.path.join(folder, "report ✓.json")
        code, stdout, stderr = validate(plugin, "--json", report, "--only", r"^module\.", "--only", "^attach")
        self.assertEqual(code, 0, stdout + stderr)
        with open(report, encoding="utf-8") as f:
            results = json.load(f)
        self.assertEqual(results["plugin"], plugin)
        _, listed, _ = validate("--list")
        selected = [line.split()[0] for line in listed.splitlines()
                    if re.match(r"(module|attach)\.", line)]
        self.assertEqual([r["check"] for r in results["results"]], selected)
        self.assertEqual([r["status"] for r in results["results"]], ["PASSED"] * len(selected))

    def test_a_report_name_as_long_as_a_name_may_be(self):
        # 255 characters is the longest name a folder takes; nothing the validator makes beside
        # the report may need a longer one.
        report = os.path.join(self.dir.name, "r" * 250 + ".json")
        code, stdout, stderr = validate(MODULE, "--json", report, "--only", r"^module\.pe_image$")
        self.assertEqual(code, 0, stdout + stderr)
        with open(report, encoding="utf-8") as f:
            self.assertEqual([r["check"] for r in json.load(f)["results"]], ["module.pe_image"])
        self.assertEqual(os.listdir(self.dir.name), [os.path.basename(report)])

    def test_a_plugin_that_prints_does_not_touch_the_results(self):
        code, stdout, stderr, report, _ = self.run_with_reports(
            PRINTING, "--only", r"^attach\.reset$", "--only", r"^replay\.periods$", "--only", r"^exports\.replace_str$")
        self.assertEqual(code, 0, stdout + stderr)
        lines = [line for line in stdout.splitlines() if line]
        self.assertEqual(len(lines), 5, stdout)  # three checks, the seed, the closing line
        self.assertEqual([LINE.match(line).group(1) for line in lines[:3]], ["PASSED"] * 3)
        self.assertEqual(lines[3:], ["seed: 20261222", "validate: 3 passed, 0 warnings, 0 failed, 0 skipped"])
        self.assertNotIn("printed by the plug-in", stdout + stderr)
        self.assertEqual([r["status"] for r in report["results"]], ["PASSED"] * 3)


def faulty(name):
    return os.path.join(FAULTY, name + ".dll")


class Findings(unittest.TestCase):
    """What a finding says: the rules it breaks on its line, in JSON and in JUnit; warnings
    apart from failures, and --strict."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.json = os.path.join(self.dir.name, "r.json")
        self.junit = os.path.join(self.dir.name, "r.xml")

    def reports(self):
        with open(self.json, encoding="utf-8") as f:
            report = json.load(f)
        return report, ElementTree.parse(self.junit).getroot().find("testsuite")

    def test_a_warning_is_reported_everywhere_and_exits_0_unless_strict(self):
        code, stdout, stderr = validate(faulty("foreign_import"), "--only", r"^module\.imports$",
                                        "--json", self.json, "--junit", self.junit)
        self.assertEqual(code, 0, stdout + stderr)
        lines = report_lines(stdout)
        self.assertEqual(len(lines), 1, stdout)
        match = LINE.match(lines[0])
        self.assertEqual((match.group(1), match.group(4)), ("WARNING", "robust.imports"), lines[0])
        self.assertIn("vcruntime140.dll", lines[0])
        self.assertIn("validate: 0 passed, 1 warning, 0 failed, 0 skipped", stdout.splitlines())
        report, suite = self.reports()
        self.assertEqual(report["results"][0]["status"], "WARNING")
        self.assertEqual(report["results"][0]["rules"], ["robust.imports"])
        self.assertEqual(report["summary"]["warning"], 1)
        self.assertEqual((suite.get("failures"), suite.get("errors")), ("0", "0"))
        case = suite.find("testcase")
        self.assertIsNone(case.find("failure"))
        self.assertIn("WARNING [robust.imports]", case.find("system-out").text)
        self.assertEqual(case.find("properties/property[@name='rules']").get("value"), "robust.imports")

        code, stdout, stderr = validate(faulty("foreign_import"), "--only", r"^module\.imports$", "--strict")
        self.assertEqual(code, 1, stdout + stderr)
        self.assertEqual(LINE.match(report_lines(stdout)[0]).group(1), "WARNING")
        # --strict fails on warnings only when there are some.
        code, stdout, stderr = validate(MODULE, "--strict", *QUICK)
        self.assertEqual(code, 0, stdout + stderr)

    def test_a_failure_names_its_rule_on_its_line_in_json_and_junit(self):
        code, stdout, stderr = validate(faulty("cdecl_calculate"), "--only", r"^abi\.export_stack$",
                                        "--json", self.json, "--junit", self.junit)
        self.assertEqual(code, 1, stdout + stderr)
        match = LINE.match(report_lines(stdout)[0])
        self.assertEqual((match.group(1), match.group(4)), ("FAILED", "abi.stack_bytes"), stdout)
        report, suite = self.reports()
        self.assertEqual(report["results"][0]["rules"], ["abi.stack_bytes"])
        self.assertEqual(report["results"][0]["proves"], ["abi.stack_bytes"])
        failure = suite.find("testcase/failure")
        self.assertTrue(failure.get("message").startswith("[abi.stack_bytes] "), failure.get("message"))

    def test_junit_counts_unsupported_as_a_failure(self):
        code, stdout, stderr = validate(faulty("unknown_slot"), "--only", r"^abi\.export_stack$",
                                        "--json", self.json, "--junit", self.junit)
        self.assertEqual(code, 1, stdout + stderr)
        report, suite = self.reports()
        self.assertEqual(report["results"][0]["status"], "UNSUPPORTED")
        self.assertEqual(report["results"][0]["rules"], ["record.unknown_slots"])
        self.assertEqual((suite.get("failures"), suite.get("errors")), ("1", "0"))
        self.assertEqual(suite.find("testcase/failure").get("type"), "UNSUPPORTED")

    def test_timeout_is_kept_and_a_hang_beyond_the_contract_is_a_warning(self):
        code, stdout, stderr = validate(faulty("endless_loop_on_period_0"), "--only", r"^replay\.bad_host_values$",
                                        "--timeout", "2")
        self.assertEqual(code, 0, stdout + stderr)
        line = report_lines(stdout)[0]
        self.assertTrue(line.startswith("WARNING"), line)
        self.assertIn("[robust.host_answers] hung: no answer within 2 s", line)
        self.assertLess(int(re.search(r"(\d+) ms", line).group(1)), 10000, line)

    def test_an_eight_bit_parameter_name_gives_valid_utf8_and_xml(self):
        code, stdout, stderr = validate(faulty("eight_bit_name"), "--only", r"^init\.parameters$",
                                        "--json", self.json, "--junit", self.junit)
        self.assertEqual(code, 1, stdout + stderr)
        with open(self.json, "rb") as f:
            raw = f.read()
        raw.decode("utf-8")  # strict: raises on any byte that is no UTF-8
        report, suite = self.reports()
        reason = report["results"][0]["reason"]
        self.assertRegex(reason, r"St.rke")  # the name, its 8-bit letter read in the code page
        self.assertIn("\\x1B", reason)      # the escape character shown, not passed on
        self.assertNotIn("\x1b", stdout + reason)
        self.assertIn("rke", suite.find("testcase/failure").get("message"))


class Speed(unittest.TestCase):
    def test_a_slow_plugin_is_measured_within_the_time_never_timed_out(self):
        # The printing plug-in needs over 100 µs a bar under Wine: its chart is sized down.
        code, stdout, stderr = validate(PRINTING, "--only", r"^speed\.", "--timeout", "4")
        self.assertEqual(code, 0, stdout + stderr)
        line = report_lines(stdout)[0]
        self.assertRegex(line, r"^(PASSED|WARNING) ")
        bars = int(re.search(r"over (\d+) one-minute bars", line).group(1))
        self.assertLess(bars, 200000, line)
        self.assertLess(int(re.search(r"(\d+) ms", line).group(1)), 4000, line)

    def test_a_slow_plugin_whose_calls_keep_returning_is_not_hung(self):
        # Correct but slow (a thread started and joined in every Calculate): the check takes
        # seconds, past a --timeout of 1, and passes, since its entry points keep returning; only
        # an entry point that does not return for --timeout is a hang (the endless loop's test).
        code, stdout, stderr = validate(faulty("thread_per_calculate"), "--only", r"^replay\.has_object_truth$",
                                        "--timeout", "1")
        self.assertEqual(code, 0, stdout + stderr)
        line = report_lines(stdout)[0]
        self.assertRegex(line, r"^PASSED +replay\.has_object_truth ", line)
        self.assertGreater(int(re.search(r"(\d+) ms", line).group(1)), 1000, line)

    def test_a_check_of_warnings_out_of_time_warns_saying_how_far_it_got(self):
        # Correct but slow: a thread started and joined in every Calculate. The heap check
        # cannot finish its 60,000 calls in 3 s, nor in the eight times that a check whose entry
        # points keep returning gets; it proves only warnings, so it never fails.
        code, stdout, stderr = validate(faulty("thread_per_calculate"), "--only", r"^memory\.heap_growth$",
                                        "--timeout", "3")
        self.assertEqual(code, 0, stdout + stderr)
        line = report_lines(stdout)[0]
        self.assertRegex(line, r"^WARNING +memory\.heap_growth .*\[robust\.heap\] too slow to finish: no answer within 24 s "
                               r"\(8 times --timeout\), although its entry points kept returning (in|after) Calculate\(")
        # How far it got: the stage it was in.
        self.assertRegex(line, r"\((the history of 20000 bars|the same history again|"
                               r"ticks of the newest bar, \d+ of 20000 done)\)$")

    def test_one_slow_replay_is_no_speed_warning_until_a_second_confirms_it(self):
        # As fast as the baseline, but for its first replay of a long chart in the process, which
        # runs as if the machine were busy for that moment.
        code, stdout, stderr = validate(faulty("slow_first_long_replay"), "--only", r"^speed\.")
        self.assertEqual(code, 0, stdout + stderr)
        line = report_lines(stdout)[0]
        # The bars a replay got through before its deadline vary with the machine's load; the
        # verdict is what this test is about.
        self.assertRegex(line, r"^PASSED .* over [0-9]+ one-minute bars, best of 3$")

    def test_a_busy_machine_gives_no_speed_warning(self):
        # The printing plug-in runs about three times under the threshold; with the processors
        # kept busy meanwhile (all of a CI machine's two) its figure grows, and the floor
        # plug-in's alike.
        hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(min(os.cpu_count() or 2, 4))]
        try:
            code, stdout, stderr = validate(PRINTING, "--only", r"^speed\.")
        finally:
            for hog in hogs:
                hog.kill()
                hog.wait()
        self.assertEqual(code, 0, stdout + stderr)
        self.assertRegex(report_lines(stdout)[0], r"^PASSED ")


class Processes(unittest.TestCase):
    """The checks share a process while each leaves it as it found it; what one check's plug-in
    leaves behind never reaches another's result."""

    def processes(self, plugin, *args):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "r.json")
            code, stdout, stderr = validate(plugin, "--json", path, *args)
            with open(path) as f:
                report = json.load(f)
        return code, stdout + stderr, report

    def test_a_correct_plugin_runs_every_check_in_one_process(self):
        code, output, report = self.processes(MODULE, "--skip", r"^speed\.")
        self.assertEqual(code, 0, output)
        self.assertEqual(report["processes"], 1, output)

    def test_a_module_left_loaded_gets_a_fresh_process_for_every_next_check(self):
        # The pinned module stays mapped after each unload: were the next check run beside it, it
        # would find the record as the last one left it, and fail attach.reset.
        code, output, report = self.processes(faulty("pinned_module"), "--only", r"^(attach|loading)\.")
        self.assertEqual(code, 1, output)
        statuses = {r["check"]: r["status"] for r in report["results"]}
        self.assertEqual(statuses["loading.reload"], "FAILED", output)
        self.assertEqual(statuses["attach.reset"], "PASSED", output)
        self.assertEqual(statuses["loading.threads"], "PASSED", output)
        self.assertGreater(report["processes"], 4, output)

    def test_a_thread_left_running_gets_a_fresh_process_for_the_next_check(self):
        # Every Init starts a thread that sleeps for good, in Windows' own code.
        checks = ["--only", r"^abi\.x87$", "--only", r"^abi\.mxcsr$", "--only", r"^abi\.direction_flag$"]
        _, output, report = self.processes(faulty("thread_left_sleeping"), *checks)
        self.assertEqual(len(report["results"]), 3, output)
        # The load and unload (no Init, no thread) and the first check share one; each check
        # after it gets a fresh one.
        self.assertEqual(report["processes"], 3, output)

    def test_in_process_runs_start_none(self):
        code, output, report = self.processes(MODULE, "--in-process", *QUICK)
        self.assertEqual(code, 0, output)
        self.assertEqual(report["processes"], 0, output)


class Options(unittest.TestCase):
    """Every option's value is checked in its own units before anything runs."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def refused(self, option, value, why):
        code, stdout, stderr = validate(MODULE, option, value, *QUICK)
        self.assertEqual(code, 2, stdout + stderr)
        self.assertIn(why, stderr)
        self.assertEqual(report_lines(stdout), [])
        # The range is told in sane numbers (not 309 digits), beside the value as typed.
        said = stderr.replace(option + " " + value, "").replace("18446744073709551615", "")
        self.assertIsNone(re.search(r"\d{12}", said), stderr)
        return stderr

    def test_timeout_out_of_range_is_refused_with_its_range(self):
        for value in ["4294968", "0.001", "0", "-3", "nan", "inf", "1e309", "x", "86401"]:
            with self.subTest(value=value):
                self.refused("--timeout", value, why="seconds from 1 to 86400")

    def test_timeout_in_range_is_accepted(self):
        for value in ["1", "2.5", "86400"]:
            with self.subTest(value=value):
                code, stdout, stderr = validate(MODULE, "--timeout", value, "--only", r"^attach\.reset$")
                self.assertEqual(code, 0, stdout + stderr)

    def test_seed_is_never_wrapped(self):
        for value in ["-1", "18446744073709551616", "99999999999999999999999", "1.5", "0x10", " 7"]:
            with self.subTest(value=value):
                self.refused("--seed", value, why="a whole number from 0 to 18446744073709551615")
        code, stdout, stderr = validate(MODULE, "--seed", "18446744073709551615", "--only", r"^attach\.reset$")
        self.assertEqual(code, 0, stdout + stderr)
        self.assertIn("seed: 18446744073709551615", stdout.splitlines())

    def test_an_empty_value_is_refused(self):
        for option in ["--json", "--junit", "--only", "--skip", "--seed", "--timeout"]:
            with self.subTest(option=option):
                self.refused(option, "", why="an empty value")
        self.assertEqual(os.listdir(self.dir.name), [])

    def test_both_reports_or_neither_when_one_target_is_a_folder(self):
        report = os.path.join(self.dir.name, "r.json")
        with open(report, "w") as f:
            f.write("earlier report\n")
        folder = os.path.join(self.dir.name, "adir")
        os.mkdir(folder)
        code, stdout, stderr = validate(MODULE, "--json", report, "--junit", folder, *QUICK)
        self.assertEqual(code, 4, stdout + stderr)
        self.assertIn("folder", stderr)
        self.assertEqual(report_lines(stdout), [])
        with open(report) as f:
            self.assertEqual(f.read(), "earlier report\n")
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["adir", "r.json"])
        self.assertEqual(os.listdir(folder), [])

    def test_a_users_own_partial_file_does_not_matter(self):
        report = os.path.join(self.dir.name, "r.json")
        for name in ["r.json.partial", "r.json.tmp"]:
            with open(os.path.join(self.dir.name, name), "w") as f:
                f.write("the user's own\n")
        code, stdout, stderr = validate(MODULE, "--json", report, *QUICK)
        self.assertEqual(code, 0, stdout + stderr)
        with open(report) as f:
            json.load(f)
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["r.json", "r.json.partial", "r.json.tmp"])
        with open(os.path.join(self.dir.name, "r.json.partial")) as f:
            self.assertEqual(f.read(), "the user's own\n")


class Killed(unittest.TestCase):
    def test_a_killed_validator_leaves_no_check_running(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        # A copy under a name of its own, so that its processes are told from any other run's.
        plugin = os.path.join(folder, "killed-run-%d.dll" % os.getpid())
        with open(PRINTING, "rb") as source, open(plugin, "wb") as copy:
            copy.write(source.read())
        # The speed check on the slow printing plug-in keeps its process busy for many seconds.
        command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"), VALIDATE, plugin,
                   "--only", r"^speed\.", "--timeout", "80"]
        run = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(run.wait)
        deadline = time.time() + 60
        worker = []
        while time.time() < deadline and not worker:
            worker = [line for _, line in processes_of(plugin) if "--worker" in line]
            time.sleep(0.2)
        self.assertTrue(worker, "the checks' process never ran")
        time.sleep(1)
        parent = [pid for pid, line in processes_of(plugin) if "--worker" not in line]
        self.assertEqual(len(parent), 1, processes_of(plugin))
        os.kill(parent[0], signal.SIGKILL)
        # Within moments, not when the check would have ended by itself.
        deadline = time.time() + 5
        while time.time() < deadline and processes_of(plugin):
            time.sleep(0.2)
        self.assertEqual(processes_of(plugin), [], "a check's process outlived the validator")


def processes_of(marker):
    """(pid, command line) of every process whose command line names `marker`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(os.path.join("/proc", entry, "cmdline"), "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if marker in line and "wine-run.sh" not in line:
            found.append((int(entry), line))
    return found


if __name__ == "__main__":
    unittest.main(verbosity=2)
