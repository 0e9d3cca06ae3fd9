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

    python3 tests/kit/starter_test.py BUILD [--update] [CLASS...]

--update writes the references and the guide's report anew. Run by ctest."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
args = [a for a in sys.argv[1:] if a != "--update"]
UPDATE = "--update" in sys.argv[1:]
# After the build folder, the names of the test classes to run (default: all of them).
sys.argv[1:] = args[1:]
BUILD = os.path.abspath(args[0] if args else os.path.join(SOURCE, "build"))
WINE_RUN = os.path.join(SOURCE, "cmake", "wine-run.sh")
PREFIX = os.path.join(BUILD, "wineprefix")
VALIDATE = os.path.join(BUILD, "bin", "validate.exe")
REPLAY = os.path.join(BUILD, "bin", "replay.exe")
STARTERS = {compiler: os.path.join(BUILD, f"starter-{compiler}", "starter.dll")
            for compiler in ("gcc", "clang")}
GUIDE = os.path.join(SOURCE, "docs", "authors-guide.md")
# The replays of the guide, run from data/ so that the picture's title names the chart alone:
# (arguments, the guide's picture, the reference object list).
REPLAYS = {
    "sample": (["--bars", "sample-15m.csv", "--stream", "96"],
               os.path.join(SOURCE, "docs", "authors-guide", "starter-sample.svg"),
               os.path.join(HERE, "golden", "starter-sample.objects.csv")),
    "sessions": (["--bars", "sample-sessions-5m.csv"],
                 os.path.join(SOURCE, "docs", "authors-guide", "starter-sessions.svg"),
                 os.path.join(HERE, "golden", "starter-sessions.objects.csv")),
}
# Wine's own diagnostics, which the wrappers keep from the author's screen.
WINE_NOISE = re.compile(r"^([0-9a-f]{4}:)?(err|fixme|warn):|^wine: ", re.M)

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

    def test_replays_the_sample_charts_as_the_guide_shows(self):
        with tempfile.TemporaryDirectory() as out:
            for (compiler, plugin), (chart, (arguments, picture, reference_objects)) in (
                    (c, r) for c in STARTERS.items() for r in REPLAYS.items()):
                with self.subTest(compiler=compiler, chart=chart):
                    svg = os.path.join(out, f"{compiler}-{chart}.svg")
                    objects = os.path.join(out, f"{compiler}-{chart}.objects.csv")
                    done = wine(REPLAY, "--quiet", "--plugin", plugin, *arguments,
                                "--svg", svg, "--objects", objects,
                                cwd=os.path.join(SOURCE, "data"))
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    for produced, reference in ((svg, picture), (objects, reference_objects)):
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
            block = f"{REPORT_BEGIN}\n```text\n{printed}\n```\n"
            with open(GUIDE, "w", encoding="utf-8") as f:
                f.write(guide[:begin] + block + guide[end:])
            print("starter: wrote the report into", os.path.relpath(GUIDE, SOURCE))
            return
        quoted = re.sub(r"^```[a-z]*\n|\n```$", "", guide[begin + len(REPORT_BEGIN):end].strip())
        self.assertEqual(comparable(quoted), comparable(printed),
                         "the guide's report is not what the validator prints now; if that is "
                         f"meant: python3 tests/kit/starter_test.py {BUILD} --update")


class ValidatePluginScript(unittest.TestCase):
    """scripts/validate-plugin.sh with a Wine prefix of its own, in the build folder."""

    def run_script(self, plugin, *options, cwd):
        environment = dict(os.environ, TOOLS_WINEPREFIX=os.path.join(BUILD, "validate-plugin-prefix"),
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


class Wrappers(unittest.TestCase):
    """replay.sh and validate.sh, the tools' Linux wrappers: the program's exit code passed
    through, one prefix shared (the older VALIDATE_WINEPREFIX read where TOOLS_WINEPREFIX is not
    set), and none of Wine's own diagnostics, even while the prefix is made."""

    def wrapper(self, name, *arguments, environment, cwd):
        base = {k: v for k, v in os.environ.items()
                if k not in ("WINEDEBUG", "WINEPREFIX", "TOOLS_WINEPREFIX", "VALIDATE_WINEPREFIX")}
        # The wrapper quiets Wine and chooses the prefix itself.
        environment = dict(base, REPLAY_EXE=REPLAY, VALIDATE_EXE=VALIDATE, **environment)
        process = subprocess.Popen([os.path.join(SOURCE, "scripts", name), *arguments], cwd=cwd, env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The output must end with the wrapper: Wine's services, started by the first program of
        # a new server, must not hold it open (a pipe's reader would wait as long as the server
        # stays up).
        output = {}
        readers = [threading.Thread(target=lambda s=stream, k=key: output.__setitem__(k, s.read()))
                   for key, stream in (("stdout", process.stdout), ("stderr", process.stderr))]
        for reader in readers:
            reader.start()
        code = process.wait(timeout=900)
        for reader in readers:
            reader.join(timeout=10)
        self.assertFalse(any(r.is_alive() for r in readers),
                         f"{name} ended, but its output stays open: Wine's services hold it")
        return subprocess.CompletedProcess(process.args, code, output["stdout"], output["stderr"])

    def test_exit_codes_pass_through_and_wine_stays_quiet_from_a_new_prefix_on(self):
        with tempfile.TemporaryDirectory() as folder:
            # A new prefix, made by the first run; then the same by its older name, already made.
            prefix = os.path.join(folder, "new prefix")
            prefixes = [{"TOOLS_WINEPREFIX": prefix}, {"VALIDATE_WINEPREFIX": prefix}]
            for environment in prefixes:
                runs = [("replay.sh", ("--quiet", "--plugin", STARTERS["gcc"], "--bars",
                                       os.path.join(SOURCE, "data", "sample-sessions-5m.csv")), 0, "Replayed"),
                        ("replay.sh", ("--plugin", STARTERS["gcc"], "--bars", "none.csv"), 1,
                         "none.csv: cannot open the chart file"),
                        ("replay.sh", ("--no-such-option",), 2, "--no-such-option"),
                        ("validate.sh", ("--only", r"^module\.", STARTERS["gcc"]), 0, "0 warnings, 0 failed"),
                        ("validate.sh", (os.path.join(folder, "none.dll"),), 3, "none.dll")]
                for name, arguments, code, text in runs:
                    with self.subTest(environment=environment, wrapper=name, arguments=arguments):
                        done = self.wrapper(name, *arguments, environment={**environment, "HOME": folder},
                                            cwd=folder)
                        self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                        self.assertIn(text, done.stdout + done.stderr)
                        self.assertIsNone(WINE_NOISE.search(done.stdout + done.stderr), done.stderr)
                        if "VALIDATE_WINEPREFIX" in environment:
                            self.assertNotIn("creating the Wine prefix", done.stderr, "the older name names another prefix")
            try:
                self.assertTrue(os.path.exists(os.path.join(prefix, "system.reg")))
                self.assertFalse(os.path.exists(os.path.join(folder, ".cache")), "a prefix of its own was made")
            finally:
                # The prefix's server, which would go on writing into it for a while: ended, so
                # that the folder can go.
                subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), capture_output=True)
                subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix), capture_output=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
