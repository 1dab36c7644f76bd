#!/usr/bin/env python3
"""From a pipe the board runs in virtual time only: the same input on a fresh board gives
the same bytes out, whatever the host's speed or load. 1000 typed lines that read the
clock, the tick and the random generator, print at both ends of the number range and
raise errors, on two fresh boards, must give identical output (and every line its echo).

  same_input_same_output.py --tarvik PATH
"""
import argparse
import subprocess
import sys
import tempfile

LINES = [
    "PRINT TIMER; TIME$",
    "PAUSE 7: PRINT TIMER",
    "PRINT RND; RND(1) * 1E30; 1 / 3; -2^63",
    "FOR i = 1 TO 50: s = s + SIN(i): NEXT i: PRINT s",
    "PRINT UNKNOWN(1)",
    "a$ = STRING$(200, 65): PRINT LEN(a$ + a$)",
]


def run(tarvik, text):
    with tempfile.TemporaryDirectory() as board:
        done = subprocess.run([tarvik, "--board", board], input=text, capture_output=True,
                              timeout=120)
    if done.returncode != 0:
        raise SystemExit(f"tarvik exited {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvik", required=True)
    args = ap.parse_args()
    text = "".join(LINES[i % len(LINES)] + "\r" for i in range(1000)).encode()
    first, second = run(args.tarvik, text), run(args.tarvik, text)
    if first != second:
        at = next(i for i, (a, b) in enumerate(zip(first, second)) if a != b) \
            if any(a != b for a, b in zip(first, second)) else min(len(first), len(second))
        raise SystemExit(f"the two runs differ from byte {at}: {first[at:at + 60]!r} / "
                         f"{second[at:at + 60]!r}")
    echoes = first.count(b"\r\n> ")
    if echoes < 1000:
        raise SystemExit(f"only {echoes} prompts came back for 1000 lines")
    print(f"1000 lines, {len(first)} bytes out, identical on two fresh boards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
