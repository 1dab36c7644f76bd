#!/usr/bin/env python3
"""The RTC runs on its battery while tarvik is not running: what one run sets, the next
run on the same board directory finds advanced by the time in between (the virtual time
of the first run after the setting, then the host's time until the second run starts).
A fresh board directory, and one whose RTC state file is gone (the battery removed) or
damaged, start at 2000-01-01 00:00:00. Stopping tarvik at any moment, even with SIGKILL,
is a power cut: the clock still runs on.

  rtc_keeps_time_across_runs.py --tarvik PATH

The host's time between runs is measured here, so the checks allow for it with a margin.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

BANNER = "Solvane L4 Tarvik Version 5.05.07\r\n\r\n"
SET = 'DATE$ = "01-06-2024": TIME$ = "12:00:00"'
ELAPSED = 'PRINT "elapsed"; EPOCH(NOW) - EPOCH("01-06-2024 12:00:00")'
failures = []


def run(tarvik, board, lines):
    data = "".join(line + "\r" for line in lines).encode()
    r = subprocess.run([tarvik, "--board", board, "--max-time", "600"], input=data, capture_output=True)
    if r.returncode != 0:
        failures.append("tarvik exited with %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))
    return r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def check(what, ok, detail):
    if not ok:
        failures.append("%s: %s" % (what, detail))


def elapsed(out):
    m = re.search(r"elapsed (-?\d+)\r\n", out)
    return int(m.group(1)) if m else None


def fresh_board_starts_in_2000(tarvik, board):
    out, _ = run(tarvik, board, ['PRINT DATE$; " "; TIME$'])
    check("fresh board", out == BANNER + '> PRINT DATE$; " "; TIME$\r\n01-01-2000 00:00:00\r\n> ', repr(out))
    check("state file", os.path.exists(os.path.join(board, "rtc.state")), "no rtc.state in the board directory")


def time_runs_on_between_runs(tarvik, board):
    # The first run sets the clock, then 3 virtual seconds pass before it ends.
    run(tarvik, board, [SET + ": PAUSE 900", "PAUSE 900", "PAUSE 900", "PAUSE 300"])
    start = time.monotonic()
    time.sleep(2.0)
    out, _ = run(tarvik, board, [ELAPSED])
    host = time.monotonic() - start
    got = elapsed(out)
    check("after 3 s on the board and %.1f s off" % host, got is not None and 3 + int(host) <= got <= 3 + host + 2,
          repr(out))
    # The date is the calendar's: still the same day, and the RTC's own day of the week.
    out, _ = run(tarvik, board, ["PRINT DATE$, DAY$(NOW)"])
    check("the date", "01-06-2024\tSaturday\r\n" in out, repr(out))


def killed_is_a_power_cut(tarvik, board):
    # The clock is set, then a program runs for ever until tarvik is killed: no state is
    # written after the setting, yet the clock has run on for the host time since.
    start = time.monotonic()
    p = subprocess.Popen([tarvik, "--board", board], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    p.stdin.write((SET + ": DO: LOOP\r").encode())
    p.stdin.close()
    time.sleep(1.0)
    p.kill()
    p.wait()
    time.sleep(1.0)
    out, _ = run(tarvik, board, [ELAPSED])
    host = time.monotonic() - start
    got = elapsed(out)
    check("after SIGKILL, %.1f s after the setting" % host, got is not None and int(host) - 1 <= got <= host + 1,
          repr(out))


def battery_removed(tarvik, board):
    run(tarvik, board, [SET])
    os.remove(os.path.join(board, "rtc.state"))
    out, _ = run(tarvik, board, ['PRINT DATE$; " "; TIME$'])
    check("battery removed", "\r\n01-01-2000 00:00:00\r\n" in out, repr(out))
    with open(os.path.join(board, "rtc.state"), "w") as f:
        f.write("not a clock\n")
    out, err = run(tarvik, board, ['PRINT DATE$; " "; TIME$'])
    check("damaged state", "\r\n01-01-2000 00:00:00\r\n" in out and "is not an RTC state" in err, repr((out, err)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvik", required=True)
    a = ap.parse_args()
    for case in (fresh_board_starts_in_2000, time_runs_on_between_runs, killed_is_a_power_cut, battery_removed):
        before = len(failures)
        with tempfile.TemporaryDirectory() as board:
            case(a.tarvik, board)
        print("%s %s" % ("FAIL" if len(failures) > before else "ok", case.__name__))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
