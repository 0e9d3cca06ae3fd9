#!/usr/bin/env python3
"""Writes a chart file of N one-minute bars, weekdays around the clock, ending on Friday
2026-12-18 23:59, in the canonical layout (Date,Time,Open,High,Low,Close,Volume), the same
bars as bench.exe generates. Written into a temporary file beside the target, then renamed.

make_minute_chart.py N FILE
"""
import datetime
import os
import sys


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        sys.exit("usage: make_minute_chart.py N FILE")
    count, target = int(sys.argv[1]), sys.argv[2]
    days = []
    day = datetime.date(2026, 12, 18)
    while len(days) * 1440 < count:
        if day.weekday() < 5:
            days.append(day)
        day -= datetime.timedelta(days=1)
    days.reverse()
    skip = len(days) * 1440 - count
    temporary = target + ".part"
    with open(temporary, "w", newline="\n") as out:
        out.write("Date,Time,Open,High,Low,Close,Volume\n")
        i = 0
        lines = []
        for d in days:
            date = d.isoformat()
            for minute in range(1440):
                if skip:
                    skip -= 1
                    continue
                o = 1.22 + (i % 997) * 0.00001
                lines.append("%s,%02d:%02d,%.5f,%.5f,%.5f,%.5f,%d\n"
                             % (date, minute // 60, minute % 60, o, o + 0.00017, o - 0.00012, o + 0.00005, i % 500))
                i += 1
                if len(lines) >= 100000:
                    out.write("".join(lines))
                    lines = []
        out.write("".join(lines))
    os.replace(temporary, target)


if __name__ == "__main__":
    main()
