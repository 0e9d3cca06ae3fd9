#!/usr/bin/env python3
"""Golden tests of the replay host's pictures and object lists: each case is replayed through
the built Varnostrelium.dll and its SVG and object list compared with the references in
tests/replay/golden/. A mismatch prints where the files differ, keeps what came out in
BUILD/golden-actual/, and names the command that writes new references:

    python3 tests/replay/golden.py --update [BUILD]

which also writes the README's picture, docs/sample-chart.svg, from the sample case."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
GOLDEN = os.path.join(HERE, "golden")
README_PICTURE = os.path.join(SOURCE, "docs", "sample-chart.svg")

# name: replay arguments, paths relative to the source folder (the picture's title shows them).
CASES = {
    "sample": ["--bars", "data/sample-15m.csv", "--stream", "96"],
    "four_hours": ["--bars", "tests/replay/fixtures/four_hours.csv", "--svg-days", "3"],
    "change_and_switch": ["--bars", "data/sample-15m.csv", "--set", "Line style=Dot", "--change", "Hour=14",
                          "--switch-period", "60", "--stream", "8", "--svg-days", "3"],
}


def run_case(build, name, out):
    svg, objects = os.path.join(out, name + ".svg"), os.path.join(out, name + ".objects.csv")
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(build, "wineprefix"),
               os.path.join(build, "bin", "replay.exe"), "--quiet", *CASES[name], "--svg", svg, "--objects", objects]
    done = subprocess.run(command, cwd=SOURCE, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise SystemExit("golden: %s: replay failed (exit %d):\n%s" % (name, done.returncode, done.stderr))
    return [svg, objects]


def first_difference(expected, actual):
    a, b = expected.splitlines(), actual.splitlines()
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "<end of file>"
        y = b[i] if i < len(b) else "<end of file>"
        if x != y:
            return i + 1, x, y
    return None


def main():
    args = sys.argv[1:]
    update = "--update" in args
    args = [a for a in args if a != "--update"]
    build = os.path.abspath(args[0] if args else os.path.join(SOURCE, "build"))
    failures = 0
    with tempfile.TemporaryDirectory() as out:
        for name in CASES:
            for produced in run_case(build, name, out):
                reference = os.path.join(GOLDEN, os.path.basename(produced))
                if update:
                    os.makedirs(GOLDEN, exist_ok=True)
                    shutil.copy(produced, reference)
                    print("golden: wrote", os.path.relpath(reference, SOURCE))
                    continue
                with open(produced, encoding="utf-8") as f:
                    actual = f.read()
                if not os.path.exists(reference):
                    expected = ""
                else:
                    with open(reference, encoding="utf-8") as f:
                        expected = f.read()
                difference = first_difference(expected, actual)
                if difference is None:
                    print("golden: %-34s matches" % os.path.basename(produced))
                    continue
                failures += 1
                kept = os.path.join(build, "golden-actual")
                os.makedirs(kept, exist_ok=True)
                shutil.copy(produced, kept)
                line, x, y = difference
                print("golden: %s differs from %s at line %d:\n  expected: %s\n  actual:   %s\n  (what came out: %s)"
                      % (os.path.basename(produced), os.path.relpath(reference, SOURCE), line, x[:200], y[:200],
                         os.path.join(kept, os.path.basename(produced))))
        if update:
            shutil.copy(os.path.join(GOLDEN, "sample.svg"), README_PICTURE)
            print("golden: wrote", os.path.relpath(README_PICTURE, SOURCE))
    if failures:
        print("golden: %d file(s) differ; if the change is meant, write new references with:\n"
              "  python3 tests/replay/golden.py --update %s" % (failures, build))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
