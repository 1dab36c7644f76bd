#!/usr/bin/env python3
"""A board stopped in the middle of a SAVE keeps the older file, and its file system mounts.

The board holds prog.bas with a small program, and a program of about 80 KB in internal
flash; then SAVE "prog" writes the large program over prog.bas, which takes the chip about
a second of erasing and programming. The board is stopped part of the way through, as a
power cut would stop it:

- at chosen virtual times after the SAVE was typed (a script that ends there), among
  them every millisecond before the moment the new file replaces the older one, and
- with SIGKILL, in real time (tarvik --console-pty), once spiflash.bin has begun to change.

After each stop spiflash.bin is read with our littlefs on the host (lfs_image): prog.bas
is either the older file, byte for byte, or (a stop after the SAVE ended) the new one
whole, never anything else. The next start of the board mounts its file system without an
error, and LOAD "prog" brings back the program the file holds.

  killed_during_save.py --tarvik PATH --lfs-image PATH
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

FOUND = b"EF4017 found 2048 blocks"
failures = []

OLD = ['10 PRINT "the older program"', "20 END"]


def large_program():
    lines = []
    n = 10
    while sum(len(line) + 2 for line in lines) < 80 * 1024:
        lines.append(f'{n} PRINT "line {n} of the large program, long enough to fill the chip"')
        n += 10
    return lines


def as_listed(lines):
    """The file SAVE writes: each line as LIST shows it, ended by CR LF."""
    return "".join(line.replace("PRINT", "Print").replace("END", "End") + "\r\n"
                   for line in lines).encode()


def typed(lines):
    return "".join(line + "\r" for line in lines).encode()


def run(tarvik, board, lines):
    r = subprocess.run([tarvik, "--board", board, "--max-time", "600"], input=typed(lines),
                       capture_output=True, timeout=300)
    if r.returncode != 0:
        raise SystemExit(f"tarvik exited with {r.returncode}: {r.stderr.decode(errors='replace')}")
    return r.stdout


def read_file(lfs_image, board, name):
    r = subprocess.run([lfs_image, os.path.join(board, "spiflash.bin"), "cat", name],
                       capture_output=True)
    if r.returncode != 0:
        return None
    return r.stdout


def image(board):
    with open(os.path.join(board, "spiflash.bin"), "rb") as f:
        return f.read()


def check_after_stop(args, board, what, old, new, before):
    """The state a stop left: the file old or new, the board mounting and loading it."""
    changed = image(board) != before
    got = read_file(args.lfs_image, board, "prog.bas")
    if got not in (old, new):
        shown = "missing" if got is None else f"{got[:80]!r}... ({len(got)} bytes)"
        failures.append(f"{what}: prog.bas is neither file: {shown}")
        return None
    out = run(args.tarvik, board, ["FILES", 'LOAD "prog"', "LIST ALL"])
    if FOUND not in out or b"Error" in out:
        failures.append(f"{what}: the next start did not mount and load cleanly:\n{out[-600:]!r}")
    listed = out.split(b'LOAD "prog"\r\n> LIST ALL\r\n', 1)[-1]
    if not listed.startswith(got):
        failures.append(f"{what}: LOAD did not bring back the file's program: {listed[:200]!r}")
    return "old" if got == old else "new", changed


def stop_by_script(args, base, tmp, ms, old, new, before):
    board = os.path.join(tmp, f"cut{ms}")
    shutil.copytree(base, board)
    script = os.path.join(tmp, f"cut{ms}.script")
    with open(script, "w") as f:
        f.write(f'expect > \nsend SAVE "prog"\\r\nexpect SAVE "prog"\\r\\n\nwait {ms}\n')
    r = subprocess.run([args.tarvik, "--board", board, "--script", script], capture_output=True,
                       timeout=300)
    if r.returncode != 0:
        failures.append(f"stop at {ms} ms: the script failed: {r.stdout[-300:]!r}")
        return None
    return check_after_stop(args, board, f"stop at {ms} ms", old, new, before)


def stop_by_sigkill(args, base, tmp, old, new, before):
    """SIGKILL in real time, once the chip has begun to change."""
    board = os.path.join(tmp, "killed")
    shutil.copytree(base, board)
    proc = subprocess.Popen([args.tarvik, "--console-pty", "--board", board],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    try:
        first = proc.stderr.readline().decode()
        m = re.match(r"console: (\S+)$", first.strip())
        if not m:
            raise SystemExit(f"tarvik did not name its console: {first!r}")
        fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        seen = b""
        deadline = time.monotonic() + 30
        while not seen.endswith(b"> "):
            if time.monotonic() > deadline:
                raise SystemExit(f"no prompt from the board: {seen!r}")
            seen += os.read(fd, 4096)
        os.write(fd, b'SAVE "prog"\r')
        deadline = time.monotonic() + 30
        while image(board) == before:
            if time.monotonic() > deadline:
                raise SystemExit("the SAVE did not start writing")
            time.sleep(0.01)
        time.sleep(0.1)
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=20)
        os.close(fd)
    finally:
        if proc.poll() is None:
            proc.kill()
    return check_after_stop(args, board, "SIGKILL", old, new, before)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvik", required=True)
    ap.add_argument("--lfs-image", required=True)
    args = ap.parse_args()
    large = large_program()
    old, new = as_listed(OLD), as_listed(large)

    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "base")
        out = run(args.tarvik, base,
                  ["OPTION FLASH 50", "AUTOSAVE"] + OLD + ["\x1a", 'SAVE "prog"', "AUTOSAVE"] +
                  large + ["\x1a"])
        if FOUND not in out or b"Error" in out:
            raise SystemExit(f"setting up the board failed:\n{out[-600:]!r}")
        if read_file(args.lfs_image, base, "prog.bas") != old:
            raise SystemExit("prog.bas does not hold the older program as LIST shows it")
        before = image(base)

        outcomes = {}
        for ms in (5, 50, 200, 500, 800, 5000):
            outcomes[ms] = stop_by_script(args, base, tmp, ms, old, new, before)
        # The moment the new file takes the older one's place (the directory's commit), found
        # by halving, then every millisecond before it.
        low = max((ms for ms, o in outcomes.items() if o and o[0] == "old"), default=None)
        high = min((ms for ms, o in outcomes.items() if o and o[0] == "new"), default=None)
        if low is not None and high is not None:
            while high - low > 1:
                mid = (low + high) // 2
                outcomes[mid] = stop_by_script(args, base, tmp, mid, old, new, before)
                if outcomes[mid] is None:
                    break
                if outcomes[mid][0] == "old":
                    low = mid
                else:
                    high = mid
            for ms in range(max(low - 10, 1), low):
                outcomes[ms] = stop_by_script(args, base, tmp, ms, old, new, before)
        killed = stop_by_sigkill(args, base, tmp, old, new, before)

    # The stops must include some in the middle of the writing (the chip changed, the file
    # is the older one), and the last, long after the SAVE, must find the new file whole.
    middle = [ms for ms, o in outcomes.items() if o == ("old", True)]
    if len(middle) < 2:
        failures.append(f"too few stops fell inside the SAVE: {outcomes}")
    if outcomes[5000] != ("new", True):
        failures.append(f"the SAVE did not end within 5 s: {outcomes[5000]}")
    if killed != ("old", True):
        failures.append(f"the SIGKILL did not fall inside the SAVE: {killed}")
    for f in failures:
        print(f)
    if failures:
        return 1
    print(f"{len(middle)} stops inside the SAVE (up to {max(middle)} ms) and a SIGKILL kept the "
          f"older file; the new one was whole from {high} ms; the board mounted each time")
    return 0


if __name__ == "__main__":
    sys.exit(main())
