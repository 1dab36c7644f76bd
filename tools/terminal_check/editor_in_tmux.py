#!/usr/bin/env python3
"""Run: python3 tools/terminal_check/editor_in_tmux.py (needs tmux; TARVIK=path to choose the
binary). A 200-line program edited in tmux at 80x24 and at 132x40: scrolling, paging, find,
mark mode, paste, typing and deleting, leaving with F1; every step's screen is compared
with the VT100 model."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxcheck as tc  # noqa: E402

BOARD_KEYS = {
    "Down": "\x1b[B", "Up": "\x1b[A", "Left": "\x1b[D", "Right": "\x1b[C",
    "Home": "\x1b[1~", "End": "\x1b[4~", "NPage": "\x1b[6~", "PPage": "\x1b[5~",
    "IC": "\x1b[2~", "DC": "\x1b[3~", "F1": "\x1b[11~", "F2": "\x1b[12~", "F3": "\x1b[13~",
    "F4": "\x1b[14~", "F5": "\x1b[15~", "S-F3": "\x1b[25~", "BSpace": "\x08", "Enter": "\r",
    "Escape": "\x1b", "Tab": "\t",
}


def step(*groups, wait=150, settle=1600):
    """groups: tmux key names, or ("-l", text) for literal text."""
    keys, data = [], []
    for g in groups:
        if isinstance(g, tuple):
            keys.append(list(g))
            data.append(g[1])
        else:
            keys.append([g])
            data.append(BOARD_KEYS[g])
    return keys, data, wait, settle


def program():
    lines = []
    for n in range(1, 201):
        kind = n % 5
        if kind == 0:
            lines.append("' section %d" % n)
        elif kind == 1:
            lines.append("print \"line %d\"" % n)
        elif kind == 2:
            lines.append("  x = %d * 2" % n)
        elif kind == 3:
            lines.append("if x > %d then y = x" % n)
        else:
            lines.append("    z$ = \"text %d\"" % n)
    return lines


def scenario():
    s = [step(("-l", "EDIT"), "Enter")]
    s += [step(*(["Down"] * 19))]                 # to row 20, no scrolling yet
    s += [step("Down") for _ in range(4)]         # each scrolls up one line
    s += [step(*(["Up"] * 16))]                   # back towards the top rows
    s += [step("Up") for _ in range(3)]           # each scrolls down one line
    s += [step("NPage"), step("NPage"), step("PPage")]
    s += [step("F3", ("-l", "SECTION 1")), step("Enter"), step("S-F3"), step("S-F3")]
    s += [step("F4"), step("Down"), step("Down"), step("Right", "Right", "Right")]
    s += [step("F5"), step("End", "End"), step("Enter"), step("F5")]
    s += [step("Home", "Home"), step("Right", "Right", "Tab", ("-l", "new")), step("IC", ("-l", "XY"), "IC")]
    s += [step("BSpace"), step("DC"), step("Escape"), step(("-l", "n"))]
    s += [step("End", "End"), step("F4"), step("Up"), step("Up"), step("F4")]
    s += [step("F1", settle=5000), step(("-l", "LIST"), "Enter")]
    return s


def main():
    total = 0
    work = tempfile.mkdtemp(prefix="terminal_check.")
    for cols, rows in ((80, 24), (132, 40)):
        board = os.path.join(work, "board%dx%d" % (cols, rows))
        tc.make_board(board, program(), None if (cols, rows) == (80, 24) else (rows, cols))
        failures, final = tc.run("%dx%d" % (cols, rows), board, scenario(), cols, rows)
        total += failures
        print("\n".join("|" + r for r in final.text()))
    print("%d steps differ" % total)
    sys.exit(1 if total else 0)


if __name__ == "__main__":
    main()
