#!/usr/bin/env bash
# check-release-zip.sh ZIP: the trader's zip checked from itself, before it is published: it
# holds what the list below names and nothing else, with right sums, the version and commit, a
# changelog section for the version (scripts/check-zip-contents.py); the DLL is a 32-bit
# Windows DLL; the HTML guide holds every picture the Markdown guide shows, inline.
set -euo pipefail
me="check-release-zip"
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 ZIP" >&2; exit 2; }
zip="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
# What the zip holds: the module, the guide as a page and as Markdown (with the pictures it
# shows), the changelog, the version and the sums.
python3 "$here/check-zip-contents.py" "$zip" Varnostrelium.dll user-guide.html user-guide.md CHANGELOG.md \
  VERSION.txt SHA256SUMS

python3 - "$zip" <<'PY'
import re, struct, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    top = z.namelist()[0].split("/")[0]
    dll = z.read(f"{top}/Varnostrelium.dll")
    page = z.read(f"{top}/user-guide.html").decode("utf-8", "replace")
    guide = z.read(f"{top}/user-guide.md").decode("utf-8", "replace")
faults = []
pe = struct.unpack_from("<I", dll, 0x3C)[0] if dll[:2] == b"MZ" and len(dll) > 0x40 else 0
if not pe or dll[pe:pe + 4] != b"PE\0\0":
    faults.append("Varnostrelium.dll is no Windows module")
else:
    machine, characteristics = struct.unpack_from("<H", dll, pe + 4)[0], struct.unpack_from("<H", dll, pe + 22)[0]
    if machine != 0x14C or not characteristics & 0x2000:
        faults.append(f"Varnostrelium.dll is not a 32-bit x86 DLL (machine {machine:#x}, characteristics {characteristics:#x})")
shown = len(re.findall(r"!\[[^\]]*\]\(", guide))
inline = len(re.findall(r"<img [^>]*src=\"data:image/", page))
if inline != shown or re.search(r"<img [^>]*src=\"(?!data:)", page):
    faults.append(f"user-guide.html holds {inline} pictures inline where user-guide.md shows {shown}")
for fault in faults:
    print(f"check-release-zip: {path}: {fault}", file=sys.stderr)
sys.exit(1 if faults else 0)
PY
echo "$me: $zip holds what a trader needs"
