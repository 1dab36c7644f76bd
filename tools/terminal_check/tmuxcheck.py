#!/usr/bin/env python3
"""Drives tarvik in a real terminal (tmux) and compares every step's screen with the VT100
model of the same session run through tarvik --script.

Each step is (tmux keys, board bytes): the tmux key names are what a user presses (tmux
sends its terminal's sequences for them, which tarvik's key map translates), the board
bytes are the VT100 sequences the script sends for the same keys.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import vt100  # noqa: E402

# The tarvik to drive: $TARVIK, else the one the README's build makes.
TARVIK = os.environ.get("TARVIK", os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "tarvik"))


# A tmux server of this check's own (one per process), so that it never meets the user's
# sessions or another run of the check.
TMUX = ["tmux", "-L", "terminal_check_%d" % os.getpid()]


def tmux(*args):
    return subprocess.run(TMUX + list(args), capture_output=True, text=True, check=True).stdout


def make_board(path, lines, display):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)
    script = ["expect > "]
    if display:
        script += ["send OPTION DISPLAY %d, %d\\r" % display, "expect > "]
    script.append("send AUTOSAVE\\r")
    for i in range(0, len(lines), 20):
        script.append("send " + "\\r".join(lines[i:i + 20]) + "\\r")
        script.append("wait 500")
    script += ["send \\x1a", "expect Saved ", "expect > "]
    with open(path + ".script", "w") as f:
        f.write("\n".join(script) + "\n")
    subprocess.run([TARVIK, "--board", path, "--script", path + ".script"], check=True,
                   capture_output=True)


def escape(b):
    return "".join(c if 32 <= ord(c) < 127 and c != "\\" else "\\x%02x" % ord(c) for c in b)


def model(board, steps, upto, cols, rows, settle):
    """The VT100 model's screen after steps[0..upto]."""
    with tempfile.TemporaryDirectory() as tmp:
        b = os.path.join(tmp, "board")
        shutil.copytree(board, b)
        script = ["wait 1500"]
        for keys, data, wait, settle_ms in steps[:upto + 1]:
            for chunk in data:
                script.append("send " + escape(chunk))
                script.append("wait %d" % wait)
            script.append("wait %d" % settle_ms)
        with open(os.path.join(tmp, "s.script"), "w") as f:
            f.write("\n".join(script) + "\n")
        r = subprocess.run([TARVIK, "--board", b, "--script", os.path.join(tmp, "s.script")],
                           capture_output=True)
        if r.returncode != 0:
            raise SystemExit("model run failed: %s" % r.stderr.decode())
        screen = vt100.Screen(cols, rows)
        screen.feed(r.stdout)
        return screen


def terminal_screen(cols, rows):
    text = tmux("capture-pane", "-p", "-e", "-N", "-t", "edt")
    screen = vt100.Screen(cols, rows)
    # capture-pane -e ends each row with a newline; attributes carry on into the next row
    data = "".join("\x1b[%d;1H" % (i + 1) + row for i, row in enumerate(text.split("\n")[:rows]))
    screen.feed(data.encode())
    x, y = tmux("display", "-p", "-t", "edt", "#{cursor_x} #{cursor_y}").split()
    return screen, (int(y) + 1, int(x) + 1)


def run(name, board, steps, cols, rows, settle_s=1.6):
    tmux("kill-server") if subprocess.run(TMUX + ["has-session", "-t", "edt"],
                                          capture_output=True).returncode == 0 else None
    live = board + ".live"
    if os.path.exists(live):
        shutil.rmtree(live)
    shutil.copytree(board, live)
    tmux("new-session", "-d", "-s", "edt", "-x", str(cols), "-y", str(rows),
         "%s --board %s" % (TARVIK, live))
    time.sleep(1.5)
    failures = 0
    for i, (keys, data, wait, settle_ms) in enumerate(steps):
        for group in keys:
            tmux("send-keys", "-t", "edt", *group)
            time.sleep(wait / 1000.0)
        time.sleep(settle_ms / 1000.0)
        got, cursor = terminal_screen(cols, rows)
        want = model(board, steps, i, cols, rows, 0)
        same_text = got.text() == want.text()
        same_attrs = got.attributes() == want.attributes()
        same_cursor = cursor == want.cursor()
        status = "ok" if same_text and same_attrs and same_cursor else "DIFFERENT"
        print("%s step %2d %-28s %s (cursor %s)" % (name, i + 1, " ".join(" ".join(g) for g in keys)[:28],
                                                   status, cursor))
        if status != "ok":
            failures += 1
            for r, (a, b) in enumerate(zip(got.text(), want.text())):
                if a != b:
                    print("   row %2d tmux : %r\n          model: %r" % (r + 1, a, b))
            for r, (a, b) in enumerate(zip(got.attributes(), want.attributes())):
                if a != b:
                    print("   row %2d attrs tmux %r model %r" % (r + 1, a, b))
            if not same_cursor:
                print("   cursor tmux %s model %s" % (cursor, want.cursor()))
    final, _ = terminal_screen(cols, rows)
    tmux("kill-session", "-t", "edt")
    return failures, final
