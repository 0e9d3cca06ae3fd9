#!/usr/bin/env python3
"""The validator on files that are no module or a broken one: each is made here from a good
DLL (bin/faulty/baseline.dll) by truncating it, flipping a field, claiming huge counts or
making a table refer to itself, or is a device or a huge sparse file. validate.exe must end
each with exit 3 and one message that names the file and what is wrong, soon and without a
crash ("terminate called" is the C++ runtime giving up). A file whose damage no host would
notice (a long section name's offset) is validated as usual. Run by ctest with the build
folder."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
VALIDATE = os.path.join(BUILD, "bin", "validate.exe")
GOOD = os.path.join(BUILD, "bin", "faulty", "baseline.dll")
# Our own module, for the damage that needs its resource directory (the manifest).
WITH_RESOURCES = os.path.join(BUILD, "bin", "Varnostrelium.dll")
# A hang guard, not a speed target: the runs that once took two minutes or never ended.
TIMEOUT = 120


class Pe:
    """The offsets of a good DLL's headers and tables, to damage them precisely."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        self.sections = struct.unpack_from("<H", data, self.pe + 6)[0]
        optional_size = struct.unpack_from("<H", data, self.pe + 20)[0]
        self.optional = self.pe + 24
        self.section_table = self.optional + optional_size

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.optional + 96 + 8 * index)

    def offset(self, rva):
        for i in range(self.sections):
            at = self.section_table + 40 * i
            vsize, vaddr, raw_size, raw = struct.unpack_from("<IIII", self.data, at + 8)
            if vaddr <= rva < vaddr + max(vsize, raw_size):
                return raw + rva - vaddr
        raise ValueError(f"RVA {rva:#x} in no section")

    def put(self, offset, fmt, *values):
        struct.pack_into(fmt, self.data, offset, *values)
        return self


def truncated(size):
    return lambda pe: bytes(pe.data[:size])


def at_export(field, value):
    def damage(pe):
        return bytes(pe.put(pe.offset(pe.directory(0)[0]) + field, "<I", value).data)
    return damage


def flipped(offset_of, bit):
    def damage(pe):
        offset = offset_of(pe)
        pe.data[offset] ^= 1 << bit
        return bytes(pe.data)
    return damage


def resource_loop(pe):
    """The first entry of the root resource directory names the root itself as its subdirectory."""
    root = pe.offset(pe.directory(2)[0])
    return bytes(pe.put(root + 20, "<I", 0x80000000).data)


def long_section_name(pe):
    """A section named "/4x": a long name whose offset is not a number, with a symbol table
    pointer so that the name is looked up at all."""
    pe.data[pe.section_table:pe.section_table + 8] = b"/4x\0\0\0\0\0"
    return bytes(pe.put(pe.pe + 12, "<I", len(pe.data) - 64).data)


# (name, the damage done to the good DLL, a word of the message[, the good DLL]); exit 3 for
# every row.
BROKEN = [
    ("empty", lambda pe: b"", "empty"),
    ("dos_header_only", truncated(0x40), "PE"),
    ("half_the_headers", lambda pe: bytes(pe.data[:pe.section_table + 20]), "truncated"),
    ("no_pe_signature", flipped(lambda pe: pe.pe, 0), "no PE signature"),
    ("pe_header_beyond_the_end", lambda pe: bytes(pe.put(0x3C, "<I", 0x7FFFFFF0).data), "no PE signature"),
    ("pe32_plus_magic", lambda pe: bytes(pe.put(pe.optional, "<H", 0x20B).data), "not a PE32"),
    ("export_directory_outside", lambda pe: bytes(pe.put(pe.optional + 96, "<I", 0x7FFF0000).data), "outside"),
    ("huge_export_name_count", at_export(24, 0xFFFFFFFF), "export names"),
    ("huge_export_address_count", at_export(20, 0xFFFFFFFF), "exported addresses"),
    # More addresses than the file holds at 4 bytes each, though not at 1 byte each.
    ("export_addresses_past_the_end", lambda pe: at_export(20, len(pe.data) // 2)(pe), "exported addresses"),
    ("resource_directory_loop", resource_loop, "refers back to itself", WITH_RESOURCES),
    ("first_half", lambda pe: bytes(pe.data[:len(pe.data) // 2]), "truncated"),
]


def validate(path):
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"),
               VALIDATE, path]
    done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    return done.returncode, done.stdout, done.stderr


class MalformedModules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.good = {}
        for path in (GOOD, WITH_RESOURCES):
            with open(path, "rb") as f:
                cls.good[path] = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def refused(self, path, word):
        code, stdout, stderr = validate(path)
        output = stdout + stderr
        self.assertNotIn("terminate called", output)
        self.assertEqual(code, 3, output)
        self.assertIn(path, stderr, "the message names the file")
        self.assertIn(word, stderr)

    def test_broken_modules_are_refused_with_the_reason(self):
        for name, damage, word, *good in BROKEN:
            with self.subTest(name):
                path = os.path.join(self.dir.name, name + ".dll")
                with open(path, "wb") as f:
                    f.write(damage(Pe(self.good[good[0] if good else GOOD])))
                self.refused(path, word)

    def test_devices_and_huge_files_are_refused_unread(self):
        sparse = os.path.join(self.dir.name, "sparse-3GB.dll")
        with open(sparse, "wb") as f:
            f.truncate(3 << 30)
        for path in ["/dev/zero", "/dev/urandom", sparse]:
            with self.subTest(path):
                self.refused(path, "larger than")

    def test_a_long_section_name_that_is_no_offset_is_only_a_name(self):
        path = os.path.join(self.dir.name, "long_section_name.dll")
        with open(path, "wb") as f:
            f.write(long_section_name(Pe(self.good[GOOD])))
        code, stdout, stderr = validate(path)
        self.assertNotIn("terminate called", stdout + stderr)
        self.assertEqual(code, 0, stdout + stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
