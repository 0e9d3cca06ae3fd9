#!/usr/bin/env python3
"""Writes the fuzz target's seed inputs into fuzz/seeds/. The target reads its choices as
integers from the end of the input and texts from the start, so each seed is a text part and
a choice part: plain patterns that steer it into a history load, a stream of new bars, a
parameter change, bad bar times and odd object names. The fuzzer grows its own corpus from
these."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = {
    "zeros": bytes(256),
    "ones": b"\xff" * 256,
    "ascending": bytes(range(256)),
    "names": b"VRM_09_00_46377\x00VRM_09_00_ 5\x00vrm_09_00_1\x00VRM_09_00_99999999999\x00" * 3
             + bytes([12, 1, 4, 7, 1, 12, 5, 6, 0, 3]) * 12,
    "choices": bytes([(i * 37 + 11) % 256 for i in range(512)]),
}


def main():
    folder = os.path.join(HERE, "seeds")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print(f"wrote {len(SEEDS)} seeds into {folder}")


if __name__ == "__main__":
    main()
