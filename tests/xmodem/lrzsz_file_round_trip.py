#!/usr/bin/env python3
"""A 100 KB file to the board's flash file system and back with Debian's lrzsz (sx and rx).

The console runs at 115200 baud on tarvik --console-pty, with the file system on the
default chip (OPTION FLASH 50). sx sends a file of every byte value to XMODEM RECEIVE
"data.bin"; the board keeps every byte of the blocks, sx's 0x1A padding of the last block
included, so the file is the original rounded up to a multiple of 128 bytes. rx takes it
back from XMODEM SEND "data.bin" unchanged. After tarvik is stopped, the board's
spiflash.bin is read with our littlefs on the host (lfs_image), which must find the same
file.

Exits 77 (a skip for ctest) when sx or rx is not installed.

  lrzsz_file_round_trip.py --tarvik PATH --lfs-image PATH
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lrzsz_round_trip import SKIP, Board, with_retries  # noqa: E402

SIZE = 100 * 1024 + 37  # not a whole number of blocks: the last one is padded


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvik", required=True)
    ap.add_argument("--lfs-image", required=True)
    args = ap.parse_args()
    missing = [p for p in ("sx", "rx") if shutil.which(p) is None]
    if missing:
        print(f"skipped: {' and '.join(missing)} not installed (Debian package lrzsz)")
        return SKIP

    return with_retries(lambda: round_trip(args.tarvik, args.lfs_image))


def round_trip(tarvik, lfs_image):
    rng = random.Random(14)
    data = bytes(rng.randrange(256) for _ in range(SIZE))
    padded = data + b"\x1a" * (-len(data) % 128)
    with tempfile.TemporaryDirectory() as tmp:
        board_dir = os.path.join(tmp, "board")
        with open(os.path.join(tmp, "data.bin"), "wb") as f:
            f.write(data)

        board = Board(tarvik, board_dir)
        try:
            board.read_until(b"> ", 30)
            board.type(b"OPTION BAUDRATE 115200\r")
            board.read_until(b"> ", 10)
            board.type(b"OPTION FLASH 50\r")
            board.read_until(b"EF4017 found 2048 blocks\r\n> ", 30)

            board.type(b'XMODEM RECEIVE "data.bin"\r')
            board.read_until(b'XMODEM RECEIVE "data.bin"\r\n', 10)
            board.peer(["sx", "-q", "data.bin"], tmp)
            board.read_until(b"> ", 30)
            board.type(b'FILES "data.bin"\r')
            listing = board.read_until(b"> ", 10)
            want = f"{len(padded):10d}  data.bin\r\n".encode()
            if want not in listing:
                raise SystemExit(f"FILES does not show the received file whole: {listing!r}")

            board.type(b'XMODEM SEND "data.bin"\r')
            board.read_until(b'XMODEM SEND "data.bin"\r\n', 10)
            board.peer(["rx", "-q", "-b", "back.bin"], tmp)
            board.read_until(b"> ", 30)
        finally:
            board.stop()

        with open(os.path.join(tmp, "back.bin"), "rb") as f:
            back = f.read()
        if back != padded:
            i = next((k for k, (a, b) in enumerate(zip(back, padded)) if a != b),
                     min(len(back), len(padded)))
            raise SystemExit(f"the file came back changed ({len(back)} bytes for {len(padded)}), "
                             f"first at byte {i}")
        image = subprocess.run([lfs_image, os.path.join(board_dir, "spiflash.bin"), "cat",
                                "data.bin"], capture_output=True)
        if image.returncode != 0 or image.stdout != padded:
            raise SystemExit(f"spiflash.bin does not hold the file as received "
                             f"({len(image.stdout)} bytes): {image.stderr.decode()}")
    print(f"round trip of a {len(data)}-byte file through sx, the flash file system and rx: "
          f"identical, padding aside")
    return 0


if __name__ == "__main__":
    sys.exit(main())
