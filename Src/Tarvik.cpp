// The interpreter core. A typed or stored line is tokenised once: keywords become
// one-byte tokens, statements end in zero bytes and stored lines carry a header.
// ExecuteProgram walks the tokens statement by statement and calls each statement's
// handler; error() prints the system's error report and returns to the prompt, or to
// the failing statement's skip point under ON ERROR. The scanning helpers here
// (makeargs, checkstring, findline, ...) are what every statement handler parses with.
#include "Tarvik.h"

#include <cstdarg>
#include <cstring>

#include "Commands.h"
#include "Draw.h"
#include "Editor.h"
#include "External.h"
#include "FileIO.h"
#include "Flash.h"
#include "Functions.h"
#include "I2C.h"
#include "Memory.h"
#include "Onewire.h"
#include "Operators.h"
#include "PWM.h"
#include "SPI.h"
#include "SerialFileIO.h"
#include "Touch.h"
#include "VQ_Custom.h"
#include "VQ_Misc.h"
#include "XModem.h"
#include "main.h"
#include "stm32l4xx_hal.h"

#include "Tarvik_tables.h"

int CommandTableSize, TokenTableSize;

// Folds 'A'-'Z' and the Latin-1 capitals 0xC1-0xC4, 0xC6-0xDA to lower case; 0xC5 and
// 0xDB-0xDF stay as they are.
constexpr auto MakeCharmap() {
    struct Map {
        unsigned char m[256];
    } map{};
    for (int i = 0; i < 256; i++) {
        int c = i;
        if (c >= 'A' && c <= 'Z') c += 0x20;
        if ((c >= 0xC1 && c <= 0xC4) || (c >= 0xC6 && c <= 0xDA)) c += 0x20;
        map.m[i] = static_cast<unsigned char>(c);
    }
    return map;
}
constexpr auto kCharmap = MakeCharmap();
const unsigned char charmap[256] = {
#define R(i) kCharmap.m[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

unsigned char tokenTHEN, tokenELSE, tokenGOTO, tokenEQUAL, tokenTO, tokenSTEP, tokenWHILE, tokenUNTIL,
    tokenGOSUB, tokenAS, tokenFOR;
unsigned char cmdIF, cmdENDIF, cmdEND_IF, cmdELSEIF, cmdELSE_IF, cmdELSE, cmdSELECT_CASE, cmdCASE,
    cmdCASE_ELSE, cmdEND_SELECT, cmdSUB, cmdFUN, cmdIRET;

unsigned char inpbuf[STRINGSIZE];
unsigned char tknbuf[TKNBUF_SIZE];

unsigned char *cmdline;
unsigned char *nextstmt;
int cmdtoken;
unsigned char *CurrentLinePtr;
int TraceOn;
unsigned char *ProgFlash;
jmp_buf mark;
jmp_buf ErrNext;
int OptionErrorAbort;
int VQerrno;
char VQErrMsg[MAXSTRLEN + 1];
unsigned char *StartEditPoint;
int StartEditChar;
unsigned char *ContinuePoint;
unsigned char *CFunctionFlash;
unsigned char *FontTable[16];

namespace {

constexpr uint32_t STACK_GUARD = 0x10002CFFu;  // 4864 bytes of the 16 KB data RAM in use

inline bool IsHexDigit(int c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline int Upper(int c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }
// Characters a keyword's last character may be followed by without ending a name.
inline bool EndsInNameChar(int c) {
    return IsNameChar(c) || c == '!' || c == '$' || c == '%';
}

// Matches the keyword `kw` at `p` (both upper-cased): a space in the keyword matches one
// or more spaces, spaces before a "(" of the keyword are skipped. Returns the length of
// input matched, or 0.
int MatchKeyword(const char *kw, const unsigned char *p, bool commandTable) {
    const unsigned char *start = p;
    const char *k = kw;
    while (*k) {
        if (*k == ' ') {
            if (*p != ' ') return 0;
            while (*p == ' ') p++;
            k++;
            continue;
        }
        if (*k == '(') {
            while (*p == ' ') p++;
        }
        if (Upper(*p) != Upper(static_cast<unsigned char>(*k))) return 0;
        p++;
        k++;
    }
    char last = kw[std::strlen(kw) - 1];
    if (commandTable) {
        if (last != '(' && IsNameChar(*p)) return 0;
    } else if (EndsInNameChar(static_cast<unsigned char>(last)) && IsNameChar(*p)) {
        return 0;
    }
    return static_cast<int>(p - start);
}

// Output of the tokeniser, bounded by tknbuf (three zero bytes must still fit).
struct TokenOut {
    unsigned char *q = tknbuf;
    void Put(int c) {
        if (q >= tknbuf + TKNBUF_SIZE - 3) error("Line is too long");
        *q++ = static_cast<unsigned char>(c);
    }
};

// Before "(": drop spaces that follow a name character, so A (1) is stored as A(1).
void BracketRule(TokenOut &out, const unsigned char *floor) {
    unsigned char *e = out.q;
    while (e > floor && e[-1] == ' ') e--;
    if (e < out.q && e > floor) {
        int c = e[-1];
        if (IsNameChar(c) || c == '!' || c == '$' || c == '%') out.q = e;
    }
}

void CopyChar(TokenOut &out, const unsigned char *&p, const unsigned char *floor) {
    if (*p == '(') BracketRule(out, floor);
    out.Put(*p++);
}

void CopyName(TokenOut &out, const unsigned char *&p) {
    while (IsNameChar(*p)) out.Put(*p++);
}

// A label at the start of a line: a name of at most 33 characters directly followed by ':'.
int LabelLength(const unsigned char *p) {
    if (!IsNameStart(*p)) return 0;
    int n = 1;
    while (IsNameChar(p[n]) && n <= MAXVARLEN) n++;
    if (n > MAXVARLEN || p[n] != ':') return 0;
    return n;
}

// Looks the input up in tokentbl: the first entry that matches in table order.
int MatchToken(const unsigned char *p, int *len) {
    for (int i = 0; i < TokenTableSize - 1; i++) {
        int n = MatchKeyword(tokentbl[i].name, p, false);
        if (n) {
            *len = n;
            return i;
        }
    }
    return -1;
}

// Looks the input up in commandtbl: the longest keyword wins, ties to the lower index.
int MatchCommand(const unsigned char *p, int *len) {
    int best = -1, bestLen = 0;
    for (int i = 0; i < CommandTableSize - 1; i++) {
        int n = MatchKeyword(commandtbl[i].name, p, true);
        if (n > bestLen) {
            best = i;
            bestLen = n;
        }
    }
    *len = bestLen;
    return best;
}

}  // namespace

// ---- Tokeniser ----------------------------------------------------------------------------

void tokenise(int console) {
    for (unsigned char *c = inpbuf; *c; c++) {
        *c &= 0x7F;
        if (*c < 0x20 || *c == 0x7F) *c = ' ';
    }
    tknbuf[0] = 0;
    TokenOut out;
    const unsigned char *p = inpbuf;
    const unsigned char *first = SkipSpace(inpbuf);
    bool hexRun = true;
    for (int i = 0; i < 8; i++) {
        if (!IsHexDigit(first[i])) {
            hexRun = false;
            break;
        }
    }
    if (!hexRun && IsDigit(*first)) {
        long nbr = 0;
        p = first;
        while (IsDigit(*p)) {
            if (nbr <= MAXLINENBR) nbr = nbr * 10 + (*p - '0');
            p++;
        }
        if (nbr < 1 || nbr > MAXLINENBR) nbr = NO_LINE_NUMBER;
        out.Put(LINE_START);
        out.Put(static_cast<int>(nbr >> 8));
        out.Put(static_cast<int>(nbr & 0xFF));
    } else if (!console) {
        out.Put(LINE_START);
        out.Put(NO_LINE_NUMBER >> 8);
        out.Put(NO_LINE_NUMBER & 0xFF);
    }
    unsigned char *floor = out.q;  // trailing spaces are never removed below the header
    bool stmtStart = true, lineStart = true;
    const unsigned char tokThen = static_cast<unsigned char>(GetTokenValue("Then"));
    const unsigned char tokElse = static_cast<unsigned char>(GetTokenValue("Else"));
    const unsigned char cmdLet = static_cast<unsigned char>(GetCommandValue("Let"));
    const unsigned char cmdRem = static_cast<unsigned char>(GetCommandValue("Rem"));
    const unsigned char cmdPrint = static_cast<unsigned char>(GetCommandValue("Print"));

    while (*p) {
        if (*p == ' ') {
            out.Put(*p++);
        } else if (*p == '"') {
            out.Put(*p++);
            while (*p && *p != '"') out.Put(*p++);
            out.Put('"');
            if (*p) p++;
        } else if (*p == '\'') {
            while (*p) out.Put(*p++);
        } else if (*p == ':') {
            out.Put(0);
            p++;
            while (*p == ':') {
                out.Put(' ');
                out.Put(0);
                p++;
            }
            stmtStart = true;
        } else if (IsDigit(*p) || *p == '.') {
            while (IsDigit(*p) || *p == '.' || *p == 'E' || *p == 'e') {
                if ((*p == 'E' || *p == 'e') && (p[1] == '+' || p[1] == '-')) out.Put(*p++);
                out.Put(*p++);
            }
            stmtStart = false;
        } else if (!stmtStart) {
            int len, i = MatchToken(p, &len);
            if (i >= 0) {
                unsigned char tok = static_cast<unsigned char>(C_BASETOKEN + i);
                out.Put(tok);
                p += len;
                stmtStart = tok == tokThen || tok == tokElse;
            } else {
                if (IsNameStart(*p)) CopyName(out, p);
                else CopyChar(out, p, floor);
                stmtStart = lineStart = false;
            }
        } else {
            int len = 0, i = -1;
            if (*p == '?') {
                i = cmdPrint - C_BASETOKEN;
                len = 1;
            } else {
                i = MatchCommand(p, &len);
            }
            if (i >= 0) {
                unsigned char tok = static_cast<unsigned char>(C_BASETOKEN + i);
                out.Put(tok);
                p += len;
                stmtStart = lineStart = false;
                if (tok == cmdRem) {
                    while (*p) out.Put(*p++);
                }
            } else if (int n = lineStart ? LabelLength(p) : 0) {
                out.Put(LABEL_MARK);
                out.Put(n);
                for (int k = 0; k < n; k++) out.Put(*p++);
                p++;  // the ':'
                lineStart = false;
            } else if (IsNameStart(*p)) {
                const unsigned char *e = SkipSpace(skipvar(const_cast<unsigned char *>(p), 1));
                if (*e == '=') out.Put(cmdLet);
                CopyName(out, p);
                stmtStart = lineStart = false;
            } else {
                CopyChar(out, p, floor);
                stmtStart = lineStart = false;
            }
        }
    }
    while (out.q > floor && out.q[-1] == ' ') out.q--;
    out.q[0] = out.q[1] = out.q[2] = 0;
}

int GetCommandValue(const char *n) {
    for (int i = 0; i < CommandTableSize - 1; i++) {
        if (str_equal(reinterpret_cast<const unsigned char *>(n),
                      reinterpret_cast<const unsigned char *>(commandtbl[i].name))) {
            return C_BASETOKEN + i;
        }
    }
    error("Internal fault (sorry)");
}

int GetTokenValue(const char *n) {
    for (int i = 0; i < TokenTableSize - 1; i++) {
        if (str_equal(reinterpret_cast<const unsigned char *>(n),
                      reinterpret_cast<const unsigned char *>(tokentbl[i].name))) {
            return C_BASETOKEN + i;
        }
    }
    error("Internal fault (sorry)");
}

int str_equal(const unsigned char *s1, const unsigned char *s2) {
    while (charmap[*s1] == charmap[*s2]) {
        if (*s1 == 0) return 1;
        s1++;
        s2++;
    }
    return 0;
}

int mem_equal(const unsigned char *s1, const unsigned char *s2, int i) {
    if (charmap[*s1] != charmap[*s2]) return 0;
    while (--i > 0) {
        if (charmap[*++s1] != charmap[*++s2]) return 0;
    }
    return 1;
}

int strncasecmp(const unsigned char *s1, const unsigned char *s2, int n) {
    for (; n > 0; n--, s1++, s2++) {
        int d = charmap[*s1] - charmap[*s2];
        if (d != 0) return d;
        if (*s1 == 0) return 0;
    }
    return 0;
}

void makeupper(unsigned char *p) {
    for (; *p; p++) {
        if (*p >= 'a' && *p <= 'z') *p -= 0x20;
    }
}

unsigned char *skipvar(unsigned char *p, int noerror) {
    unsigned char *start = p;
    p = SkipSpace(p);
    if (!IsNameStart(*p)) return start;
    unsigned char *name = p;
    while (IsNameChar(*p)) p++;
    if (*p == '$' || *p == '%' || *p == '!') p++;
    if (p - name > MAXVARLEN) {
        if (noerror) return p;
        error("Variable name too long");
    }
    unsigned char *after = p;
    unsigned char *q = SkipSpace(p);
    if (*q != '(') return after;
    p = q + 1;
    int depth = 1;
    while (depth > 0) {
        if (*p == 0) {
            if (noerror) return p;
            error("Expected closing bracket");
        }
        if (*p == '"') {
            p++;
            while (*p && *p != '"') p++;
            if (*p == 0) continue;
        } else if (*p == '(' || (IsTokenToken(*p) && (TokenType(*p) & KIND_FUNCTION))) {
            depth++;
        } else if (*p == ')') {
            depth--;
        }
        p++;
    }
    return p;
}

// ---- Statement loop -----------------------------------------------------------------------

void CheckStack(void) {
    if (BoardStackPointer() <= STACK_GUARD) error("Expression is too complex");
}

namespace {

// Calls the handler of the statement at p. An error skipped under ON ERROR comes back
// here through ErrNext and abandons just this statement.
void Dispatch(unsigned char *p) {
    if (IsCommandToken(*p)) {
        cmdtoken = *p;
        targ = KIND_COMMAND;
        commandtbl[*p - C_BASETOKEN].fptr();
    } else if (IsNameStart(*p)) {
        int i = FindSubFun(p, 0);
        if (i < 0) error("Unknown command");
        DefinedSubFun(0, p, i, nullptr, nullptr, nullptr, nullptr);
    } else {
        error("Invalid character: @", *p);
    }
}

void RunStatement(unsigned char *p) {
    volatile int savedLocalIndex = LocalIndex;
    if (setjmp(ErrNext) != 0) {
        LocalIndex = savedLocalIndex;
        ClearTempMemory();
        return;
    }
    Dispatch(p);
}

}  // namespace

void ExecuteProgram(unsigned char *p) {
    // A nested loop (a user FUNCTION) leaves the skip point of its caller in force.
    jmp_buf outerErrNext;
    std::memcpy(outerErrNext, ErrNext, sizeof(jmp_buf));
    for (;;) {
        p = SkipSpace(p);
        if (*p == 0) p++;
        if (*p == LINE_START) {
            CurrentLinePtr = p;
            if (TraceOn && p >= ProgFlash && p < ProgFlash + PROG_FLASH_SIZE) {
                char num[16];
                IntToStr(num, CountLines(p), 10);
                VQPrintString("[");
                VQPrintString(num);
                VQPrintString("]");
                uSec(1000);
            }
            p += 3;
        }
        p = SkipSpace(p);
        if (*p == LABEL_MARK) {
            p += p[1] + 2;
            p = SkipSpace(p);
        }
        if (*p == 0xFF) break;
        if (*p == 0) {
            if (p[1] == 0) break;
            continue;
        }
        cmdline = SkipSpace(p + 1);
        nextstmt = p;
        while (*nextstmt) nextstmt++;
        if (*p != '\'') RunStatement(p);
        if (OptionErrorAbort > 0) OptionErrorAbort--;
        if (TempMemoryIsChanged) ClearTempMemory();
        BoardStatementEnd();
        CheckAbort();
        check_interrupt();
        p = nextstmt;
        if (p[0] == 0 && p[1] == 0) break;
    }
    std::memcpy(ErrNext, outerErrNext, sizeof(jmp_buf));
}

// ---- Errors ----------------------------------------------------------------------------------

namespace {

[[noreturn]] void Report(const char *msg, bool literal, va_list ap) {
    if (VQerrno == 0) VQerrno = 16;
    std::strncpy(VQErrMsg, msg, MAXSTRLEN);
    VQErrMsg[MAXSTRLEN] = 0;
    if (OptionErrorAbort != 0) longjmp(ErrNext, 1);

    // Format the message before anything can disturb its arguments.
    char text[2 * STRINGSIZE];
    size_t n = 0;
    auto add = [&](const char *s) {
        while (*s && n < sizeof(text) - 1) text[n++] = *s++;
    };
    for (const char *m = msg; *m; m++) {
        char num[24];
        if (!literal && *m == '%') {
            IntToStr(num, va_arg(ap, int), 10);
            add(num);
        } else if (!literal && *m == '$') {
            add(va_arg(ap, const char *));
        } else if (!literal && *m == '@') {
            char c[2] = {static_cast<char>(va_arg(ap, int)), 0};
            add(c);
        } else {
            char c[2] = {*m, 0};
            add(c);
        }
    }
    text[n] = 0;

    LoadOptions();
    if (VQCharPos > 1) VQPrintString("\r\n");
    if (CurrentLinePtr) {
        if (*CurrentLinePtr != LINE_START) {
            CurrentLinePtr = FindLineStart(CurrentLinePtr);
        }
        if (CurrentLinePtr) {
            llist(tknbuf, CurrentLinePtr);
            unsigned char *line = SkipSpace(tknbuf);
            char num[16];
            IntToStr(num, CountLines(CurrentLinePtr), 10);
            VQPrintString("[");
            VQPrintString(num);
            VQPrintString("] ");
            VQPrintString(reinterpret_cast<char *>(line));
            VQPrintString("\r\n");
            StartEditPoint = CurrentLinePtr;
            StartEditChar = 0;
        }
    }
    VQPrintString("Error");
    if (*msg) {
        VQPrintString(": ");
        VQPrintString(text);
        VQPrintString("\r\n");
    }
    uSec(100000);
    longjmp(mark, 1);
}

}  // namespace

void error(const char *msg, ...) {
    va_list ap;
    va_start(ap, msg);
    Report(msg, false, ap);
}

void ErrorLiteral(const char *text) {
    va_list ap{};
    Report(text, true, ap);
}

void NotBuilt(const char *what) { error("$ is not available in this version", what); }

// ---- Initialisation and run-time reset --------------------------------------------------

void InitBasic(void) {
    DefaultType = TYPE_FLOAT;
    CommandTableSize = static_cast<int>(sizeof(commandtbl) / sizeof(commandtbl[0]));
    TokenTableSize = static_cast<int>(sizeof(tokentbl) / sizeof(tokentbl[0]));
    ClearRuntime();
    StartEditChar = 0;
    TraceOn = 0;
    StartEditPoint = nullptr;
    tokenTHEN = static_cast<unsigned char>(GetTokenValue("Then"));
    tokenELSE = static_cast<unsigned char>(GetTokenValue("Else"));
    tokenGOTO = static_cast<unsigned char>(GetTokenValue("GoTo"));
    tokenEQUAL = static_cast<unsigned char>(GetTokenValue("="));
    tokenTO = static_cast<unsigned char>(GetTokenValue("To"));
    tokenSTEP = static_cast<unsigned char>(GetTokenValue("Step"));
    tokenWHILE = static_cast<unsigned char>(GetTokenValue("While"));
    tokenUNTIL = static_cast<unsigned char>(GetTokenValue("Until"));
    tokenGOSUB = static_cast<unsigned char>(GetTokenValue("GoSub"));
    tokenAS = static_cast<unsigned char>(GetTokenValue("As"));
    tokenFOR = static_cast<unsigned char>(GetTokenValue("For"));
    cmdIF = static_cast<unsigned char>(GetCommandValue("If"));
    cmdENDIF = static_cast<unsigned char>(GetCommandValue("EndIf"));
    cmdEND_IF = static_cast<unsigned char>(GetCommandValue("End If"));
    cmdELSEIF = static_cast<unsigned char>(GetCommandValue("ElseIf"));
    cmdELSE_IF = static_cast<unsigned char>(GetCommandValue("Else If"));
    cmdELSE = static_cast<unsigned char>(GetCommandValue("Else"));
    cmdSELECT_CASE = static_cast<unsigned char>(GetCommandValue("Select Case"));
    cmdCASE = static_cast<unsigned char>(GetCommandValue("Case"));
    cmdCASE_ELSE = static_cast<unsigned char>(GetCommandValue("Case Else"));
    cmdEND_SELECT = static_cast<unsigned char>(GetCommandValue("End Select"));
    cmdSUB = static_cast<unsigned char>(GetCommandValue("Sub"));
    cmdFUN = static_cast<unsigned char>(GetCommandValue("Function"));
    cmdIRET = static_cast<unsigned char>(GetCommandValue("IReturn"));
}

void ClearRuntime(void) {
    NextDataLine = ProgFlash;
    NextData = nullptr;
    forindex = doindex = gosubindex = 0;
    LocalIndex = 0;
    InterruptReturn = nullptr;
    TempMemoryIsChanged = 1;
    ClearVars(0);
    OptionExplicit = 0;
    DefaultType = TYPE_FLOAT;
    ClearDS18B20Timers();
    CloseAllFiles();
    ClearExternalIO();
    VQErrMsg[0] = 0;
    VQerrno = 0;
    OptionErrorAbort = 0;
    InitHeap();
    m_alloc(0);
    varcnt = 0;
    ContinuePoint = nullptr;
    for (auto &s : subfun) s = nullptr;
}

void ClearProgram(void) {
    ClearRuntime();
    StartEditPoint = nullptr;
    StartEditChar = 0;
    TraceOn = 0;
}

// ---- Program scanning -------------------------------------------------------------------

namespace {

inline bool InProgram(const unsigned char *p) { return p >= ProgFlash && p < ProgFlash + PROG_FLASH_SIZE; }

// Steps over a line header and a label at p; returns the first byte of the statements.
unsigned char *SkipHeader(unsigned char *p) {
    if (*p == LINE_START) p += 3;
    p = SkipSpace(p);
    if (*p == LABEL_MARK) p = SkipSpace(p + p[1] + 2);
    return p;
}

}  // namespace

unsigned char *FindLineStart(const unsigned char *target) {
    unsigned char *p = ProgFlash, *line = nullptr;
    while (p < ProgFlash + PROG_FLASH_SIZE) {
        if (*p == 0xFF || (p[0] == 0 && p[1] == 0)) break;
        if (*p == LINE_START) {
            line = p;
            p = SkipHeader(p);
        } else if (*p == 0) {
            p++;
            continue;
        }
        if (p > target) break;
        while (*p) p++;  // to the end of this statement
        if (target <= p) break;
    }
    return line;
}

void PrepareProgram(int ErrAbort) {
    for (int i = 3; i < 16; i++) FontTable[i] = nullptr;
    CFunctionFlash = nullptr;
    int n = 0;
    unsigned char *p = ProgFlash;
    if (*p != 0xFF) {
        for (;;) {
            p = GetNextCommand(p, &CurrentLinePtr, nullptr);
            if (*p == 0 || *p == 0xFF) break;
            if (*p == cmdSUB || *p == cmdFUN) {
                if (n == MAXSUBFUN) {
                    if (ErrAbort) error("Too many subroutines and functions");
                } else {
                    subfun[n] = p;
                    unsigned char *q = SkipSpace(p + 1);
                    if (IsNameStart(*q)) {
                        n++;
                    } else if (ErrAbort) {
                        error("Invalid identifier");
                    }
                }
            }
            while (*p) p++;
        }
        // The embedded-routine area starts at the word boundary after the first non-zero
        // byte that follows the program's end.
        while (*p == 0 && InProgram(p)) p++;
        if (InProgram(p)) {
            uintptr_t a = (reinterpret_cast<uintptr_t>(p) + 4) & ~static_cast<uintptr_t>(3);
            CFunctionFlash = reinterpret_cast<unsigned char *>(a);
        }
    }
    if (n < MAXSUBFUN) subfun[n] = nullptr;
    CurrentLinePtr = nullptr;
    if (CFunctionFlash) {
        unsigned char *r = CFunctionFlash;
        while (InProgram(r) && r + 8 <= ProgFlash + PROG_FLASH_SIZE) {
            uint32_t id, size;
            std::memcpy(&id, r, 4);
            std::memcpy(&size, r + 4, 4);
            if (id == 0xFFFFFFFFu) break;
            if (id < 16) FontTable[id] = r + 8;
            r += 8 + (size & ~3u);
        }
    }
    if (ErrAbort) {
        for (int i = 0; i < n; i++) {
            unsigned char *a = SkipSpace(subfun[i] + 1);
            for (int j = i + 1; j < n; j++) {
                unsigned char *b = SkipSpace(subfun[j] + 1);
                int k = 0;
                while (IsNameChar(a[k]) && charmap[a[k]] == charmap[b[k]]) k++;
                if (!IsNameChar(a[k]) && !IsNameChar(b[k])) {
                    CurrentLinePtr = subfun[i];
                    error("Duplicate name");
                }
            }
        }
    }
}

int CountLines(const unsigned char *target) {
    int count = 0;
    const unsigned char *p = ProgFlash;
    while (p < ProgFlash + PROG_FLASH_SIZE) {
        if (*p == 0xFF || (p[0] == 0 && p[1] == 0)) break;
        if (*p == LINE_START) {
            if (p > target) break;
            count++;
            p += 3;
        } else if (*p == LABEL_MARK) {
            p += p[1] + 2;
        } else {
            p++;
        }
    }
    return count;
}

unsigned char *findline(int nbr, int mustfind) {
    unsigned char *p = ProgFlash;
    for (;;) {
        if (p >= ProgFlash + PROG_FLASH_SIZE || *p == 0xFF || (p[0] == 0 && p[1] == 0)) {
            if (mustfind && nbr != MAXLINENBR) error("Line number");
            return p;
        }
        if (*p == LINE_START) {
            int i = (p[1] << 8) | p[2];
            if (i >= nbr && i != NO_LINE_NUMBER) {
                if (mustfind && i != nbr) error("Line number");
                return p;
            }
            p += 3;
        } else if (*p == LABEL_MARK) {
            p += p[1] + 2;
        } else {
            p++;
        }
    }
}

unsigned char *findlabel(unsigned char *labelptr) {
    if (!labelptr) return nullptr;
    unsigned char label[MAXVARLEN + 2];
    int n = 0;
    label[n++] = *labelptr++;
    while (IsNameChar(*labelptr)) {
        if (n >= MAXVARLEN) error("Label too long");
        label[n++] = *labelptr++;
    }
    unsigned char *p = ProgFlash, *line = nullptr;
    for (;;) {
        if (p >= ProgFlash + PROG_FLASH_SIZE || *p == 0xFF || (p[0] == 0 && p[1] == 0)) {
            error("Cannot find label");
        }
        if (*p == LINE_START) {
            line = p;
            p += 3;
        } else if (*p == LABEL_MARK) {
            if (p[1] == n && mem_equal(p + 2, label, n)) return line;
            p += p[1] + 2;
        } else {
            p++;
        }
    }
}

unsigned char *GetNextCommand(unsigned char *p, unsigned char **CLine, const char *EOFMsg) {
    if (*p != LINE_START) {
        while (*p) p++;  // the end of the statement p is in
    }
    for (;;) {
        if (*p == 0) {
            if (p[1] == 0 || p[1] == 0xFF) {
                if (EOFMsg) error(EOFMsg);
                return p + 1;
            }
            p++;
        }
        if (*p == 0xFF) {
            if (EOFMsg) error(EOFMsg);
            return p;
        }
        if (*p == LINE_START) {
            if (CLine) *CLine = p;
            p += 3;
        }
        p = SkipSpace(p);
        if (*p == LABEL_MARK) p = SkipSpace(p + p[1] + 2);
        if (IsCommandToken(*p)) return p;
        while (*p) p++;  // an empty statement, a comment or a call of a SUB
    }
}

void checkend(unsigned char *p) {
    p = SkipSpace(p);
    if (*p == '\'') return;
    if (*p) error("Unexpected text: $", p);
}

unsigned char *checkstring(unsigned char *p, const char *tkn) {
    p = SkipSpace(p);
    while (*tkn && Upper(*tkn) == Upper(*p)) {
        p++;
        tkn++;
    }
    if (*tkn == 0 && (*p == ' ' || *p == ',' || *p == '\'' || *p == 0)) {
        return SkipSpace(p);
    }
    return nullptr;
}

unsigned char *getclosebracket(unsigned char *p) {
    int depth = 0;
    for (;; p++) {
        if (*p == 0) error("Expected closing bracket");
        if (*p == '"') {
            p++;
            while (*p && *p != '"') p++;
            if (*p == 0) error("Expected closing bracket");
        } else if (*p == '(' || (IsTokenToken(*p) && (TokenType(*p) & KIND_FUNCTION))) {
            depth++;
        } else if (*p == ')') {
            if (--depth == 0) return p;
        }
    }
}

void makeargs(unsigned char **p, int maxargs, unsigned char *argbuf, unsigned char *argv[], int *argc,
              const char *delim) {
    CheckStack();
    unsigned char *tp = SkipSpace(*p);
    unsigned char *op = argbuf;
    unsigned char *const opEnd = argbuf + ARGBUF_SIZE - 2;
    unsigned char *end = nullptr;  // the closing bracket that ends a bracketed list
    *argc = 0;
    if (*delim == '(') {
        if (*tp != '(') error("Syntax");
        int depth = 0;
        unsigned char *q = tp;
        for (;; q++) {
            if (AtStatementEnd(q)) error("Syntax");
            if (*q == '"') {
                q++;
                while (*q && *q != '"') q++;
                if (*q == 0) error("Syntax");
            } else if (*q == '(' || (IsTokenToken(*q) && (TokenType(*q) & KIND_FUNCTION))) {
                depth++;
            } else if (*q == ')' && --depth == 0) {
                break;
            }
        }
        end = q;
        tp++;
        delim++;
    }
    auto put = [&](unsigned char c) {
        if (op >= opEnd) error("Syntax");
        *op++ = c;
    };
    auto newItem = [&]() {
        if (*argc >= maxargs) error("Syntax");
        argv[(*argc)++] = op;
    };
    bool inItem = false;       // an item has been started
    bool afterThen = false;    // the last token was "Then" or "Else"
    bool atStart = true;
    auto closeItem = [&]() {
        while (op > argbuf && op[-1] == ' ') op--;
        put(0);
        inItem = false;
    };
    for (;;) {
        if (end ? tp >= end : AtStatementEnd(tp)) break;
        bool isDelim = std::strchr(delim, *tp) != nullptr && *tp != 0;
        if (isDelim && !afterThen) {
            if (inItem) {
                closeItem();
            } else if (!atStart) {
                newItem();
                put(0);
            }
            newItem();
            put(*tp++);
            put(0);
            atStart = false;
            continue;
        }
        if (*tp == ' ' && !inItem) {
            tp++;
            continue;
        }
        if (!inItem) {
            newItem();
            inItem = true;
            atStart = false;
        }
        if (*tp == '(' || (IsTokenToken(*tp) && (TokenType(*tp) & KIND_FUNCTION))) {
            unsigned char *close = getclosebracket(tp);
            while (tp <= close) put(*tp++);
            afterThen = false;
            continue;
        }
        if (*tp == '"') {
            put(*tp++);
            while (*tp && *tp != '"') put(*tp++);
            if (*tp != '"') error("Syntax");
            put(*tp++);
            afterThen = false;
            continue;
        }
        if (*tp == tokenTHEN || *tp == tokenELSE) {
            afterThen = true;
            put(*tp++);
            continue;
        }
        if (*tp != ' ') afterThen = false;
        put(*tp++);
    }
    if (inItem) closeItem();
}

// ---- Evaluation state, variables and subroutines ---------------------------------------------

int targ;
float farg1, farg2, fret;
int64_t iarg1, iarg2, iret;
unsigned char *sarg1, *sarg2, *sret;
unsigned char *ep;

unsigned char *subfun[MAXSUBFUN];
int LocalIndex;
int varcnt;
int DefaultType;
int OptionExplicit;
int OptionBase;

int FindSubFun(unsigned char *p, int type) {
    for (int i = 0; i < MAXSUBFUN && subfun[i]; i++) {
        if ((*subfun[i] == cmdFUN) != (type == 1)) continue;
        unsigned char *name = SkipSpace(subfun[i] + 1);
        int k = 0;
        while (IsNameChar(p[k]) && charmap[p[k]] == charmap[name[k]]) k++;
        if (!IsNameChar(p[k]) && !IsNameChar(name[k])) return i;
    }
    return -1;
}

void DefinedSubFun(int isfun, unsigned char *cmd, int index, float *fa, int64_t *i64, unsigned char **sa,
                   int *typ) {
    (void)isfun, (void)cmd, (void)index, (void)fa, (void)i64, (void)sa, (void)typ;
    NotBuilt("SUB");
}

void ClearVars(int level) { (void)level; }

void cmd_subfun(void) { NotBuilt("SUB"); }
void cmd_endfun(void) { NotBuilt("END FUNCTION"); }
