#!/usr/bin/env python3
"""A VT100 screen: applies the bytes a terminal receives to a grid of character cells.

It understands what the board sends: printable characters (with the VT100's deferred
wrap at the right margin), CR, LF, BS, TAB, BEL, ESC 7 / ESC 8 (save and restore the
cursor and attributes), ESC M (reverse index), ESC D, ESC E, and the CSI sequences
H and f (cursor position), A B C D (cursor moves), J and K (erase in display and line)
and m (SGR: bold, underline, reverse video, foreground and background colours). A line
feed on the bottom row scrolls the screen up; a reverse index on the top row scrolls it
down. Any other sequence raises ValueError, so a test never passes over output that the
model does not understand.

    screen = Screen(80, 24)
    screen.feed(output_bytes)
    screen.text()        # the rows as strings, trailing spaces removed
    screen.attributes()  # one code per cell: see ATTRIBUTE_CODES
    screen.colours()     # one code per cell: '.' default, '0'-'7' for SGR 30-37

As a program it reads the bytes from standard input (or a file) and prints the grid:

    vt100.py [--size COLSxROWS] [--attributes] [FILE]
"""
import argparse
import sys

BOLD, UNDERLINE, REVERSE = 1, 2, 4
# A cell's attributes as one character: '.' none, a letter for one, the bit mask as a
# digit (bold 1 + underline 2 + reverse 4) for a combination.
ATTRIBUTE_CODES = {0: ".", BOLD: "b", UNDERLINE: "u", REVERSE: "r"}


class Cell:
    __slots__ = ("char", "attrs", "fg", "bg")

    def __init__(self, char=" ", attrs=0, fg=None, bg=None):
        self.char, self.attrs, self.fg, self.bg = char, attrs, fg, bg


class Screen:
    def __init__(self, cols=80, rows=24):
        self.cols, self.rows = cols, rows
        self.grid = [self._blank_row() for _ in range(rows)]
        self.row = self.col = 0
        self.wrap_pending = False
        self.attrs, self.fg, self.bg = 0, None, None
        self.saved = None
        self._state = "ground"
        self._params = ""

    # ---- the cells

    def _blank(self):
        return Cell(" ", 0, None, self.bg)

    def _blank_row(self):
        return [Cell() for _ in range(self.cols)]

    def _erase(self, row, start, end):
        for c in range(start, end):
            self.grid[row][c] = self._blank()

    def _put(self, ch):
        if self.wrap_pending:
            self.col = 0
            self._index()
            self.wrap_pending = False
        self.grid[self.row][self.col] = Cell(ch, self.attrs, self.fg, self.bg)
        if self.col == self.cols - 1:
            self.wrap_pending = True
        else:
            self.col += 1

    def _index(self):
        if self.row == self.rows - 1:
            self.grid.pop(0)
            self.grid.append(self._blank_row())
        else:
            self.row += 1

    def _reverse_index(self):
        if self.row == 0:
            self.grid.pop()
            self.grid.insert(0, self._blank_row())
        else:
            self.row -= 1

    def _move(self, row, col):
        self.row = max(0, min(self.rows - 1, row))
        self.col = max(0, min(self.cols - 1, col))
        self.wrap_pending = False

    # ---- the byte stream

    def feed(self, data: bytes):
        for b in data:
            self._byte(b)

    def _byte(self, b):
        if self._state == "esc":
            self._escape(b)
        elif self._state == "csi":
            self._csi_byte(b)
        elif b == 0x1B:
            self._state = "esc"
        elif 0x20 <= b <= 0x7E:
            self._put(chr(b))
        elif b == 0x0D:
            self.col = 0
            self.wrap_pending = False
        elif b in (0x0A, 0x0B, 0x0C):
            self._index()
            self.wrap_pending = False
        elif b == 0x08:
            self.col = max(0, self.col - 1)
            self.wrap_pending = False
        elif b == 0x09:
            self.col = min(self.cols - 1, (self.col // 8 + 1) * 8)
            self.wrap_pending = False
        elif b in (0x00, 0x07):
            pass
        elif b >= 0x80:
            self._put(chr(b))
        else:
            raise ValueError("control byte 0x%02X" % b)

    def _escape(self, b):
        self._state = "ground"
        c = chr(b)
        if c == "[":
            self._state, self._params = "csi", ""
        elif c == "7":
            self.saved = (self.row, self.col, self.wrap_pending, self.attrs, self.fg, self.bg)
        elif c == "8":
            if self.saved is None:
                self._move(0, 0)
                self.attrs, self.fg, self.bg = 0, None, None
            else:
                self.row, self.col, self.wrap_pending, self.attrs, self.fg, self.bg = self.saved
        elif c == "M":
            self._reverse_index()
        elif c == "D":
            self._index()
        elif c == "E":
            self.col = 0
            self._index()
        else:
            raise ValueError("escape sequence ESC %r" % c)

    def _csi_byte(self, b):
        if 0x30 <= b <= 0x3F:
            self._params += chr(b)
            if len(self._params) > 32:
                raise ValueError("CSI sequence too long: %r" % self._params)
            return
        self._state = "ground"
        self._csi(chr(b), self._params)

    def _csi(self, final, params):
        if params.startswith("?") or not all(p.isdigit() or p == "" for p in params.split(";")):
            raise ValueError("CSI %s%s" % (params, final))
        nums = [int(p) if p else None for p in params.split(";")] if params else []

        def arg(i, default):
            return nums[i] if i < len(nums) and nums[i] is not None else default

        if final in "Hf":
            self._move(arg(0, 1) - 1, arg(1, 1) - 1)
        elif final == "A":
            self._move(self.row - max(1, arg(0, 1)), self.col)
        elif final == "B":
            self._move(self.row + max(1, arg(0, 1)), self.col)
        elif final == "C":
            self._move(self.row, self.col + max(1, arg(0, 1)))
        elif final == "D":
            self._move(self.row, self.col - max(1, arg(0, 1)))
        elif final == "J":
            self._erase_display(arg(0, 0))
        elif final == "K":
            self._erase_line(arg(0, 0))
        elif final == "m":
            self._sgr(nums or [0])
        else:
            raise ValueError("CSI %s%s" % (params, final))

    def _erase_display(self, mode):
        self.wrap_pending = False
        if mode == 0:
            self._erase(self.row, self.col, self.cols)
            for r in range(self.row + 1, self.rows):
                self._erase(r, 0, self.cols)
        elif mode == 1:
            for r in range(self.row):
                self._erase(r, 0, self.cols)
            self._erase(self.row, 0, self.col + 1)
        elif mode == 2:
            for r in range(self.rows):
                self._erase(r, 0, self.cols)
        else:
            raise ValueError("CSI %dJ" % mode)

    def _erase_line(self, mode):
        self.wrap_pending = False
        if mode == 0:
            self._erase(self.row, self.col, self.cols)
        elif mode == 1:
            self._erase(self.row, 0, self.col + 1)
        elif mode == 2:
            self._erase(self.row, 0, self.cols)
        else:
            raise ValueError("CSI %dK" % mode)

    def _sgr(self, nums):
        for n in nums:
            n = 0 if n is None else n
            if n == 0:
                self.attrs, self.fg, self.bg = 0, None, None
            elif n == 1:
                self.attrs |= BOLD
            elif n == 4:
                self.attrs |= UNDERLINE
            elif n == 7:
                self.attrs |= REVERSE
            elif n == 22:
                self.attrs &= ~BOLD
            elif n == 24:
                self.attrs &= ~UNDERLINE
            elif n == 27:
                self.attrs &= ~REVERSE
            elif 30 <= n <= 37:
                self.fg = n - 30
            elif n == 39:
                self.fg = None
            elif 40 <= n <= 47:
                self.bg = n - 40
            elif n == 49:
                self.bg = None
            else:
                raise ValueError("SGR %d" % n)

    # ---- what the screen shows

    def text(self):
        return ["".join(c.char for c in row).rstrip() for row in self.grid]

    def attributes(self):
        return ["".join(ATTRIBUTE_CODES.get(c.attrs, str(c.attrs)) for c in row).rstrip(".")
                for row in self.grid]

    def colours(self):
        return ["".join("." if c.fg is None else str(c.fg) for c in row).rstrip(".")
                for row in self.grid]

    def cursor(self):
        """The cursor as (row, column), both from 1 as in ESC [ row ; column H."""
        return self.row + 1, self.col + 1


def parse_size(text):
    cols, rows = text.lower().split("x")
    return int(cols), int(rows)


def main():
    ap = argparse.ArgumentParser(description="Shows the screen a byte stream draws on a VT100.")
    ap.add_argument("--size", default="80x24", help="COLSxROWS (default 80x24)")
    ap.add_argument("--attributes", action="store_true",
                    help="also print each row's attribute codes")
    ap.add_argument("file", nargs="?")
    a = ap.parse_args()
    data = open(a.file, "rb").read() if a.file else sys.stdin.buffer.read()
    screen = Screen(*parse_size(a.size))
    screen.feed(data)
    for text, attrs in zip(screen.text(), screen.attributes()):
        print("|" + text)
        if a.attributes and attrs:
            print("~" + attrs)
    print("cursor %d,%d" % screen.cursor())


if __name__ == "__main__":
    main()
