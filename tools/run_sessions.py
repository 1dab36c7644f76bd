#!/usr/bin/env python3
"""Runs console transcripts through tarvik and compares every byte printed.

A transcript is either
  NAME.in + NAME.exp   each line of NAME.in is typed at the console and ended with CR;
                       NAME.exp is everything printed from power-on, with CR LF written
                       as a line end, other control bytes as \\e or \\xNN and a backslash
                       as \\\\. A line holding only the byte 0x04 ends one run of tarvik
                       and starts another with the same board directory (a power cycle);
                       NAME.exp then holds the output of every run in turn;
  NAME.script          a tarvik --script session, which passes when it exits 0;
  NAME.screen          a tarvik --script session with screen blocks: at each block the
                       output so far, drawn on a VT100 screen (tools/vt100.py), must show
                       what the block shows. See tests/sessions/README.md.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vt100  # noqa: E402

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


# ---- Screen transcripts ---------------------------------------------------------------

SETTLE_MS = 2000  # a screen block first lets the board finish drawing: 2 s at 38400 baud


class ScreenBlock:
    """A `screen` line and the rows after it: |text, then optional ~attributes, %colours."""

    def __init__(self, line_no, options):
        self.line_no = line_no
        self.wait = SETTLE_MS
        self.cursor = None
        self.rows, self.attrs, self.colours = [], {}, {}
        for opt in options:
            key, _, value = opt.partition("=")
            if key == "wait":
                self.wait = int(value)
            elif key == "cursor":
                self.cursor = tuple(int(v) for v in value.split(","))
            else:
                raise ValueError("line %d: unknown screen option %r" % (line_no, opt))

    def lines(self):
        head = "screen cursor=%d,%d" % self.cursor if self.cursor else "screen"
        if self.wait != SETTLE_MS:
            head += " wait=%d" % self.wait
        out = [head]
        for i, text in enumerate(self.rows):
            out.append("|" + text)
            if self.attrs.get(i):
                out.append("~" + self.attrs[i])
            if self.colours.get(i):
                out.append("%" + self.colours[i])
        return out

    def shown(self, screen):
        """The block as the screen shows it."""
        got = ScreenBlock(self.line_no, [])
        got.wait, got.cursor = self.wait, screen.cursor()
        got.rows = screen.text()
        got.attrs = dict(enumerate(screen.attributes()))
        got.colours = dict(enumerate(screen.colours()))
        return got


def parse_screen(path):
    """The terminal size, the items (script lines and ScreenBlocks) and each block's span."""
    lines = open(path, newline="\n").read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    size, items, spans = (80, 24), [], []
    i = 0
    while i < len(lines):
        words = lines[i].split()
        if words[:1] == ["terminal"]:
            size = vt100.parse_size(words[1])
            i += 1
            continue
        if words[:1] != ["screen"]:
            items.append(lines[i])
            i += 1
            continue
        block = ScreenBlock(i + 1, words[1:])
        j = i + 1
        while j < len(lines) and lines[j][:1] in ("|", "~", "%"):
            kind, body = lines[j][0], lines[j][1:]
            if kind == "|":
                block.rows.append(body.rstrip())
            elif kind == "~":
                block.attrs[len(block.rows) - 1] = body.rstrip(".")
            else:
                block.colours[len(block.rows) - 1] = body.rstrip(".")
            j += 1
        items.append(block)
        spans.append((i, j))
        i = j
    return size, items, spans, lines


def screen_script(items, upto=None):
    """The script up to the block numbered upto (all of it for None): each block waits."""
    out, k = [], 0
    for item in items:
        if isinstance(item, ScreenBlock):
            out.append("wait %d" % item.wait)
            if k == upto:
                break
            k += 1
        else:
            out.append(item)
    return "\n".join(out) + "\n"


def run_script_text(tarvik, base, path, text):
    with tempfile.TemporaryDirectory() as tmp:
        board = board_dir(base, tmp)
        script = os.path.join(tmp, "session.script")
        with open(script, "w") as f:
            f.write(text)
        return subprocess.run([tarvik, "--board", board, "--script", script], capture_output=True,
                              cwd=os.path.dirname(path) or ".")


def run_screen(tarvik: str, path: str, update: bool) -> bool:
    base = os.path.splitext(path)[0]
    size, items, spans, lines = parse_screen(path)
    blocks = [item for item in items if isinstance(item, ScreenBlock)]
    ok, shown = True, []
    for k, block in enumerate(blocks):
        r = run_script_text(tarvik, base, path, screen_script(items, k))
        if r.returncode != 0:
            sys.stdout.write("FAIL %s: the script up to the screen at line %d exited %d\n%s%s\n" % (
                path, block.line_no, r.returncode, encode(r.stdout),
                r.stderr.decode(errors="replace")))
            return False
        screen = vt100.Screen(*size)
        try:
            screen.feed(r.stdout)
        except ValueError as e:
            sys.stdout.write("FAIL %s: screen at line %d: the output holds %s\n"
                             % (path, block.line_no, e))
            return False
        got = block.shown(screen)
        shown.append(got)
        if got.lines() != block.lines() and not update:
            ok = False
            sys.stdout.write("FAIL %s: screen at line %d\n" % (path, block.line_no))
            sys.stdout.writelines(difflib.unified_diff([x + "\n" for x in block.lines()],
                                                       [x + "\n" for x in got.lines()],
                                                       "expected", "shown"))
    if not blocks or not isinstance(items[-1], ScreenBlock):
        r = run_script_text(tarvik, base, path, screen_script(items))
        if r.returncode != 0:
            sys.stdout.write("FAIL %s (exit %d)\n%s%s\n" % (path, r.returncode, encode(r.stdout),
                                                             r.stderr.decode(errors="replace")))
            return False
    if update:
        for (first, end), got in reversed(list(zip(spans, shown))):
            lines[first:end] = got.lines()
        with open(path, "w", newline="\n") as f:
            f.write("\n".join(lines) + "\n")
    return ok


def run_one(tarvik: str, path: str, outdir: str, update: bool) -> bool:
    base, ext = os.path.splitext(path)
    name = os.path.basename(base)
    if ext == ".screen":
        return run_screen(tarvik, path, update)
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
                    if f.endswith(".in") or f.endswith(".script") or f.endswith(".screen"):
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
