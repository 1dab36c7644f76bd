#!/usr/bin/env python3
"""What one run of tarvik stores in internal flash is there for the next run on the same
board directory, as on the board after a power cycle: the program (with its font records)
and the variables of VAR SAVE. A program too big for the 256 KB program area ends the save
with whole lines only and a properly ended program, which the next run still runs; font
records that do not fit are left out whole.

  restart_keeps_program_and_vars.py --tarvik PATH

Each run types its input as a person at the console would (every line ended with CR) and
its output is compared byte for byte; the flash image (flash.bin, byte i at 0x08000000 + i)
is checked where the layout matters.
"""
import argparse
import struct
import subprocess
import sys
import tempfile

BANNER = "Solvane L4 Tarvik Version 5.05.07\r\n\r\n"
PROG = 0x40000            # the program area in flash.bin
PROG_SIZE = 0x40000
SAVED_VARS = 0x1000       # the saved-variables page
failures = []


def run(tarvik, board, lines):
    data = "".join(line + "\r" for line in lines).encode()
    r = subprocess.run([tarvik, "--board", board, "--max-time", "600"], input=data, capture_output=True)
    if r.returncode != 0:
        failures.append("tarvik exited with %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))
    return r.stdout.decode("latin-1")


def check(what, got, want):
    if got != want:
        failures.append("%s:\n--- want\n%r\n--- got\n%r" % (what, want, got))


def flash(board):
    with open(board + "/flash.bin", "rb") as f:
        return f.read()


def echo(lines):
    """The prompt's echo of typed lines and its prompt after each."""
    return "".join(line + "\r\n> " for line in lines)


def stored_lines(image):
    """Walks the stored program: the number of lines and the offset of its end (two zero bytes)."""
    area = image[PROG:PROG + PROG_SIZE]
    p = n = 0
    while area[p] == 0x01:
        q = p + 3                       # after the header; statements end with a zero byte
        while True:
            while area[q] != 0:
                q += 1
            if area[q + 1] in (0x00, 0x01):  # the end of the program or the next line
                break
            q += 1
        n += 1
        p = q + 1
    return n, p


def program_survives_restart(tarvik, board):
    program = ["start: PRINT \"kept\";", "10 GOSUB 100", "FOR I = 1 TO 3: PRINT I;: NEXT", "PRINT", "END",
               "DEFINEFONT #2", "  0102A0B0 FFFFFFFF", "  00000001", "END DEFINEFONT",
               "100 PRINT \" at 100\": RETURN"]
    out = run(tarvik, board, ["AUTOSAVE"] + program + ["\x1a"])
    image = flash(board)
    n, end = stored_lines(image)
    check("stored lines", n, len(program))
    # The count is of the stored lines' bytes, each with its zero byte, plus 3.
    check("first run", out, BANNER + "> AUTOSAVE\r\n" + "".join(l + "\r\n" for l in program) +
          "Saved %d bytes\r\n> \r\n> " % (end + 3))
    # After the program: zeros to a double word, 0xFFFFFFFF, the font record (slot, size,
    # words least significant byte first), 0xFFFFFFFF, erased bytes.
    area = image[PROG:PROG + PROG_SIZE]
    at = (end + 1 + 7) // 8 * 8
    check("padding after the program", set(area[end + 1:at]) | {0}, {0})
    words = struct.unpack_from("<6I", area, at)
    check("font records", words, (0xFFFFFFFF, 1, 12, 0x0102A0B0, 0xFFFFFFFF, 0x00000001))
    check("end of the records", struct.unpack_from("<I", area, at + 24)[0], 0xFFFFFFFF)
    check("erased after the records", set(area[at + 28:]), {0xFF})

    out = run(tarvik, board, ["LIST", "RUN"])
    listed = ["start: Print \"kept\";", "10 GoSub 100", "For I = 1 To 3: Print I;: Next", "Print", "End",
              "DefineFont #2", "  0102A0B0 FFFFFFFF", "  00000001", "End DefineFont",
              "100 Print \" at 100\": Return"]
    check("second run", out, BANNER + "> LIST\r\n" + "".join(l + "\r\n" for l in listed) +
          "> RUN\r\nkept at 100\r\n 1 2 3\r\n> ")


def saved_variables_survive_restart(tarvik, board):
    first = ["A = 1.5: B$ = \"text, kept\": C% = -7", "VAR SAVE A, B$, C%"]
    out = run(tarvik, board, first)
    check("VAR SAVE run", out, BANNER + "> " + echo(first))
    page = flash(board)[SAVED_VARS:SAVED_VARS + 2048]
    want = (b"\x01A!\x00" + struct.pack("<f", 1.5) + b"\x02B$\x00\x0atext, kept" +
            b"\x04C%\x00" + struct.pack("<q", -7))
    check("saved-variable records", page[:len(want)], want)
    check("erased after the records", set(page[len(want):]), {0xFF})

    second = ["PRINT A; \"[\"; B$; \"]\"; C%", "VAR RESTORE", "PRINT A; \"[\"; B$; \"]\"; C%", "VAR CLEAR"]
    out = run(tarvik, board, second)
    check("VAR RESTORE run", out, BANNER + "> " + second[0] + "\r\n 0[] 0\r\n> " + second[1] + "\r\n> " +
          second[2] + "\r\n 1.5[text, kept]-7\r\n> " + second[3] + "\r\n> ")

    third = ["VAR RESTORE: PRINT A; \"[\"; B$; \"]\"; C%"]
    out = run(tarvik, board, third)
    check("after VAR CLEAR", out, BANNER + "> " + third[0] + "\r\n 0[] 0\r\n> ")


def full_program_area(tarvik, board):
    # An empty source line takes 4 bytes stored, so 70000 of them overflow the area. The
    # first two lines (15 and 10 bytes) put the area's limit inside a line header.
    program = ["PRINT \"first!!\"", "GOTO last"] + [""] * 70000 + ["last: PRINT \"never stored\""]
    out = run(tarvik, board, ["AUTOSAVE"] + program + ["\x1a"])
    check("full area: the save", out[-60:].endswith(
        " stored\"\r\nError: Not enough memory for Cfunction\r\n> \r\n> "), True)
    image = flash(board)
    n, end = stored_lines(image)
    area = image[PROG:PROG + PROG_SIZE]
    # Whole lines only (15 and 10 bytes, then the empty lines of 4), then three zero bytes
    # and erased flash. Writing stops 5 bytes short of the end: the save ended once the
    # position reached that limit, or before an empty line that it would have cut.
    limit = PROG_SIZE - 5
    check("full area: whole lines", (end - 25) % 4 == 0 and n == (end - 25) // 4 + 2, True)
    check("full area: the end", area[end:end + 3], b"\x00\x00\x00")
    check("full area: erased after it", set(area[end + 3:]), {0xFF})
    check("full area: no room was left", limit - 2 <= end < limit + 4, True)
    out = run(tarvik, board, ["RUN", "AUTOSAVE", "PRINT \"replaced\"", "\x1a", "RUN"])
    check("full area: after the restart", out, BANNER + "> RUN\r\nfirst!!\r\n[2] GoTo last\r\n"
          "Error: Cannot find label\r\n> AUTOSAVE\r\nPRINT \"replaced\"\r\nSaved 19 bytes\r\n> \r\n> RUN\r\n"
          "replaced\r\n> ")


def font_that_does_not_fit(tarvik, board):
    # The program fits with some 4 KB to spare, its 1100-word font does not: the save
    # keeps the program and writes no font record at all.
    words = ["%08X" % (0x01010101 * (i % 200)) for i in range(1100)]
    font = ["DEFINEFONT #3"] + ["  " + " ".join(words[i:i + 25]) for i in range(0, 1100, 25)] + ["END DEFINEFONT"]
    program = ["PRINT \"small\": END"] + font + [""] * 61900
    out = run(tarvik, board, ["AUTOSAVE"] + program + ["\x1a"])
    check("font: the save", out.endswith("\r\nError: Not enough memory\r\n> \r\n> "), True)
    image = flash(board)
    n, end = stored_lines(image)
    check("font: stored lines", n, len(program) - 1)  # a final empty line is not stored
    area = image[PROG:PROG + PROG_SIZE]
    at = (end + 1 + 7) // 8 * 8
    check("font: the marker after the program", area[end:at + 4], bytes(at - end) + b"\xff" * 4)
    check("font: no record", set(area[at + 4:]), {0xFF})
    out = run(tarvik, board, ["RUN"])
    check("font: after the restart", out, BANNER + "> RUN\r\nsmall\r\n> ")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvik", required=True)
    a = ap.parse_args()
    for case in (program_survives_restart, saved_variables_survive_restart, full_program_area,
                 font_that_does_not_fit):
        before = len(failures)
        with tempfile.TemporaryDirectory() as board:
            case(a.tarvik, board)
        print("%s %s" % ("FAIL" if len(failures) > before else "ok", case.__name__))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
