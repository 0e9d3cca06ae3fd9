#!/usr/bin/env python3
"""Writes the bundled sample charts, random walks from a fixed seed, so that each file is the
same on every run:

- data/sample-15m.csv: 15-minute bars around the clock on weekdays from 2026-09-21 to
  2026-12-18, as a currency trades;
- with --sessions, data/sample-sessions-5m.csv: 5-minute bars of a stock exchange's session,
  09:30 to 16:00 on weekdays from 2026-09-01 to 2026-11-30, with a gap in time and in price
  every night and weekend, no bars on the holidays of 7 September and 26 November, and an early
  close at 13:00 on 27 November.

Usage: make-sample-chart.py [--sessions] [OUTPUT]."""
import datetime
import os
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


SESSION_FIRST = datetime.date(2026, 9, 1)
SESSION_LAST = datetime.date(2026, 11, 30)
SESSION_PERIOD = 5  # minutes
SESSION_OPEN = 9 * 60 + 30
SESSION_CLOSE = 16 * 60
HOLIDAYS = {datetime.date(2026, 9, 7), datetime.date(2026, 11, 26)}
EARLY_CLOSES = {datetime.date(2026, 11, 27): 13 * 60}


def sessions(out):
    rng = Lcg(20261225)
    price = 187.40
    rows = ["date,open,high,low,close,volume"]
    day = SESSION_FIRST
    while day <= SESSION_LAST:
        if day.weekday() < 5 and day not in HOLIDAYS:
            price += (rng.uniform() - 0.5) * 2.4  # the overnight gap
            close_at = EARLY_CLOSES.get(day, SESSION_CLOSE)
            for minute in range(SESSION_OPEN, close_at, SESSION_PERIOD):
                # The open and the close move most, the middle of the day least.
                edge = minute < SESSION_OPEN + 30 or minute >= close_at - 30
                scale = 0.45 if edge else 0.2
                open_ = price
                close = open_ + (rng.uniform() - 0.5) * scale
                high = max(open_, close) + rng.uniform() * scale * 0.5
                low = min(open_, close) - rng.uniform() * scale * 0.5
                volume = int((8000 if edge else 2500) + rng.uniform() * 6000)
                rows.append(f"{day.isoformat()} {minute // 60:02d}:{minute % 60:02d},"
                            f"{open_:.2f},{high:.2f},{low:.2f},{close:.2f},{volume}")
                price = close
        day += datetime.timedelta(days=1)
    return rows


def main():
    arguments = sys.argv[1:]
    if arguments[:1] == ["--sessions"]:
        out = arguments[1] if len(arguments) > 1 else "data/sample-sessions-5m.csv"
        write(out, sessions(out))
        return
    out = arguments[0] if arguments else "data/sample-15m.csv"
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
    write(out, rows)


def write(out, rows):
    """The file whole or not at all."""
    with open(out + ".part", "w", newline="\n") as f:
        f.write("\n".join(rows) + "\n")
    os.replace(out + ".part", out)
    print(f"wrote {out}: {len(rows) - 1} bars")


if __name__ == "__main__":
    main()
