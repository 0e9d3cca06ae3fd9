#!/usr/bin/env python3
"""check-zip-contents.py ZIP FILE...: checks a release zip against the list of what it must
hold, from the zip alone:

- one top folder, named NAME-VERSION-KIND, and every file inside it;
- every FILE of the list, and nothing the list does not name; a FILE ending in .md also brings
  in every picture it shows (![...](path)), which must be there too;
- SHA256SUMS naming every other file once, each with its right sum;
- VERSION.txt naming the version of the folder's name and the commit it was built from;
- a CHANGELOG.md, where the list names one, with a section for that version.

Prints what the zip holds; exits 1 naming every fault found."""
import hashlib
import posixpath
import re
import sys
import zipfile


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    path, wanted = sys.argv[1], sys.argv[2:]
    faults = []
    try:
        archive = zipfile.ZipFile(path)
    except (OSError, zipfile.BadZipFile) as e:
        raise SystemExit(f"check-zip-contents: {path}: {e}")
    with archive:
        names = [n for n in archive.namelist() if not n.endswith("/")]
        tops = {n.split("/")[0] for n in names}
        if len(tops) != 1 or any("/" not in n for n in names):
            raise SystemExit(f"check-zip-contents: {path}: expected every file in one top folder, found {sorted(tops)}")
        top = tops.pop()
        version = re.search(r"-([0-9]+\.[0-9]+\.[0-9]+)-", top + "-")
        files = {n[len(top) + 1:]: n for n in names}

        def read(name):
            return archive.read(files[name])

        required = list(wanted)
        for document in wanted:
            if document.endswith(".md") and document in files:
                text = read(document).decode("utf-8", "replace")
                for picture in re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", text):
                    required.append(posixpath.normpath(posixpath.join(posixpath.dirname(document), picture)))
        for name in sorted(set(required)):
            if name not in files:
                faults.append(f"{name} is missing")
        for name in sorted(files):
            if name not in required:
                faults.append(f"{name} is in the zip but not in the list of what it holds")

        if "SHA256SUMS" in files:
            listed = {}
            for number, line in enumerate(read("SHA256SUMS").decode("utf-8", "replace").splitlines(), 1):
                match = re.fullmatch(r"([0-9a-f]{64})  (\S.*)", line)
                if not match:
                    faults.append(f"SHA256SUMS line {number}: not 'SUM  NAME': {line!r}")
                    continue
                if match.group(2) in listed:
                    faults.append(f"SHA256SUMS names {match.group(2)} twice")
                listed[match.group(2)] = match.group(1)
            for name in sorted(files):
                if name == "SHA256SUMS":
                    continue
                if name not in listed:
                    faults.append(f"SHA256SUMS does not name {name}")
                elif hashlib.sha256(read(name)).hexdigest() != listed[name]:
                    faults.append(f"{name} does not have the sum SHA256SUMS gives it")
            for name in sorted(set(listed) - set(files)):
                faults.append(f"SHA256SUMS names {name}, which the zip does not hold")

        if "VERSION.txt" in files:
            text = read("VERSION.txt").decode("utf-8", "replace")
            if not version or not re.search(rf"^Varnostrelium {re.escape(version.group(1))}$", text, re.M):
                faults.append(f"VERSION.txt does not name the version of {top}: {text.splitlines()[:1]}")
            if not re.search(r"^commit: [0-9a-f]{40}(-dirty)?$", text, re.M):
                faults.append("VERSION.txt names no commit ('commit: ' and 40 hex digits)")
        if "CHANGELOG.md" in files and version:
            text = read("CHANGELOG.md").decode("utf-8", "replace")
            if not re.search(rf"^## \[{re.escape(version.group(1))}\] - \d{{4}}-\d\d-\d\d$", text, re.M):
                faults.append(f"CHANGELOG.md has no section '## [{version.group(1)}] - YYYY-MM-DD'")

    print(f"check-zip-contents: {path}: {top}/ holds {len(files)} files:")
    for name in sorted(files):
        print(f"  {name}")
    if faults:
        for fault in faults:
            print(f"check-zip-contents: {path}: {fault}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
