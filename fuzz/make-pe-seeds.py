#!/usr/bin/env python3
"""Writes the PE reader's fuzz seeds into fuzz/pe-seeds/: a minimal 32-bit DLL of this
interface put together byte by byte (exports with ordinals, an import, a resource directory
three levels deep, base relocations and a section with a long name in the string table), and
two variants of it, so that the fuzzer starts inside every table the reader walks."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "pe-seeds")

EXPORTS = ["Calculate", "Init", "IntrfProcsRec", "OnParamsChange", "ReplaceStr"]


def build(with_resources=True, long_name=True):
    image = bytearray(0x1000)
    # DOS header: the signature and where the PE header lies.
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    pe = 0x40
    image[pe:pe + 4] = b"PE\0\0"
    sections = [(".text", 0x1000, 0x200, 0x200, 0x60000020),
                (".rdata", 0x2000, 0x400, 0x400, 0x40000040),
                (".data", 0x3000, 0x244, 0x800, 0xC0000040),
                (".reloc", 0x4000, 0x200, 0xA00, 0x42000040)]
    if long_name:
        sections.append(("/4", 0x5000, 0x200, 0xC00, 0x42000040))
    string_table = 0xE00
    # COFF header: i386, the sections, the string table of the long names, a DLL.
    struct.pack_into("<HHIIIHH", image, pe + 4, 0x14C, len(sections), 0, string_table if long_name else 0,
                     0, 224, 0x2102)
    opt = pe + 24
    struct.pack_into("<HBBIIIIII", image, opt, 0x10B, 2, 30, 0x200, 0xA00, 0, 0x1000, 0x1000, 0x2000)
    struct.pack_into("<IIIHHHHHHIIIIHHIIIIII", image, opt + 28, 0x10000000, 0x1000, 0x200, 4, 0, 0, 0, 4, 0, 0,
                     0x6000, 0x200, 0, 2, 0x40, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    directories = opt + 96
    struct.pack_into("<II", image, directories + 0 * 8, 0x2000, 0x200)
    struct.pack_into("<II", image, directories + 1 * 8, 0x2200, 40)
    if with_resources:
        struct.pack_into("<II", image, directories + 2 * 8, 0x2300, 0x100)
    struct.pack_into("<II", image, directories + 5 * 8, 0x4000, 12)
    for i, (name, rva, vsize, raw, flags) in enumerate(sections):
        at = opt + 224 + 40 * i
        image[at:at + 8] = name.encode().ljust(8, b"\0")
        struct.pack_into("<IIIIIIHHI", image, at + 8, vsize, rva, 0x400 if name == ".rdata" else 0x200, raw, 0, 0,
                         0, 0, flags)

    def put(rva, data):  # into .rdata, by RVA
        at = 0x400 + rva - 0x2000
        image[at:at + len(data)] = data

    # .text: every routine is "ret 4" / "ret" / "ret 8"; the entry returns 1.
    image[0x200:0x210] = bytes([0xB8, 1, 0, 0, 0, 0xC2, 0x0C, 0, 0xC2, 4, 0, 0xC3, 0xC2, 8, 0, 0xC3])
    # The export directory: base 1, the names in alphabetical order, ordinals in that order.
    functions = [0x1008, 0x100B, 0x3000, 0x100B, 0x100C]
    put(0x2000, struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, 0x20F0, 1, 5, 5, 0x2028, 0x203C, 0x2050))
    put(0x2028, struct.pack("<5I", *functions))
    names, text = [], bytearray()
    for name in EXPORTS:
        names.append(0x2060 + len(text))
        text += name.encode() + b"\0"
    put(0x203C, struct.pack("<5I", *names))
    put(0x2050, struct.pack("<5H", *range(5)))
    put(0x2060, bytes(text))
    put(0x20F0, b"seed.dll\0")
    # One import: KERNEL32.dll's ExitProcess.
    put(0x2200, struct.pack("<5I", 0x2260, 0, 0, 0x2240, 0x2280))
    put(0x2240, b"KERNEL32.dll\0")
    put(0x2260, struct.pack("<II", 0x2270, 0))
    put(0x2270, b"\0\0ExitProcess\0")
    put(0x2280, struct.pack("<II", 0x2270, 0))
    if with_resources:
        # Type 24 (manifest), id 2, language 1033, then the data entry and its bytes.
        put(0x2300, struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 24, 0x80000018))
        put(0x2318, struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 2, 0x80000030))
        put(0x2330, struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 1033, 0x48))
        put(0x2348, struct.pack("<IIII", 0x2380, 12, 0, 0))
        put(0x2380, b"<assembly/>\n")
    # One relocation block for the record's page.
    struct.pack_into("<IIHH", image, 0xA00, 0x3000, 12, 0x3010, 0)
    if long_name:
        struct.pack_into("<I", image, string_table, 4 + 15)
        image[string_table + 4:string_table + 19] = b".gnu_debuglink\0"
    return bytes(image)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in [("minimal.dll", build()), ("no-resources.dll", build(with_resources=False)),
                       ("short-names.dll", build(long_name=False))]:
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
