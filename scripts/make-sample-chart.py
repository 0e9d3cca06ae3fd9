#!/usr/bin/env python3
"""Writes the bundled sample chart: 15-minute bars around the clock on weekdays from
2026-09-21 to 2026-12-18, a random walk from a fixed seed so that the file is the same on
every run. Usage: make-sample-chart.py [OUTPUT] (default data/sample-15m.csv)."""
import datetime
import sys

FIRST = datetime.date(2026, 9, 21)
LAST = datetime.date(2026, 12, 18)
PERIOD = 15  # minutes


class Lcg:
    """A small linear congruential generator: the same numbers on every Python."""

    def __init__(self, seed):
        self.state = seed

    def uniform(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % 2**64
        return (self.state >> 11) / 2**53


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "data/sample-15m.csv"
    rng = Lcg(20261221)
    price = 1.0850
    rows = ["date,open,high,low,close,volume"]
    day = FIRST
    while day <= LAST:
        if day.weekday() < 5:
            for minute in range(0, 1440, PERIOD):
                hour = minute // 60
                busy = 8 <= hour < 17  # the session hours move more
                scale = 0.0009 if busy else 0.0004
                open_ = price
                close = open_ + (rng.uniform() - 0.5) * scale
                high = max(open_, close) + rng.uniform() * scale * 0.5
                low = min(open_, close) - rng.uniform() * scale * 0.5
                volume = int(200 + rng.uniform() * (1800 if busy else 400))
                rows.append(f"{day.isoformat()} {hour:02d}:{minute % 60:02d},"
                            f"{open_:.5f},{high:.5f},{low:.5f},{close:.5f},{volume}")
                price = close
        day += datetime.timedelta(days=1)
    with open(out, "w", newline="\n") as f:
        f.write("\n".join(rows) + "\n")
    print(f"wrote {out}: {len(rows) - 1} bars")


if __name__ == "__main__":
    main()
