#!/usr/bin/env python3
"""Runs console transcripts through tarvik and compares every byte printed.

A transcript is either
  NAME.in + NAME.exp   each line of NAME.in is typed at the console and ended with CR;
                       NAME.exp is everything printed from power-on, with CR LF written
                       as a line end, other control bytes as \\e or \\xNN and a backslash
                       as \\\\. A line holding only the byte 0x04 ends one run of tarvik
                       and starts another with the same board directory (a power cycle);
                       NAME.exp then holds the output of every run in turn;
  NAME.script          a tarvik --script session, which passes when it exits 0.
An optional NAME.board/ directory is copied in as the starting board state.

  run_sessions.py [--tarvik PATH] [--out DIR] [--update] FILE_OR_DIR...

On a failure NAME.out is written to --out beside a copy of NAME.exp, and a unified
diff is printed. --update writes the output over NAME.exp instead (review the diff
before committing it). The run ends with "N passed, N failed".
"""
import argparse
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

MAX_TIME = "600"  # virtual seconds; a transcript that needs more has a bug


def encode(data: bytes) -> str:
    """Output bytes as the text of an .exp file."""
    out = []
    i = 0
    while i < len(data):
        b = data[i]
        if b == 0x0D and i + 1 < len(data) and data[i + 1] == 0x0A:
            out.append("\n")
            i += 2
            continue
        if b == 0x1B:
            out.append("\\e")
        elif b == 0x5C:
            out.append("\\\\")
        elif b < 0x20 or b >= 0x7F:
            out.append("\\x%02X" % b)
        else:
            out.append(chr(b))
        i += 1
    return "".join(out)


POWER_CYCLE = b"\x04"


def typed_inputs(path: str):
    """The input of each run: the lines between power-cycle lines, each ended with CR."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    runs = [[]]
    for line in lines:
        line = line.rstrip(b"\r")
        if line == POWER_CYCLE:
            runs.append([])
        else:
            runs[-1].append(line + b"\r")
    return [b"".join(run) for run in runs]


def board_dir(base: str, tmp: str) -> str:
    board = os.path.join(tmp, "board")
    if os.path.isdir(base + ".board"):
        shutil.copytree(base + ".board", board)
    else:
        os.makedirs(board)
    return board


def run_one(tarvik: str, path: str, outdir: str, update: bool) -> bool:
    base, ext = os.path.splitext(path)
    name = os.path.basename(base)
    with tempfile.TemporaryDirectory() as tmp:
        board = board_dir(base, tmp)
        if ext == ".script":
            r = subprocess.run([tarvik, "--board", board, "--script", os.path.abspath(path)], capture_output=True,
                               cwd=os.path.dirname(path) or ".")
            if r.returncode == 0:
                return True
            sys.stdout.write("FAIL %s (exit %d)\n%s%s\n" % (path, r.returncode, encode(r.stdout),
                                                            r.stderr.decode(errors="replace")))
            return False
        got = ""
        for typed in typed_inputs(path):
            r = subprocess.run([tarvik, "--board", board, "--max-time", MAX_TIME], input=typed,
                               capture_output=True)
            got += encode(r.stdout)
            if r.returncode != 0:
                got += "\n[tarvik exited with status %d: %s]\n" % (r.returncode,
                                                                  r.stderr.decode(errors="replace").strip())
    exp_path = base + ".exp"
    if update:
        with open(exp_path, "w", newline="\n") as f:
            f.write(got)
        return True
    want = open(exp_path, newline="\n").read() if os.path.exists(exp_path) else ""
    if got == want:
        return True
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, name + ".out"), "w", newline="\n") as f:
        f.write(got)
    with open(os.path.join(outdir, name + ".exp"), "w", newline="\n") as f:
        f.write(want)
    sys.stdout.write("FAIL %s\n" % path)
    sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), got.splitlines(True), exp_path, "output"))
    sys.stdout.write("\n")
    return False


def collect(paths):
    for p in paths:
        if os.path.isdir(p):
            for root, dirs, files in os.walk(p):
                dirs[:] = sorted(d for d in dirs if not d.endswith(".board"))
                for f in sorted(files):
                    if f.endswith(".in") or f.endswith(".script"):
                        yield os.path.join(root, f)
        else:
            yield p


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvik", default=os.path.join(os.path.dirname(__file__), "..", "build", "tarvik"))
    ap.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "tarvik-sessions"))
    ap.add_argument("--update", action="store_true")
    ap.add_argument("paths", nargs="+")
    a = ap.parse_args()
    a.tarvik = os.path.abspath(a.tarvik)
    passed = failed = 0
    for path in collect(a.paths):
        if run_one(a.tarvik, path, a.out, a.update):
            passed += 1
        else:
            failed += 1
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
