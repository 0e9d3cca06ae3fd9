#!/usr/bin/env python3
"""The validator on correct plug-ins of designs other than ours (bin/correct/, sources in
correct/): validate.exe --json on each under Wine must exit 0 with every check PASSED or
SKIPPED. A WARNING is allowed only where the row says why (a plug-in slower than a host would
like is correct all the same). For a row that fails, the validator's whole report is printed.
Run by ctest, which passes the build folder."""
import concurrent.futures
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
VALIDATE = os.path.join(BUILD, "bin", "validate.exe")
CORRECT = os.path.join(BUILD, "bin", "correct")
# Variants of the faulty plug-ins' source that are correct, built beside the faulty ones.
FAULTY = os.path.join(BUILD, "bin", "faulty")
BLIND1 = os.path.join(BUILD, "bin", "blind1")
BLIND2 = os.path.join(BUILD, "bin", "blind2")
REPORTS = os.path.join(BUILD, "correct-reports")
PARALLEL = int(os.environ.get("VRM_VALIDATOR_PARALLEL", "2"))


class Row:
    """One correct plug-in: `warnings` maps a check to the word of the reason that a WARNING
    there must contain, and why it is allowed."""

    def __init__(self, plugin, design, warnings=None, waiting=None, folder=CORRECT):
        self.plugin = plugin
        self.design = design
        self.folder = folder
        self.warnings = dict(warnings or {})
        # A false positive of the validator that is being mended elsewhere: the row is
        # expected to fail until then, and an unexpected pass fails the run, so the mark goes
        # when the fix lands.
        self.waiting = waiting

    def path(self):
        return os.path.join(self.folder, self.plugin + ".dll")


SLOW = "slower than a host would like, which is no fault"

ROWS = [
    Row("no_objects", "no objects at all; only Init, Calculate and IntrfProcsRec exported"),
    Row("day_openers", "the first bar of each day marked, named by its date"),
    Row("newest_bar", "one object, on the newest bar only"),
    Row("no_parameters", "no parameters"),
    Row("every_kind", "parameters of every kind: headings, bounded and unbounded integers, a choice, a colour"),
    Row("every_kind_clang", "the same, built by clang"),
    Row("heap_state", "state in one heap object made by the first Init, the variables its members"),
    Row("bar_buffer", "a buffer of one value per bar, made again when the chart changes"),
    Row("slow_trig", "thousands of sines per bar", warnings={"speed.ns_per_bar": ("", SLOW)}),
    Row("no_runtime", "no runtime and no import at all, an entry of its own"),
    Row("every_slot_tested", "both halves of every slot tested before every call"),
    Row("x87_and_sse", "x87 and SSE arithmetic mixed"),
    Row("two_letter_prefix", "objects ORstart... and ORend...: everything beginning with OR is its own"),
    Row("strdup_replace_str", "ReplaceStr through _strdup and free"),
    Row("same_headings", "two group headings with the same text"),
    # Correct variants of the faulty plug-ins' one source (faulty/faulty_plugin.c).
    Row("correct_strdup_replace_str", "the faulty plug-ins' source with ReplaceStr through _strdup",
        folder=FAULTY),
    Row("correct_heap_variables", "the same with its variables members of one heap object", folder=FAULTY),
    Row("correct_bar_buffer", "the same with a buffer of one value per bar", folder=FAULTY),
    # The first blind trial's correct plug-ins (blind1/), by an author who had not read the validator.
    Row("ok_weeks", "C with the C runtime; settings are members of one heap block kept to the unload; a per-cha", folder=BLIND1),
    Row("ok_hours", "C++; host table wrapped in a class of templates; HasObject declared as returning bool, so", folder=BLIND1),
    Row("ok_months", "no C runtime at all (-nostdlib, own stdcall entry), no parameters, x87 floor in inline ass", folder=BLIND1),
    Row("ok_stepper", "uses the project's header for the types; 16 parameters of every kind under three headings", warnings={"replay.parameter_values": ("", "beyond the contract (robust.bounds), which is no fault")}, folder=BLIND1),
    Row("ok_quarters", "Init starts a worker thread and joins it before returning (the thread calls no host routin", warnings={"replay.bad_host_values": ("", "beyond the contract (robust.host_answers), which is no fault")}, folder=BLIND1),
    Row("ok_cycle", "C++ with SSE2 arithmetic (-mfpmath=sse), variadic template host calls, std::map of made li", folder=BLIND1),
    Row("ok_years", "slow on purpose: each Calculate runs an x87 long-double series of 400 terms (Effort parame", folder=BLIND1),
    Row("ok_tiny", "minimal: uses slots 6, 7, 11 and 36 only, creates nothing; exports Init, Calculate, record", folder=BLIND1),
    Row("ok_gaps", "no C runtime (own entry, own text routines, libgcc only for 64-bit arithmetic); function-p", folder=BLIND1),
    Row("ok_mondays", "C++ with virtual dispatch; the settings are members of one heap object created by the firs", folder=BLIND1),
    # The second blind trial's correct plug-ins (blind2/).
    Row("ok_sessions", "C with the C runtime; session-start lines at Hour:Minute; six parameters under two heading", folder=BLIND2),
    Row("ok_sessions_tls", "the record is reset by a TLS callback at process attach, not by DllMain; the record's file", folder=BLIND2),
    Row("ok_sessions_x87pc", "switches the x87 control word to 24-bit precision for its day arithmetic and puts it back", folder=BLIND2),
    Row("ok_sessions_mxcsr", "SSE2 arithmetic with MXCSR flush-to-zero, denormals-are-zero and round-toward-zero set aro", folder=BLIND2),
    Row("ok_sessions_locale", "Init switches the C runtime locale to German and the current directory to C:\, formats a n", folder=BLIND2),
    Row("ok_sessions_threads", "OnParamsChange copies every listed name, starts two threads of its own that mark the names", folder=BLIND2),
    Row("ok_sessions_heapveh", "name buffer in a private heap (HeapCreate, destroyed at FreeLibrary's detach); a vectored", folder=BLIND2),
    Row("ok_bare", "C++ without any runtime (-nostdlib, own entry, no exceptions/RTTI), templates per slot, no", warnings={"replay.bad_host_values": ("", "beyond the contract (robust.host_answers), which is no fault")}, folder=BLIND2),
    Row("ok_round_hours", "11 declarations: two headings with the empty text '' and one '=== Colours ===', an unbound", folder=BLIND2),
    Row("ok_round_hours_dashes", "as ok_round_hours, but the two unnamed headings are '--------' instead of the empty text", folder=BLIND2),
    Row("ok_months_own_names", "as ok_months_cxx, but OnParamsChange deletes only names this module created (a std::set<st", folder=BLIND2),
]

# VRM_SHARD=K/N runs every N-th row from the K-th, so that ctest spreads the rows over the
# processors as N tests.
SHARD = os.environ.get("VRM_SHARD", "")
if SHARD:
    shard, shards = (int(part) for part in SHARD.split("/"))
    assert 1 <= shard <= shards, f"VRM_SHARD={SHARD}: expected K/N with 1 <= K <= N"
    ROWS = ROWS[shard - 1::shards]


def validate(row):
    """validate.exe --json on the plug-in: (exit code, results or None, output)."""
    report = os.path.join(REPORTS, row.plugin + ".json")
    if os.path.exists(report):
        os.remove(report)
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"),
               VALIDATE, row.path(), "--json", report]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=900)
    except subprocess.TimeoutExpired:
        return None, None, "validate.exe did not finish within 900 s"
    results = None
    if os.path.exists(report):
        with open(report) as f:
            results = json.load(f)["results"]
    return done.returncode, results, done.stdout + done.stderr


class CorrectPlugins(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(REPORTS, exist_ok=True)
        with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
            runs = {row.plugin: pool.submit(validate, row) for row in ROWS}
            cls.runs = {plugin: run.result() for plugin, run in runs.items()}

    def judge(self, row):
        self.assertTrue(os.path.exists(row.path()), f"{row.path()} is missing: build the tests")
        code, results, output = self.runs[row.plugin]
        where = f"{row.plugin} ({row.design}), validate said:\n{output}"
        self.assertIsNotNone(results, "no JSON report. " + where)
        wrong = []
        for result in results:
            check, status, reason = result["check"], result["status"], result.get("reason") or ""
            if status in ("PASSED", "SKIPPED"):
                continue
            if status == "WARNING" and check in row.warnings and row.warnings[check][0] in reason:
                continue
            wrong.append(f"{check}: {status} {reason}")
        if row.waiting and wrong:
            print(f"{row.plugin}: waiting for the fix: {row.waiting}: " + "; ".join(wrong), file=sys.stderr)
        self.assertEqual(wrong, [], where)
        self.assertEqual(code, 0, where)


def add_row(row):
    test = lambda self: self.judge(row)
    if row.waiting:
        test = unittest.expectedFailure(test)
    setattr(CorrectPlugins, "test_" + row.plugin, test)


# VRM_CORRECT_ROWS=name,name runs those rows alone (when trying a fault planted in the validator).
if os.environ.get("VRM_CORRECT_ROWS"):
    chosen = set(os.environ["VRM_CORRECT_ROWS"].split(","))
    ROWS = [row for row in ROWS if row.plugin in chosen]

for each in ROWS:
    add_row(each)


if __name__ == "__main__":
    unittest.main(verbosity=2)
