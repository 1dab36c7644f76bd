#!/usr/bin/env python3
"""A 20 KB program to the board and back with Debian's lrzsz (sx and rx) on the console.

tarvik --console-pty puts the board's console on a pseudo-terminal; sx sends the program
to XMODEM RECEIVE through it, rx takes it back from XMODEM SEND. What comes back is the
program as LIST shows it, with CR LF line ends, no line end after the last line and zero
padding up to the end of the last block. Then tarvik is stopped with SIGTERM and started
again on the same board directory, which must still hold the program.

Exits 77 (a skip for ctest) when sx or rx is not installed.

  lrzsz_round_trip.py --tarvik PATH
"""
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

SKIP = 77
TRIES = 3


class PeerFailed(Exception):
    """sx or rx gave up: on a loaded host a real-time peer can miss its time-outs."""


def with_retries(attempt):
    """Runs attempt() again (from a fresh board) when only the peer program failed."""
    for n in range(1, TRIES + 1):
        try:
            return attempt()
        except PeerFailed as e:
            print(f"attempt {n} of {TRIES}: {e}")
            if n == TRIES:
                raise SystemExit(f"the transfer failed {TRIES} times")


def program_text() -> str:
    """About 20 KB of BASIC, written as LIST shows it (mixed-case keywords)."""
    lines = []
    n = 10
    k = 0
    while sum(len(line) + 1 for line in lines) < 20 * 1024:
        k += 1
        for line in (
            f"' Part {k} of the program sent by sx",
            f"x{k} = {k} * 2 + {k}",
            f'Print "value {k}"; x{k}',
            f'If x{k} > 5 Then Print "big" Else Print "small"',
            f"For i = 1 To {k} : total = total + i : Next i",
        ):
            lines.append(f"{n} {line}")
            n += 10
    return "\n".join(lines) + "\n"


class Board:
    """tarvik with its console on a pseudo-terminal that this script also reads."""

    def __init__(self, tarvik, board):
        self.proc = subprocess.Popen([tarvik, "--console-pty", "--board", board],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        first = self.proc.stderr.readline().decode()
        m = re.match(r"console: (\S+)$", first.strip())
        if not m:
            self.proc.kill()
            raise SystemExit(f"tarvik did not name its console: {first!r}")
        self.path = m.group(1)
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.seen = b""

    def read_until(self, token: bytes, timeout: float) -> bytes:
        deadline = time.monotonic() + timeout
        while token not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit(f"timed out waiting for {token!r}; the board sent {self.seen[-300:]!r}")
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                self.seen += os.read(self.fd, 65536)
        at = self.seen.index(token) + len(token)
        got, self.seen = self.seen[:at], self.seen[at:]
        return got

    def type(self, text: bytes):
        os.write(self.fd, text)

    def peer(self, argv, cwd):
        """Runs an XMODEM program with the console line as its standard input and output."""
        with open(self.path, "rb", buffering=0) as line_in, open(self.path, "wb", buffering=0) as line_out:
            done = subprocess.run(argv, stdin=line_in, stdout=line_out, stderr=subprocess.PIPE,
                                  cwd=cwd, timeout=180)
        if done.returncode != 0:
            raise PeerFailed(f"{argv[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")

    def stop(self):
        os.close(self.fd)
        self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise SystemExit("tarvik did not stop on SIGTERM")
        if status != 0:
            raise SystemExit(f"tarvik stopped on SIGTERM with status {status}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvik", required=True)
    args = ap.parse_args()
    missing = [p for p in ("sx", "rx") if shutil.which(p) is None]
    if missing:
        print(f"skipped: {' and '.join(missing)} not installed (Debian package lrzsz)")
        return SKIP

    return with_retries(lambda: round_trip(args.tarvik))


def round_trip(tarvik):
    text = program_text()
    with tempfile.TemporaryDirectory() as tmp:
        board_dir = os.path.join(tmp, "board")
        with open(os.path.join(tmp, "prog.bas"), "w", newline="\n") as f:
            f.write(text)

        board = Board(tarvik, board_dir)
        try:
            board.read_until(b"> ", 30)
            board.type(b"XMODEM RECEIVE\r")
            board.read_until(b"XMODEM RECEIVE\r\n", 10)
            board.peer(["sx", "-q", "prog.bas"], tmp)
            saved = board.read_until(b"> ", 60)
            if b"Saved " not in saved:
                raise SystemExit(f"no report of the saved program: {saved!r}")

            board.type(b"XMODEM SEND\r")
            board.read_until(b"XMODEM SEND\r\n", 10)
            board.peer(["rx", "-q", "-b", "back.bas"], tmp)
            board.read_until(b"> ", 30)
        finally:
            board.stop()

        with open(os.path.join(tmp, "back.bas"), "rb") as f:
            back = f.read()
        want = text.rstrip("\n").replace("\n", "\r\n").encode()
        if len(back) % 128 != 0 or back.rstrip(b"\0") != want:
            for i, (a, b) in enumerate(zip(back, want)):
                if a != b:
                    break
            else:
                i = min(len(back), len(want))
            raise SystemExit(f"the program came back changed ({len(back)} bytes for {len(want)}), "
                             f"first at byte {i}: {back[i:i + 40]!r} for {want[i:i + 40]!r}")

        # The stored program survives the stop: a fresh run on the same board lists it.
        listing = subprocess.run([tarvik, "--board", board_dir], input=b"LIST ALL\r",
                                 stdout=subprocess.PIPE, timeout=120).stdout
        if text.replace("\n", "\r\n").encode() not in listing:
            raise SystemExit("the board directory lost the program when tarvik was stopped")
    print(f"round trip of {len(text)} bytes through sx and rx: identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
