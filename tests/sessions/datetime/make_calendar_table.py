#!/usr/bin/env python3
"""Writes calendar_table.in: a BASIC program whose DATA holds dates and times with their
seconds since 1970-01-01 00:00:00 and their day names, all computed here by Python's own
calendar (datetime, proleptic Gregorian), which the program checks EPOCH, DAY$ and
DATETIME$ against. The session's .exp then only has to say that none was wrong.

  make_calendar_table.py        (then: run_sessions.py --update calendar_table.in, and
                                 check that the last line of the .exp reads "0 wrong")

The table covers 1902 to 2999 (EPOCH's and DAY$'s years): the turns of years, months and
centuries, leap days of the 4-, 100- and 400-year rules, both ends of DATETIME$'s 32-bit
range, and a few hundred dates and times drawn at random (with a fixed seed).
"""
import datetime
import os
import random

EPOCH0 = datetime.datetime(1970, 1, 1)
INT32 = (-2**31, 2**31 - 1)


def text(t):
    return t.strftime("%d-%m-") + str(t.year) + t.strftime(" %H:%M:%S")


def seconds(t):
    d = t - EPOCH0
    return d.days * 86400 + d.seconds


def moments():
    out = set()
    for y in (1902, 1903, 1904, 1969, 1970, 1971, 1999, 2000, 2001, 2037, 2038, 2099, 2100, 2101,
              2199, 2200, 2255, 2256, 2399, 2400, 2401, 2999):
        for m, d in ((1, 1), (2, 28), (3, 1), (12, 31)):
            out.add(datetime.datetime(y, m, d))
            out.add(datetime.datetime(y, m, d, 23, 59, 59))
        if y % 4 == 0 and (y % 100 != 0 or y % 400 == 0):
            out.add(datetime.datetime(y, 2, 29, 12, 0, 0))
    for m in range(1, 13):  # the last and first day of every month of a leap and a common year
        for y in (2024, 2023):
            first = datetime.datetime(y, m, 1)
            out.add(first)
            out.add(first - datetime.timedelta(seconds=1))
    for s in (0, -1, 1, 86399, 86400, 946684800, INT32[0], INT32[0] + 1, INT32[1], INT32[1] - 1):
        out.add(EPOCH0 + datetime.timedelta(seconds=s))
    rnd = random.Random(20240601)
    lo, hi = seconds(datetime.datetime(1902, 1, 1)), seconds(datetime.datetime(2999, 12, 31, 23, 59, 59))
    for _ in range(250):
        out.add(EPOCH0 + datetime.timedelta(seconds=rnd.randint(lo, hi)))
    for _ in range(100):
        out.add(EPOCH0 + datetime.timedelta(seconds=rnd.randint(*INT32)))
    return sorted(out)


PROGRAM = r"""' EPOCH, DAY$ and DATETIME$ against a table computed by another calendar.
' A day name of "" marks a moment before 1902: DATETIME$ only.
n% = 0: bad% = 0
DO
  READ d$, e%, w$
  IF d$ = "end" THEN EXIT DO
  n% = n% + 1
  IF w$ <> "" THEN
    IF EPOCH(d$) <> e% THEN bad% = bad% + 1: PRINT "EPOCH("; d$; ") ="; EPOCH(d$); ", not"; e%
    IF DAY$(d$) <> w$ THEN bad% = bad% + 1: PRINT "DAY$("; d$; ") = "; DAY$(d$); ", not "; w$
  ENDIF
  IF e% >= -2147483648 AND e% <= 2147483647 THEN
    IF DATETIME$(e%) <> d$ THEN bad% = bad% + 1: PRINT "DATETIME$("; e%; ") = "; DATETIME$(e%); ", not "; d$
  ENDIF
LOOP
PRINT n%; " dates and times,"; bad%; " wrong"
"""


def main():
    lines = ["AUTOSAVE"] + PROGRAM.strip("\n").split("\n")
    for t in moments():
        name = t.strftime("%A") if t.year >= 1902 else ""
        lines.append('DATA "%s", %d, "%s"' % (text(t), seconds(t), name))
    lines += ['DATA "end", 0, ""', "\x1a", "RUN"]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "calendar_table.in")
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %s: %d dates and times" % (path, len(lines) - len(PROGRAM.strip().split("\n")) - 4))


if __name__ == "__main__":
    main()
