#!/usr/bin/env python3
"""Runs the benchmarks under tarvik and under the other interpreters that are installed.

Every program prints a checksum as its last line; a run whose checksum is wrong counts
as failed. The table shows the median wall time of each interpreter and, for tarvik, the
ratio to the fastest of the BASIC peers (yabasic, brandy). Nothing is installed by this
script: peers that are missing are left out (apt-get install yabasic brandy lua5.4).

  run.py [--tarvik PATH] [--runs N] [--only NAME,...] [--instructions [--scale K]]

--instructions counts the instructions tarvik executes for each benchmark with
valgrind's callgrind (repeatable across machines and loads; slow: one run each).
--scale K divides each program's repeat count (its first "r% = N" line) by K for the
count, so that callgrind finishes in minutes; the counts then stand for 1/K of the work.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "programs")
FIXED = ["forloop", "sieve", "strings", "fib", "floatmath", "gosub", "matrix"]
JUMP_SIZES = [500, 1000]

PEERS = [
    ("yabasic", "yab", lambda f: ["yabasic", f]),
    ("brandy", "bbc", lambda f: ["env", "SDL_VIDEODRIVER=dummy", "brandy", "-quit", f]),
    ("lua5.4", "lua", lambda f: ["lua5.4", f]),
    ("python3", "py", lambda f: ["python3", f]),
]
BASIC_PEERS = ["yabasic", "brandy"]


def checksums():
    sums = {}
    with open(os.path.join(PROGRAMS, "checksums")) as f:
        for line in f:
            name, value = line.split()
            sums[name] = value
    sys.path.insert(0, HERE)
    import gen_jumps
    for n in JUMP_SIZES:
        sums["jumps%d" % n] = str(gen_jumps.PASSES + sum(i & 3 for i in range(1, gen_jumps.PASSES + 1)))
    return sums


def run_once(cmd):
    start = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    lines = [l.strip() for l in r.stdout.strip().splitlines() if l.strip()]
    return elapsed, (lines[-1] if lines else "")


def instructions(cmd):
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       capture_output=True, text=True)
    m = re.search(r"Collected\s*:\s*(\d+)", r.stderr)
    return int(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvik", default=os.path.join(HERE, "..", "build", "tarvik"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="")
    ap.add_argument("--instructions", action="store_true")
    ap.add_argument("--scale", type=int, default=1)
    a = ap.parse_args()
    tarvik = os.path.abspath(a.tarvik)
    sums = checksums()
    tmp = tempfile.mkdtemp(prefix="tarvik-bench-")
    board = os.path.join(tmp, "board")
    for n in JUMP_SIZES:
        subprocess.run([sys.executable, os.path.join(HERE, "gen_jumps.py"), str(n), tmp], check=True)
    names = FIXED + ["jumps%d" % n for n in JUMP_SIZES]
    if a.only:
        names = [n for n in names if n in a.only.split(",")]
    peers = [p for p in PEERS if shutil.which(p[0])]

    def source(name, ext):
        d = tmp if name.startswith("jumps") else PROGRAMS
        return os.path.join(d, "%s.%s" % (name, ext))

    if a.instructions:
        print("| benchmark | tarvik instructions%s |" % (" (1/%d of the work)" % a.scale if a.scale > 1 else ""))
        print("|---|---:|")
        for name in names:
            path = source(name, "bas")
            if a.scale > 1:
                with open(path) as f:
                    text = f.read()
                text = re.sub(r"(?m)^r% = (\d+)$", lambda m: "r%% = %d" % max(1, int(m.group(1)) // a.scale),
                              text, count=1)
                path = os.path.join(tmp, "scaled_%s.bas" % name)
                with open(path, "w") as f:
                    f.write(text)
            n = instructions([tarvik, "--board", board, "--run", path])
            print("| %s | %s |" % (name, "{:,}".format(n) if n else "?"))
            sys.stdout.flush()
        return
    header = ["benchmark", "tarvik"] + [p[0] for p in peers] + ["ratio"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" + "---:|" * (len(header) - 1))
    failed = False
    for name in names:
        cells, times = [], {}
        cmds = [("tarvik", [tarvik, "--board", board, "--run", source(name, "bas")])]
        cmds += [(p[0], p[2](source(name, p[1]))) for p in peers]
        # Round by round, every interpreter once per round: a change in the machine's speed
        # during the runs (other work, clock) then falls on all of them alike.
        rounds = [[run_once(cmd) for _, cmd in cmds] for _ in range(a.runs)]
        for k, (label, cmd) in enumerate(cmds):
            results = [r[k] for r in rounds]
            ok = all(out == sums[name] for _, out in results)
            median = statistics.median(t for t, _ in results)
            times[label] = median if ok else None
            cells.append("%.2f" % median if ok else "wrong (%s)" % results[0][1][:20])
            failed |= not ok and label == "tarvik"
        best = [times[p] for p in BASIC_PEERS if times.get(p)]
        ratio = "%.2f" % (times["tarvik"] / min(best)) if best and times.get("tarvik") else "-"
        print("| %s | %s | %s |" % (name, " | ".join(cells), ratio))
        sys.stdout.flush()
    shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
