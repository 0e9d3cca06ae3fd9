#!/usr/bin/env python3
"""reproducible-zip.py ZIP TIME TOP ARCHIVE_NAME=FILE...: writes ZIP with the given files under
the folder TOP, in the order given, every entry stamped with TIME (seconds since 1970, UTC) and
fixed permissions (executable for .sh scripts), so that the same files always give the same
bytes. The zip is written whole under another name first and then renamed over ZIP."""
import os
import sys
import time
import zipfile


def main(argv):
    if len(argv) < 5:
        sys.exit(__doc__)
    target, stamp, top = argv[1], int(argv[2]), argv[3]
    # Zip times are local times of day without a zone, from 1980 on, in steps of two seconds.
    date_time = time.gmtime(max(stamp, 315532800))[:6]
    partial = target + ".part"
    try:
        with zipfile.ZipFile(partial, "w") as archive:
            for pair in argv[4:]:
                name, _, path = pair.partition("=")
                if not path:
                    sys.exit(f"reproducible-zip: '{pair}' is not ARCHIVE_NAME=FILE")
                with open(path, "rb") as source:
                    data = source.read()
                entry = zipfile.ZipInfo(f"{top}/{name}", date_time)
                entry.compress_type = zipfile.ZIP_DEFLATED
                entry.create_system = 3  # Unix, whatever machine packs it
                # Scripts stay runnable once unpacked; every other file is plain data.
                mode = 0o100755 if name.endswith(".sh") else 0o100644
                entry.external_attr = mode << 16
                archive.writestr(entry, data, compresslevel=9)
        os.replace(partial, target)
    except OSError as error:
        if os.path.exists(partial):
            os.remove(partial)
        sys.exit(f"reproducible-zip: {error.filename or target}: {error.strerror}")


if __name__ == "__main__":
    main(sys.argv)
