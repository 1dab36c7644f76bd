/*
 * Turns bytes into lines of BASIC by walking down a small grammar, where a byte modulo the number
 * of options picks a branch or a list entry. GenerateBasic builds a Generator, whose constructor
 * sorts the firmware's keyword tables into lists, and Run then makes one line at a time. The
 * grammar methods share the read position in the input and the line buffer they append to. The
 * order of the draws is thus part of the input format: a new list entry, case or Pick call can
 * make stored inputs yield other programs.
 */
#include "Grammar.h"

#include <cstring>

#include "Tarvik.h"

namespace fuzz {

namespace {

constexpr int kMaxLines = 40;
// Expr counts down to this level and then writes a plain atom. Callers start at 0, 1 or 2, so a
// subscript begun at 2 can nest two levels before its atoms.
constexpr int kMaxDepth = 4;

// Literals at the edges: integer and float limits, radix forms, malformed numbers.
const char *const kNumbers[] = {
    "0",
    "1",
    "-1",
    "2",
    "3",
    "7",
    "10",
    "16",
    "31",
    "32",
    "63",
    "64",
    "100",
    "127",
    "128",
    "255",
    "256",
    "1000",
    "32767",
    "32768",
    "65535",
    "65536",
    "2147483647",
    "-2147483648",
    "4294967295",
    "4294967296",
    "9223372036854775807",
    "-9223372036854775808",
    "9223372036854775808",
    "1e38",
    "3.4e38",
    "3.5e38",
    "1e39",
    "-1e38",
    "1e-38",
    "1e-45",
    "1e-46",
    "0.5",
    "-0.5",
    "1.5",
    "2.5",
    ".1",
    "0.0001",
    "&HFF",
    "&H7FFFFFFF",
    "&H80000000",
    "&HFFFFFFFF",
    "&HFFFFFFFFFFFFFFFF",
    "&H",
    "&O777",
    "&B1011",
    "&B",
    "1E",
    "1E+",
    "1e400",
    ".",
    "00000000000000000001",
    "123456789012345678901234567890",
    "65001",
    "65002",
    "-32768",
    "1.#INF",
    "64",
    "24681357",
};

// The quotes belong to the entries, as Put copies them unchanged. Commas, colons and comment signs
// inside quotes check that they are taken as text, and the string left open takes in whatever
// follows it on the line.
const char *const kStrings[] = {
    "\"\"",     "\"a\"",   "\"abc\"",   "\"Hello, World\"", "\"123\"",       "\"-1.5e3\"",
    "\"&HFF\"", "\" \"",   "\"\"\"",    "\"unterminated",   "\",\"",         "\":\"",
    "\"'\"",    "\"A:B\"", "\"COM1:\"", "\"RUN\"",          "\"VQ.PROMPT\"",
};

// The list is short so that a name set on one line is likely to be read on another. The two long
// names have 33 and 34 characters.
const char *const kNames[] = {
    "a",
    "b",
    "i",
    "n",
    "x",
    "a$",
    "b$",
    "s$",
    "n%",
    "i%",
    "x!",
    "a.b",
    "VQ.X",
    "_u",
    "abcdefghijklmnopqrstuvwxyz0123456",
    "abcdefghijklmnopqrstuvwxyz01234567",
    "A1",
    "Z9$",
};

// s$ is also in kNames, so one program can use it both with and without subscripts.
const char *const kArrays[] = {"arr", "s$", "m%", "q"};
// 10 and 20 are also numbers that Line can put before a line, so a GOTO or GOSUB can find its
// target.
const char *const kLabels[] = {"L1", "L2", "Lx", "10", "20", "65001", "0"};
// These serve as the names in SUB and FUNCTION headers, as statements and as calls inside
// expressions, so a definition and its use can meet.
const char *const kSubs[] = {"Sb", "Fn", "VQ.PROMPT", "VQ.STARTUP", "Rec"};
const char *const kTypes[] = {"INTEGER",         "FLOAT",    "STRING",
                              "STRING LENGTH 3", "INTEGER(", "NUMBER"};

// The words that statements test for after their keyword, as the firmware spells them.
const char *const kWords[] = {
    "ABORT",
    "ALL",
    "AUTOREFRESH",
    "AUTORUN",
    "BASE",
    "BAUDRATE",
    "BREAK",
    "CASE",
    "CLEAR",
    "COLOURCODE",
    "DEFAULT",
    "DISABLE",
    "DISPLAY",
    "DO",
    "ENABLE",
    "ERROR",
    "EXPLICIT",
    "FLASH",
    "FLOAT",
    "FOR",
    "IGNORE",
    "INTEGER",
    "IS",
    "KEY",
    "LCDPANEL",
    "LENGTH",
    "LIST",
    "LOWER",
    "MILLISECONDS",
    "NONE",
    "OFF",
    "ON",
    "PIN",
    "RESET",
    "RESTART",
    "RESTORE",
    "RTC CALIBRATE",
    "SAVE",
    "SERIAL PULLUP",
    "SKIP",
    "STRING",
    "TAB",
    "TITLE",
    "TOUCH",
    "UPPER",
    "USER",
    "VCC",
    "SLEEP",
    "SPEED",
    "DIN",
    "DOUT",
    "AIN",
    "INTH",
    "INTL",
    "OPEN",
    "READ",
    "WRITE",
    "CLOSE",
    "CONSOLE",
    "COM1:",
    "COM2:",
    "BYVAL",
    "BYREF",
    "AS",
    "TO",
    "STEP",
    "THEN",
    "ELSE",
    "GOTO",
    "GOSUB",
    "UNTIL",
    "WHILE",
    "LOCAL",
    "STATIC",
    "#1",
    "#",
    "AUTO",
    "NEW",
    "PAGES",
    "ST7735",
};

// Drawn anew for each gap between arguments. A double comma leaves an empty argument, and a colon
// ends the statement, so that the remaining arguments stand where a new statement begins.
const char *const kSeparators[] = {", ",   ",",   " ",  "; ",     " TO ",
                                   " AS ", " = ", ",,", " STEP ", ":"};

template <typename T, size_t N>
constexpr int Count(T (&)[N]) {
    return static_cast<int>(N);
}

class Generator {
public:
    // The input is not copied, so it must outlive the generator. The keyword lists have to be
    // filled before Run, as Command and Expr index them.
    Generator(const uint8_t *data, size_t size) : p_(data), end_(data + size) { CollectKeywords(); }

    Generated Run() {
        Generated g;
        // Only the lowest bit counts. An empty input gives false and no lines.
        g.asProgram = Byte() & 1;
        // The input is checked only between lines, so a line under way when the bytes run out is
        // still completed. The loop ends because Line draws at least one byte; bytes left after
        // the last permitted line are ignored.
        while (p_ < end_ && static_cast<int>(g.lines.size()) < kMaxLines) {
            line_.clear();
            Line();
            g.lines.push_back(line_);
        }
        return g;
    }

private:
    // Zeros past the end steer the grammar to its shortest way out: Statement picks Command, Args
    // writes nothing, and Expr goes straight to an atom. The recursion relies on this to end, so
    // case 0 must not recurse without limit.
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    // With one option or none no byte is used. The result is at most 255, so list entries from
    // index 256 on would not be reached.
    int Pick(int n) { return n <= 1 ? 0 : Byte() % n; }
    template <typename T, size_t N>
    const char *From(T (&list)[N]) {
        return list[Pick(static_cast<int>(N))];
    }
    void Put(const char *s) { line_ += s; }
    void Put(const std::string &s) { line_ += s; }

    void CollectKeywords() {
        // Both tables end at an entry with an empty name. The pointers are kept without copying
        // the names.
        for (int i = 0; commandtbl[i].name[0]; i++) commands_.push_back(commandtbl[i].name);
        for (int i = 0; tokentbl[i].name[0]; i++) {
            const s_tokentbl &t = tokentbl[i];
            size_t n = std::strlen(t.name);
            // The tests run in this order, so an operator goes in no other list. A function counts
            // only if its name ends in an opening parenthesis, because Expr writes the arguments
            // straight after it; entries that match no test are left out.
            if (t.type & KIND_OPERATOR) {
                operators_.push_back(t.name);
            } else if ((t.type & KIND_FUNCTION) && n && t.name[n - 1] == '(') {
                functions_.push_back(t.name);
            } else if (t.type & KIND_NOARGS) {
                constants_.push_back(t.name);
            }
        }
    }

    // [line number | label:] statement {: statement} [' comment]
    void Line() {
        // Two values in eight put something in front: 0 a number from 10 to 40 (a next byte of 3
        // gives 3 * 10 + 10 = 40), 1 a label.
        switch (Pick(8)) {
            case 0: Put(std::to_string(Pick(4) * 10 + 10) + " "); break;
            case 1: Put(std::string(From(kLabels)) + ": "); break;
            default: break;
        }
        int statements = 1 + Pick(3);
        for (int i = 0; i < statements; i++) {
            if (i) Put(Pick(6) ? ":" : " : ");
            Statement();
        }
        // A line whose bytes have run out gets this too, since Pick then returns 0.
        if (Pick(16) == 0) Put(" ' note");
    }

    void Statement() {
        // Repeated cases are weights: four values in ten give a firmware command and two a block
        // statement.
        switch (Pick(10)) {
            case 0:
            case 1:
            case 2:
            case 3: Command(); break;
            case 4: Assignment(); break;
            case 5:
            case 6: Structure(); break;
            case 7:
                Put(From(kSubs));
                Args();
                break;
            case 8:
                Put("PRINT ");
                Args();
                break;
            default: Raw(); break;
        }
    }

    void Command() {
        Put(commands_[Pick(static_cast<int>(commands_.size()))]);
        // One value in four leaves the space out, so the first argument runs into the keyword.
        if (Pick(4)) Put(" ");
        Args();
    }

    void Assignment() {
        if (Pick(4) == 0) Put("LET ");
        Target();
        Put(Pick(8) ? " = " : "=");
        Expr(0);
    }

    void Target() {
        if (Pick(3) == 0) {
            Put(From(kArrays));
            Put("(");
            Expr(2);
            if (Pick(2)) {
                Put(", ");
                Expr(2);
            }
            Put(")");
        } else {
            Put(From(kNames));
        }
    }

    // Block statements and their parts, so that loops, branches and subroutines nest.
    void Structure() {
        // Openers and closers are drawn independently, so blocks match only by chance. The default
        // case is value 23 alone; a new case needs a larger count here.
        switch (Pick(24)) {
            case 0:
                Put("FOR ");
                Put(From(kNames));
                Put(" = ");
                Expr(1);
                Put(" TO ");
                Expr(1);
                if (Pick(2)) {
                    Put(" STEP ");
                    Expr(1);
                }
                break;
            case 1:
                Put("NEXT");
                if (Pick(2)) {
                    Put(" ");
                    Put(From(kNames));
                }
                break;
            case 2:
                Put(Pick(2) ? "DO WHILE " : "DO UNTIL ");
                Expr(1);
                break;
            case 3: Put("DO"); break;
            case 4:
                Put(Pick(2) ? "LOOP UNTIL " : "LOOP WHILE ");
                Expr(1);
                break;
            case 5: Put("LOOP"); break;
            case 6:
                Put("IF ");
                Expr(1);
                Put(" THEN ");
                // This recursion has no depth limit of its own. It is bounded by the input, since
                // a further IF needs nonzero bytes: 5, 6, 0, 0, 1 give "IF 1 THEN " and the next
                // byte picks the inner statement.
                Statement();
                if (Pick(2)) {
                    Put(" ELSE ");
                    Statement();
                }
                break;
            case 7:
                Put("IF ");
                Expr(1);
                Put(" THEN");
                break;
            case 8:
                Put(Pick(2) ? "ELSEIF " : "ELSE");
                Expr(1);
                break;
            case 9: Put(Pick(2) ? "ENDIF" : "END IF"); break;
            case 10:
                Put("SELECT CASE ");
                Expr(1);
                break;
            case 11:
                Put("CASE ");
                Expr(1);
                if (Pick(2)) {
                    Put(Pick(2) ? " TO " : ", ");
                    Expr(1);
                }
                break;
            case 12: Put(Pick(2) ? "CASE ELSE" : "END SELECT"); break;
            case 13:
                Put(Pick(2) ? "SUB " : "FUNCTION ");
                Put(From(kSubs));
                Params();
                break;
            case 14: Put(Pick(2) ? "END SUB" : "END FUNCTION"); break;
            case 15:
                Put(Pick(2) ? "GOSUB " : "GOTO ");
                Put(From(kLabels));
                break;
            case 16: Put("RETURN"); break;
            case 17:
                Put(Pick(2) ? "DIM " : "LOCAL ");
                Declaration();
                break;
            case 18:
                Put("ON ERROR ");
                // The second byte is drawn only if the first does not choose ABORT, which gives
                // the three words about equal odds.
                Put(Pick(3) == 0 ? "ABORT" : Pick(2) ? "SKIP" : "IGNORE");
                if (Pick(2)) {
                    Put(" ");
                    Expr(1);
                }
                break;
            case 19:
                Put("ON ");
                Expr(1);
                Put(Pick(2) ? " GOTO " : " GOSUB ");
                Put(From(kLabels));
                Put(",");
                Put(From(kLabels));
                break;
            case 20:
                Put("EXIT ");
                Put(Pick(3) == 0 ? "FOR" : Pick(2) ? "DO" : "SUB");
                break;
            case 21:
                Put("CONST ");
                Put(From(kNames));
                Put(" = ");
                Expr(1);
                break;
            case 22:
                Put("READ ");
                Target();
                break;
            default:
                Put("DATA ");
                Args();
                break;
        }
    }

    void Params() {
        // Leaves out the return type as well as the list. An empty pair of parentheses comes
        // instead from a count of 0 below.
        if (Pick(4) == 0) return;
        Put("(");
        int n = Pick(4);
        for (int i = 0; i < n; i++) {
            if (i) Put(", ");
            Put(From(kNames));
            if (Pick(4) == 0) Put("()");
            if (Pick(4) == 0) {
                Put(" AS ");
                Put(From(kTypes));
            }
        }
        Put(")");
        // Written after SUB as well as FUNCTION, since Params is not told which keyword came
        // before.
        if (Pick(4) == 0) {
            Put(" AS ");
            Put(From(kTypes));
        }
    }

    void Declaration() {
        if (Pick(3)) Put(std::string(From(kTypes)) + " ");
        int n = 1 + Pick(3);
        for (int i = 0; i < n; i++) {
            if (i) Put(", ");
            if (Pick(2)) {
                Put(From(kArrays));
                Put("(");
                Expr(2);
                if (Pick(2)) {
                    Put(",");
                    Expr(2);
                }
                Put(")");
            } else {
                Put(From(kNames));
            }
            if (Pick(4) == 0) {
                Put(" = ");
                Expr(2);
            }
        }
    }

    void Args() {
        int n = Pick(6);
        for (int i = 0; i < n; i++) {
            // The separator is written even if the argument after it turns out empty: bytes 2, 3,
            // 1, 0, 1 give an empty argument, a comma and a word, ",ALL".
            if (i) Put(From(kSeparators));
            switch (Pick(10)) {
                case 0:
                case 1: Put(From(kWords)); break;
                case 2: Put(From(kStrings)); break;
                case 3: break;  // an empty argument
                default: Expr(0); break;
            }
        }
    }

    void Expr(int depth) {
        if (depth >= kMaxDepth) {
            Atom();
            return;
        }
        switch (Pick(12)) {
            case 0:
            case 1:
            case 2: Atom(); break;
            case 3:
            case 4:
                Expr(depth + 1);
                Put(" ");
                // Operands get no parentheses of their own, so the firmware's precedence rules
                // decide the grouping. The list must not be empty, as Pick(0) still gives index 0;
                // the same holds for the other keyword lists.
                Put(operators_[Pick(static_cast<int>(operators_.size()))]);
                Put(" ");
                Expr(depth + 1);
                break;
            case 5:
            case 6: {
                // The name brings its own opening parenthesis.
                Put(functions_[Pick(static_cast<int>(functions_.size()))]);
                int n = Pick(4);
                for (int i = 0; i < n; i++) {
                    if (i) Put(Pick(8) ? ", " : ",");
                    // A skipped argument keeps its comma, which gives calls with gaps.
                    if (Pick(4)) Expr(depth + 1);
                }
                // The parenthesis stays open for one value in twelve, and also when the input has
                // run out.
                if (Pick(12)) Put(")");
                break;
            }
            case 7:
                // Signs can pile up: bytes 7, 1, 0, 0, 2 give "--1", as the literal picked is
                // itself negative.
                Put(Pick(2) ? "-" : "NOT ");
                Expr(depth + 1);
                break;
            case 8:
                Put("(");
                Expr(depth + 1);
                if (Pick(12)) Put(")");
                break;
            case 9: Put(constants_[Pick(static_cast<int>(constants_.size()))]); break;
            case 10:
                Put(From(kArrays));
                Put("(");
                Expr(depth + 1);
                Put(")");
                break;
            default:
                Put(From(kSubs));
                Put("(");
                Expr(depth + 1);
                Put(")");
                break;
        }
    }

    void Atom() {
        switch (Pick(6)) {
            case 0:
            case 1: Put(From(kNumbers)); break;
            // The number is the byte's own value, 65 giving "65", so a small change to the input
            // changes the number directly.
            case 2: Put(std::to_string(Byte())); break;
            case 3: Put(From(kStrings)); break;
            default: Put(From(kNames)); break;
        }
    }

    // A few bytes as they are, for what the grammar cannot say.
    void Raw() {
        int n = 1 + Pick(8);
        for (int i = 0; i < n; i++) {
            // The remainder keeps the character between 0x20 and 0x7E, so no CR or LF can split
            // the line; byte 0x41 becomes 0x61, an "a".
            char c = static_cast<char>(0x20 + Byte() % 0x5F);
            line_ += c;
        }
    }

    const uint8_t *p_, *end_;
    // The line being built. Put only appends, so Run must clear it before each line.
    std::string line_;
    std::vector<const char *> commands_, functions_, operators_, constants_;
};

}  // namespace

// The same bytes and keyword tables give the same lines, which lets a failing input be replayed.
Generated GenerateBasic(const uint8_t *data, size_t size) {
    return Generator(data, size).Run();
}

}  // namespace fuzz
