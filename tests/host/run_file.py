#!/usr/bin/env python3
"""tarvik --run FILE: the program's output alone, and the exit status says how it ended."""
import argparse
import os
import subprocess
import sys
import tempfile

CASES = [
    # (program, status, output)
    ('PRINT "one"\nPRINT 6 * 7\n', 0, "one\r\n 42\r\n"),
    ('x = 1\nPRINT x\nEND\nPRINT "never"\n', 0, " 1\r\n"),
    ('PRINT "before"\nx = 1 / 0\nPRINT "after"\n', 1,
     "before\r\n[2] x = 1 / 0\r\nError: Divide by zero\r\n"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvik", required=True)
    args = ap.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for i, (program, status, output) in enumerate(CASES):
            path = os.path.join(tmp, "p%d.bas" % i)
            with open(path, "w") as f:
                f.write(program)
            r = subprocess.run([args.tarvik, "--board", os.path.join(tmp, "b%d" % i), "--run", path],
                               capture_output=True, timeout=60)
            got = r.stdout.decode("latin-1")
            if r.returncode != status or got != output:
                failures += 1
                print("case %d: status %d, output %r; wanted %d, %r" % (i, r.returncode, got, status, output))
        r = subprocess.run([args.tarvik, "--board", os.path.join(tmp, "b"), "--run",
                            os.path.join(tmp, "missing.bas")], capture_output=True, timeout=60)
        if r.returncode != 2 or not r.stderr:
            failures += 1
            print("missing file: status %d, stderr %r; wanted 2 and a message" % (r.returncode, r.stderr))
    print("%d failed" % failures)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
