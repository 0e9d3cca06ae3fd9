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
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
BIN = os.path.join(BUILD, "bin")
VALIDATE = os.path.join(BIN, "validate.exe")
MODULE = os.path.join(BIN, "Varnostrelium.dll")
PRINTING = os.path.join(BIN, "vrm_printing.dll")
LINE = re.compile(r"^(PASSED|FAILED|SKIPPED|CRASHED|TIMEOUT|UNSUPPORTED|ERROR) +([a-z_]+\.[a-z_]+) +\d+ ms(  .*)?$")
CLOSING = re.compile(r"^validate: (\d+) passed, (\d+) failed( \(.*\))?, (\d+) skipped")
QUICK = ["--only", r"^module\.", "--only", r"^attach\.reset$"]


def validate(*args):
    """Runs validate.exe under Wine; returns (exit code, stdout, stderr)."""
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"), VALIDATE, *args]
    # Wine turns the Unix command line into UTF-16 by the locale's character set.
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    done = subprocess.run(command, capture_output=True, text=True, encoding="utf-8", timeout=300, env=environment)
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
            self.assertRegex(name, r"^[a-z_]+\.[a-z_]+$")
            self.assertTrue(description.strip(), line)
        self.assertEqual(names[0], "module.pe_image")

    def test_only_and_skip_select_by_regex_in_list_order(self):
        code, stdout, stderr = validate(MODULE, "--only", r"^abi\.", "--only", r"^module\.pe", "--skip", "callee")
        self.assertEqual(code, 0, stderr)
        names = [LINE.match(line).group(2) for line in report_lines(stdout)]
        self.assertEqual(names, ["module.pe_image", "abi.export_stack", "abi.host_arguments"])

    def test_only_failed_prints_no_passed_line(self):
        code, stdout, _ = validate(MODULE, "--only-failed", *QUICK)
        self.assertEqual(code, 0)
        self.assertEqual(report_lines(stdout), [])
        self.assertRegex(stdout, r"(?m)^validate: 6 passed, 0 failed, 0 skipped$")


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

    def test_not_a_plugin_is_3_and_says_why(self):
        text = os.path.join(self.dir.name, "notes.dll")
        with open(text, "w") as f:
            f.write("not a module\n")
        cases = [(os.path.join(self.dir.name, "missing.dll"), "cannot read"),
                 (text, "not a 32-bit Windows module"),
                 (VALIDATE, "not a DLL but a program"),
                 # A DLL of Windows' own: a module, but not of this interface.
                 (os.path.join(BUILD, "wineprefix", "drive_c", "windows", "system32", "version.dll"),
                  "no export named Init")]
        for path, why in cases:
            with self.subTest(path=path):
                code, stdout, stderr = validate(path)
                self.assertEqual(code, 3, stdout + stderr)
                self.assertIn(why, stderr)
                self.assertEqual(report_lines(stdout), [])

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
        self.assertEqual(report["validator"], "1.0.0")
        printed = [LINE.match(line).group(2) for line in report_lines(stdout)]
        self.assertEqual([r["check"] for r in report["results"]], printed)
        for result in report["results"]:
            self.assertEqual(set(result), {"check", "status", "reason", "entry_point", "bar", "slot", "ms"})
            self.assertEqual(result["status"], "PASSED")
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
        self.assertRegex(stdout, r"(?m)^validate: 0 passed, 0 failed, 1 skipped$")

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
        self.assertEqual([r["status"] for r in results["results"]], ["PASSED"] * 7)

    def test_a_plugin_that_prints_does_not_touch_the_results(self):
        code, stdout, stderr, report, _ = self.run_with_reports(
            PRINTING, "--only", r"^attach\.reset$", "--only", r"^replay\.periods$", "--only", r"^exports\.replace_str$")
        self.assertEqual(code, 0, stdout + stderr)
        lines = [line for line in stdout.splitlines() if line]
        self.assertEqual(len(lines), 5, stdout)  # three checks, the seed, the closing line
        self.assertEqual([LINE.match(line).group(1) for line in lines[:3]], ["PASSED"] * 3)
        self.assertEqual(lines[3:], ["seed: 20261222", "validate: 3 passed, 0 failed, 0 skipped"])
        self.assertNotIn("printed by the plug-in", stdout + stderr)
        self.assertEqual([r["status"] for r in report["results"]], ["PASSED"] * 3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
