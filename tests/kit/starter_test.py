#!/usr/bin/env python3
"""The starter plug-in, examples/starter/, as an author meets it: built from its own CMake project
by mingw-w64 GCC and by clang (the build folder's starter-gcc/ and starter-clang/), each build

- validated with --strict: exit 0 and no line but PASSED and SKIPPED, so no warning and no
  failure;
- replayed over the sample chart, its picture and object list equal to the references: the
  picture of docs/authors-guide.md (docs/authors-guide/starter-sample.svg) and
  tests/kit/golden/starter-sample.objects.csv;

then the guide's example of a real mistake (the starter asking for the bar before the oldest
one) built from a copy of the starter, whose validator report must be the one the guide quotes;
and scripts/validate-plugin.sh, the command of an author's CI, on the starter and on a faulty
plug-in: the validator's exit code and its JUnit report passed through.

    python3 tests/kit/starter_test.py BUILD [--update]

--update writes the references and the guide's report anew. Run by ctest."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
args = [a for a in sys.argv[1:] if a != "--update"]
UPDATE = "--update" in sys.argv[1:]
sys.argv[1:] = []
BUILD = os.path.abspath(args[0] if args else os.path.join(SOURCE, "build"))
WINE_RUN = os.path.join(SOURCE, "cmake", "wine-run.sh")
PREFIX = os.path.join(BUILD, "wineprefix")
VALIDATE = os.path.join(BUILD, "bin", "validate.exe")
REPLAY = os.path.join(BUILD, "bin", "replay.exe")
STARTERS = {compiler: os.path.join(BUILD, f"starter-{compiler}", "starter.dll")
            for compiler in ("gcc", "clang")}
GUIDE = os.path.join(SOURCE, "docs", "authors-guide.md")
PICTURE = os.path.join(SOURCE, "docs", "authors-guide", "starter-sample.svg")
OBJECTS = os.path.join(HERE, "golden", "starter-sample.objects.csv")
# The replay of the guide, run from data/ so that the picture's title names the chart alone.
REPLAY_ARGUMENTS = ["--bars", "sample-15m.csv", "--stream", "96"]

# The mistake of the guide: the bar before the oldest is asked for, since the test that keeps
# index + 1 within the chart was left out.
MISTAKE_FROM = "if (index < 0 || bars <= 1 || index > bars - 2) return;"
MISTAKE_TO = "if (index < 0 || index >= bars) return;"
REPORT_BEGIN, REPORT_END = "<!-- mistake-report: begin -->", "<!-- mistake-report: end -->"


def wine(*command, cwd=SOURCE, timeout=600):
    return subprocess.run([WINE_RUN, PREFIX, *command], cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)


def first_difference(expected, actual):
    a, b = expected.splitlines(), actual.splitlines()
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "<end of file>"
        y = b[i] if i < len(b) else "<end of file>"
        if x != y:
            return f"line {i + 1}:\n  expected: {x[:200]}\n  actual:   {y[:200]}"
    return None


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


def comparable(report):
    """A validator report without what changes from run to run: the times of the checks, the
    figures of the speed check and the address of the relocated load."""
    lines = []
    for line in report.splitlines():
        line = re.sub(r"^(\S+\s+\S+)\s+\d+ ms", r"\1 N ms", line)
        line = re.sub(r"^(PASSED\s+speed\.\S+ N ms).*", r"\1 ...", line)
        # Where Windows put the module away from its preferred base depends on the validator's
        # own memory.
        line = re.sub(r"loaded at 0x[0-9A-Fa-f]+", "loaded at 0x...", line)
        lines.append(line.rstrip())
    return "\n".join(lines)


def build_mistake(scratch):
    """The starter copied as the guide says, with the mistake put in; returns its DLL."""
    folder = os.path.join(scratch, "mistake")
    shutil.copytree(os.path.join(SOURCE, "examples", "starter"), folder)
    shutil.copy(os.path.join(SOURCE, "sdk", "chart_plugin.h"), folder)
    path = os.path.join(folder, "starter.c")
    text = read(path)
    if text.count(MISTAKE_FROM) != 1:
        raise AssertionError(f"starter.c no longer holds the line the mistake replaces: {MISTAKE_FROM}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(MISTAKE_FROM, MISTAKE_TO))
    for step in (["cmake", "-S", folder, "-B", os.path.join(folder, "build"), "-G", "Ninja",
                  "--toolchain", os.path.join(folder, "cmake", "mingw-w64-gcc.cmake")],
                 ["cmake", "--build", os.path.join(folder, "build")]):
        done = subprocess.run(step, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"{' '.join(step)} failed:\n{done.stdout}{done.stderr}")
    return os.path.join(folder, "build", "starter.dll")


class Starter(unittest.TestCase):
    def test_validates_without_a_warning(self):
        for compiler, plugin in STARTERS.items():
            with self.subTest(compiler=compiler):
                # --strict: a warning fails the run too.
                done = wine(VALIDATE, "--strict", plugin)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                statuses = [line.split()[0] for line in done.stdout.splitlines()
                            if re.match(r"^[A-Z]+ +[a-z_]+\.", line)]
                self.assertGreater(len(statuses), 0, done.stdout)
                others = sorted(set(statuses) - {"PASSED", "SKIPPED"})
                self.assertEqual(others, [], done.stdout)
                self.assertNotIn("WARNING", done.stdout + done.stderr)

    def test_replays_the_sample_chart_as_the_guide_shows(self):
        with tempfile.TemporaryDirectory() as out:
            for compiler, plugin in STARTERS.items():
                with self.subTest(compiler=compiler):
                    svg = os.path.join(out, f"{compiler}.svg")
                    objects = os.path.join(out, f"{compiler}.objects.csv")
                    done = wine(REPLAY, "--quiet", "--plugin", plugin, *REPLAY_ARGUMENTS,
                                "--svg", svg, "--objects", objects,
                                cwd=os.path.join(SOURCE, "data"))
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    for produced, reference in ((svg, PICTURE), (objects, OBJECTS)):
                        if UPDATE and compiler == "gcc":
                            os.makedirs(os.path.dirname(reference), exist_ok=True)
                            shutil.copy(produced, reference)
                            print("starter: wrote", os.path.relpath(reference, SOURCE))
                            continue
                        difference = first_difference(read(reference), read(produced))
                        if difference:
                            kept = os.path.join(BUILD, "starter-actual")
                            os.makedirs(kept, exist_ok=True)
                            shutil.copy(produced, kept)
                            self.fail(f"{compiler}: {os.path.relpath(reference, SOURCE)} differs at "
                                      f"{difference}\n(what came out is in {kept}; if the change is "
                                      f"meant: python3 tests/kit/starter_test.py {BUILD} --update)")

    def test_the_guide_quotes_the_mistake_as_the_validator_reports_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            done = wine(VALIDATE, build_mistake(scratch), cwd=scratch)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"(?m)^FAILED .*BarTime\(\d+\) outside 0\.\.\d+")
        guide = read(GUIDE)
        begin, end = guide.find(REPORT_BEGIN), guide.find(REPORT_END)
        self.assertTrue(0 <= begin < end, f"{GUIDE} has no {REPORT_BEGIN} ... {REPORT_END}")
        printed = done.stdout.replace("\r\n", "\n").rstrip("\n")
        if UPDATE:
            block = f"{REPORT_BEGIN}\n```\n{printed}\n```\n"
            with open(GUIDE, "w", encoding="utf-8") as f:
                f.write(guide[:begin] + block + guide[end:])
            print("starter: wrote the report into", os.path.relpath(GUIDE, SOURCE))
            return
        quoted = guide[begin + len(REPORT_BEGIN):end].strip().strip("`").strip("\n")
        self.assertEqual(comparable(quoted), comparable(printed),
                         "the guide's report is not what the validator prints now; if that is "
                         f"meant: python3 tests/kit/starter_test.py {BUILD} --update")


class ValidatePluginScript(unittest.TestCase):
    """scripts/validate-plugin.sh with a Wine prefix of its own, in the build folder."""

    def run_script(self, plugin, *options, cwd):
        environment = dict(os.environ, VALIDATE_WINEPREFIX=os.path.join(BUILD, "validate-plugin-prefix"),
                           VALIDATE_EXE=VALIDATE)
        return subprocess.run([os.path.join(SOURCE, "scripts", "validate-plugin.sh"), plugin, *options],
                              cwd=cwd, env=environment, capture_output=True, text=True, timeout=900)

    def junit(self, path):
        suite = ElementTree.parse(path).getroot().find("testsuite")
        return suite, {case.get("name"): case for case in suite.iter("testcase")}

    def test_the_starter_passes_and_its_report_lands_in_the_current_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            done = self.run_script(STARTERS["gcc"], cwd=folder)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            report = os.path.join(folder, "starter-validate.xml")
            self.assertTrue(os.path.exists(report), done.stdout + done.stderr)
            suite, cases = self.junit(report)
            self.assertEqual((suite.get("failures"), suite.get("errors")), ("0", "0"))
            self.assertIn("module.exports", cases)

    def test_a_faulty_plugin_fails_with_the_validators_exit_code_and_report(self):
        plugin = os.path.join(BUILD, "bin", "faulty", "wrong_context.dll")
        with tempfile.TemporaryDirectory() as folder:
            # A report path with a space, given as a Linux path relative to the current folder.
            os.mkdir(os.path.join(folder, "ci reports"))
            done = self.run_script(plugin, "--junit", "ci reports/validate.xml", "--only", "record",
                                   cwd=folder)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertRegex(done.stdout, r"(?m)^FAILED +record\.contexts")
            suite, cases = self.junit(os.path.join(folder, "ci reports", "validate.xml"))
            self.assertIsNotNone(cases["record.contexts"].find("failure"))

    def test_a_missing_plugin_or_a_folder_gets_the_validators_own_exit_code(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "x.dll"))
            for name, why in [("none.dll", "cannot read the file"), ("x.dll", "a folder, not a module file")]:
                with self.subTest(name=name):
                    done = self.run_script(os.path.join(folder, name), cwd=folder)
                    self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
                    self.assertIn(why, done.stderr)

    def test_a_plugin_named_like_an_option_is_the_plugin(self):
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(STARTERS["gcc"], os.path.join(folder, "-x.dll"))
            for arguments in [["-x.dll"], ["--", "-x.dll"]]:
                with self.subTest(arguments=arguments):
                    report = os.path.join(folder, "-x-validate.xml")
                    if os.path.exists(report):
                        os.remove(report)
                    done = self.run_script(*arguments, "--only", r"^module\.", cwd=folder)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertRegex(done.stdout, r"(?m)^PASSED +module\.exports")
                    suite, _ = self.junit(report)
                    self.assertEqual(suite.get("failures"), "0")


if __name__ == "__main__":
    unittest.main(verbosity=2)
