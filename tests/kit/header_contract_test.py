#!/usr/bin/env python3
"""The interface's header against the contract it cites, docs/interface.md: from the contract's
tables this writes a C file and a C++ file that the compilers judge, so that the header cannot
drift from the contract unseen.

- the fifteen slots: each Slot... number, the offsets of its Routine and Context in the record,
  the bytes its ...Routine type removes (the compiler's own stdcall decoration, _name@bytes,
  context included), its result (none, double, integer or address) and the half the header's
  comment says is tested;
- the exports: the bytes each prototype removes;
- the value codes: parameter kinds, the object kind, property indices and style codes;
- every rule id the header cites in brackets is a rule of the contract.

Run by ctest."""
import os
import re
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CONTRACT = os.path.join(SOURCE, "docs", "interface.md")
HEADER = os.path.join(SOURCE, "sdk", "chart_plugin.h")
STYLE_NAMES = {"solid": "StyleSolid", "dash": "StyleDash", "dot": "StyleDot",
               "dash dot": "StyleDashDot", "dash dot dot": "StyleDashDotDot"}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def table(text, first_heading):
    """The rows of the Markdown table whose heading row begins with first_heading, as dicts."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("| " + first_heading + " |"):
            names = [cell.strip() for cell in line.strip("|").split("|")]
            rows = []
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                rows.append(dict(zip(names, (cell.strip() for cell in row.strip("|").split("|")))))
            return rows
    raise AssertionError(f"docs/interface.md has no table beginning with '{first_heading}'")


def result_kind(text):
    text = text.lower()
    if text.startswith("none"):
        return "void"
    if "double" in text:
        return "double"
    if "address" in text:
        return "pointer"
    if "integer" in text or "truth" in text:
        return "integer"
    raise AssertionError(f"no result kind in '{text}'")


class HeaderKeepsTheContract(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.contract = read(CONTRACT)
        cls.header = read(HEADER)
        cls.scratch = tempfile.TemporaryDirectory(prefix="chart-plugin-contract.")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def compile(self, name, text, compiler, language):
        path = os.path.join(self.scratch.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        out = path + ".o"
        done = subprocess.run([compiler, "-x", language, "-std=" + ("c99" if language == "c" else "c++17"),
                               "-Wall", "-Wextra", "-Werror", "-I", SOURCE, "-c", path, "-o", out],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, f"{name}:\n{text}\n{done.stderr}")
        return subprocess.run(["i686-w64-mingw32-nm", out], capture_output=True, text=True, check=True).stdout

    def slots(self):
        rows = table(self.contract, "Slot")
        self.assertEqual(len(rows), 15, "the contract describes fifteen slots")
        slots = []
        for row in rows:
            routine = row["Routine"].strip("`")
            routine_offset, context_offset = (int(x) for x in row["Offsets"].split("/"))
            slots.append((int(row["Slot"]), routine, routine_offset, context_offset,
                          int(row["Bytes"]), result_kind(row["Result"]), row["Test"].strip("`")))
        return slots

    def test_the_fifteen_slots(self):
        slots = self.slots()
        checks = ['#include "sdk/chart_plugin.h"']
        uses = []
        for number, routine, routine_offset, context_offset, _, _, _ in slots:
            checks.append(f"CHART_PLUGIN_CHECK(slot_{number}, Slot{routine} == {number});")
            checks.append(f"CHART_PLUGIN_CHECK(routine_{number}, offsetof(IntrfProcsRecLayout, "
                          f"Slots[Slot{routine}].Routine) == {routine_offset});")
            checks.append(f"CHART_PLUGIN_CHECK(context_{number}, offsetof(IntrfProcsRecLayout, "
                          f"Slots[Slot{routine}].Context) == {context_offset});")
            # A function of the routine type: its decorated name carries the bytes it removes.
            checks.append(f"extern __typeof__(*({routine}Routine)0) Slot{number}Bytes;")
            uses.append(f"(void*)&Slot{number}Bytes")
        checks.append("void* const Use[] = {" + ", ".join(uses) + "};")
        symbols = self.compile("slots.c", "\n".join(checks) + "\n", "i686-w64-mingw32-gcc-posix", "c")
        for number, routine, _, _, size, _, _ in slots:
            with self.subTest(slot=number, routine=routine):
                self.assertIn(f"_Slot{number}Bytes@{size}", symbols,
                              f"{routine}Routine does not remove {size} bytes")

        # Results: what comes back, and where (a double in ST(0), the rest in EAX).
        kinds = {"void": "std::is_void", "double": "std::is_same<double, ", "pointer": "std::is_pointer",
                 "integer": "std::is_integral"}
        lines = ['#include "sdk/chart_plugin.h"', "#include <type_traits>",
                 "template <class F> struct Result;",
                 "template <class R, class... A> struct Result<R(CHART_PLUGIN_STDCALL*)(A...)> "
                 "{ typedef R type; };"]
        for number, routine, _, _, _, kind, _ in slots:
            trait = kinds[kind]
            test = (f"{trait}Result<{routine}Routine>::type>::value" if kind == "double"
                    else f"{trait}<Result<{routine}Routine>::type>::value")
            lines.append(f'static_assert({test}, "slot {number} {routine}: the result is {kind}");')
        self.compile("results.cpp", "\n".join(lines) + "\n", "i686-w64-mingw32-g++-posix", "c++")

        # The half tested before each call, as the header's comment beside the number says.
        for number, routine, _, _, _, _, test in slots:
            with self.subTest(slot=number, routine=routine):
                match = re.search(rf"Slot{routine} = {number},?\s*/\*([^*]*)", self.header)
                self.assertIsNotNone(match, f"Slot{routine} = {number} is not in the header")
                comment = match.group(1)
                expected = "no test" if test == "none" else f"tested on {test}"
                self.assertIn(expected, comment, f"the contract's test is '{test}'")

    def test_the_exports(self):
        rows = table(self.contract, "Routine")
        names = [row["Routine"].strip("`") for row in rows]
        self.assertEqual(sorted(names), ["Calculate", "Init", "OnParamsChange", "ReplaceStr"])
        text = '#include "sdk/chart_plugin.h"\nvoid* const Use[] = {' + ", ".join(
            f"(void*)&{name}" for name in names) + ", (void*)&IntrfProcsRec};\n"
        symbols = self.compile("exports.c", text, "i686-w64-mingw32-gcc-posix", "c")
        for row in rows:
            name, size = row["Routine"].strip("`"), int(row["Bytes removed"])
            with self.subTest(export=name):
                self.assertIn(f"_{name}@{size}", symbols)
        self.assertIn("_IntrfProcsRec", symbols)

    def test_every_cited_rule_is_one_of_the_contract(self):
        rules = set(re.findall(r"\*\*([a-z]+\.[a-z_]+)\*\*", self.contract))
        cited = set()
        for group in re.findall(r"\[([a-z_., ]+)\]", self.header):
            cited.update(rule.strip() for rule in group.split(","))
        self.assertGreater(len(cited), 20, "the header cites its rules in brackets")
        self.assertEqual(sorted(cited - rules), [], "cited in the header but not rules of the contract")

    def test_the_value_codes(self):
        codes = {row["Name"].strip("`"): int(row["Code"]) for row in table(self.contract, "Code")}
        for value, name in re.findall(r"(\d+),?\s+`((?:Prop|ObjectKind)\w+)`", self.contract):
            codes[name] = int(value)
        styles = re.search(r"Style codes: ([^(]*)\(", self.contract)
        self.assertIsNotNone(styles, "the contract lists the style codes")
        for value, name in re.findall(r"(\d+) ([a-z ]+?)(?:,|\s*$)", styles.group(1).strip()):
            codes[STYLE_NAMES[name.strip()]] = int(value)
        self.assertEqual(len([n for n in codes if n.startswith("ParamKind")]), 4)
        self.assertEqual(len([n for n in codes if n.startswith("Prop")]), 3)
        self.assertIn("ObjectKindVerticalLine", codes)
        self.assertEqual(len([n for n in codes if n.startswith("Style")]), 5)
        text = '#include "sdk/chart_plugin.h"\n' + "".join(
            f"CHART_PLUGIN_CHECK({name}, {name} == {value});\n" for name, value in codes.items())
        self.compile("codes.c", text, "i686-w64-mingw32-gcc-posix", "c")


if __name__ == "__main__":
    unittest.main(verbosity=2)
