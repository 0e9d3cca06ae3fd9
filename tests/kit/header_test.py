#!/usr/bin/env python3
"""The interface's header, sdk/chart_plugin.h, compiled as a plug-in author's compiler would:
header_use.c (the five exports defined against the header's prototypes, every routine type
called once) as C89, C99 and C11 and as C++98, C++11 and C++17, by mingw-w64 GCC and by clang
for i686-w64-mingw32, and by clang in Microsoft's mode (_MSC_VER, new and before Visual Studio
2010), with -Wall -Wextra -pedantic -Werror. Each object must carry the exports under the names
stdcall and C linkage give them, so that a .def file finds them; a 64-bit build must stop at the
header's own message. Run by ctest."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
USE = os.path.join(HERE, "header_use.c")
WARNINGS = ["-Wall", "-Wextra", "-pedantic", "-Werror"]
MINGW = ["--target=i686-w64-mingw32", "--sysroot=/usr/i686-w64-mingw32"]
# Microsoft's mode brings no headers of its own here: clang's <stddef.h> and <stdint.h> serve.
MSVC = ["--target=i686-pc-windows-msvc", "-ffreestanding"]
OLD_MSVC = MSVC + ["-fms-compatibility-version=15.0"]  # _MSC_VER 1500: no <stdint.h>

# (row name, compiler and its target options, language options)
COMPILERS = [
    ("gcc", ["i686-w64-mingw32-gcc-posix"], "c"),
    ("g++", ["i686-w64-mingw32-g++-posix"], "c++"),
    ("clang", ["clang"] + MINGW, "c"),
    ("clang++", ["clang++"] + MINGW, "c++"),
    ("clang-msvc", ["clang"] + MSVC, "c"),
    ("clang++-msvc", ["clang++"] + MSVC, "c++"),
]
STANDARDS = {"c": ["c89", "c99", "c11"], "c++": ["c++98", "c++11", "c++17"]}

# What stdcall and C linkage make of the exports' names in a 32-bit object; a C++ name mangled
# or a cdecl routine (no @n) would not be found by the .def file.
EXPORT_SYMBOLS = ["_Calculate@4", "_Init@0", "_IntrfProcsRec", "_OnParamsChange@0",
                  "_ReplaceStr@8"]


def compile_use(compiler, language, standard, out):
    command = compiler + ["-x", language, f"-std={standard}"] + WARNINGS + [
        "-I", SOURCE, "-c", USE, "-o", out]
    return subprocess.run(command, capture_output=True, text=True), command


class HeaderCompiles(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="chart-plugin-header.")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_every_compiler_and_standard(self):
        rows = [(name, compiler, language, standard)
                for name, compiler, language in COMPILERS for standard in STANDARDS[language]]
        rows.append(("clang-msvc-2008", ["clang"] + OLD_MSVC, "c", "c89"))
        rows.append(("clang++-msvc-2008", ["clang++"] + OLD_MSVC, "c++", "c++98"))
        for name, compiler, language, standard in rows:
            with self.subTest(compiler=name, standard=standard):
                out = os.path.join(self.scratch, f"{name}-{standard}.o")
                result, command = compile_use(compiler, language, standard, out)
                self.assertEqual(result.returncode, 0,
                                 f"{' '.join(command)}\n{result.stdout}{result.stderr}")
                self.assertEqual(result.stderr, "", f"{name} {standard} said something")
                symbols = subprocess.run(["i686-w64-mingw32-nm", "--defined-only", out], capture_output=True,
                                         text=True, check=True).stdout.split()
                for symbol in EXPORT_SYMBOLS:
                    self.assertIn(symbol, symbols, f"{name} {standard}: {symbol} not defined")

    def test_a_64_bit_build_stops_at_the_header(self):
        result, _ = compile_use(["clang", "--target=x86_64-w64-mingw32",
                                 "--sysroot=/usr/x86_64-w64-mingw32"], "c", "c99",
                                os.path.join(self.scratch, "x64.o"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("32-bit x86", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
