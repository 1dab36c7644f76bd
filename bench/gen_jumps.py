#!/usr/bin/env python3
"""Writes the jumps benchmark for a program of about N lines in every language.

Each pass of the main loop jumps with GOTO to a label near the end of the program and
calls, with GOSUB, a subroutine on a numbered line even further down; between them lie
N lines that never run. An interpreter that looks targets up by scanning the program
pays for its length on every jump.

  gen_jumps.py N DIR     writes DIR/jumpsN.{bas,yab,bbc,lua,py}
"""
import os
import sys

PASSES = 1000000


def filler(k):
    return "x%% = x%% + %d" % (k % 9)


def basic(n):
    lines = ["' Jumps to lines and labels far down a %d-line program, %d passes." % (n, PASSES),
             "r% = " + str(PASSES), "s% = 0", "i% = 0", "x% = 0",
             "top: i% = i% + 1", "IF i% > r% THEN GOTO done", "GOTO far1",
             "back1: GOSUB 60000", "GOTO top"]
    lines += [filler(k) for k in range(n)]
    lines += ["far1: s% = s% + 1", "GOTO back1", "done: PRINT s%", "END",
              "60000 s% = s% + (i% AND 3)", "RETURN"]
    return "\n".join(lines) + "\n"


def yabasic(n):
    lines = ["// Jumps to lines and labels far down a %d-line program, %d passes." % (n, PASSES),
             "r = %d" % PASSES, "s = 0", "i = 0", "x = 0",
             "label top", "i = i + 1", "if i > r goto done", "goto far1",
             "label back1", "gosub sub60000", "goto top"]
    lines += ["x = x + %d" % (k % 9) for k in range(n)]
    lines += ["label far1", "s = s + 1", "goto back1", "label done",
              'print str$(s, "%.0f")', "end", "label sub60000", "s = s + and(i, 3)", "return"]
    return "\n".join(lines) + "\n"


def bbc(n):
    body = ["REM Jumps to lines and labels far down a %d-line program, %d passes." % (n, PASSES),
            'ON ERROR PROCout("Error: " + REPORT$ + " at line " + STR$(ERL)) : END',
            "R%% = %d" % PASSES, "S% = 0", "I% = 0", "X% = 0"]
    # Numbered throughout: the targets are line numbers.
    out, num = [], 10
    for line in body:
        out.append("%d %s" % (num, line))
        num += 10
    top = num
    far1 = top + 40 + 10 * n
    sub = far1 + 100
    done = far1 + 20
    out.append("%d I%% = I%% + 1" % top)
    out.append("%d IF I%% > R%% THEN GOTO %d" % (top + 10, done))
    out.append("%d GOTO %d" % (top + 20, far1))
    out.append("%d GOSUB %d : GOTO %d" % (top + 30, sub, top))
    num = top + 40
    for k in range(n):
        out.append("%d X%% = X%% + %d" % (num, k % 9))
        num += 10
    out.append("%d S%% = S%% + 1 : GOTO %d" % (far1, top + 30))
    out.append("%d PROCout(STR$(S%%)) : END" % done)
    out.append("%d S%% = S%% + (I%% AND 3) : RETURN" % sub)
    out.append("%d DEF PROCout(A$)" % (sub + 10))
    out.append("%d LOCAL I%%" % (sub + 20))
    out.append('%d FOR I%% = 1 TO LEN(A$) : SYS "OS_Byte", 43, ASC(MID$(A$, I%%, 1)) : NEXT'
               % (sub + 30))
    out.append('%d SYS "OS_Byte", 43, 10' % (sub + 40))
    out.append("%d ENDPROC" % (sub + 50))
    return "\n".join(out) + "\n"


def lua(n):
    lines = ["-- Jumps to lines and labels far down a %d-line program, %d passes." % (n, PASSES),
             "local r, s, i, x = %d, 0, 0, 0" % PASSES,
             "local function sub60000() s = s + (i & 3) end",
             "::top::", "i = i + 1", "if i > r then goto done end", "goto far1",
             "::back1::", "sub60000()", "goto top"]
    lines += ["x = x + %d" % (k % 9) for k in range(n)]
    lines += ["::far1::", "s = s + 1", "goto back1", "::done::", "print(s)"]
    return "\n".join(lines) + "\n"


def python(n):
    # Python has no jumps: the same work, as a reference for the others.
    return ("# Jumps benchmark (%d-line program in the BASICs): the same work without jumps.\n"
            "r, s = %d, 0\n"
            "def sub60000(i):\n"
            "    global s\n"
            "    s = s + (i & 3)\n"
            "for i in range(1, r + 1):\n"
            "    s = s + 1\n"
            "    sub60000(i)\n"
            "print(s)\n") % (n, PASSES)


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for ext, make in (("bas", basic), ("yab", yabasic), ("bbc", bbc), ("lua", lua), ("py", python)):
        with open(os.path.join(out, "jumps%d.%s" % (n, ext)), "w") as f:
            f.write(make(n))


if __name__ == "__main__":
    main()
