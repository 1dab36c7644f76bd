// The interpreter core. A typed or stored line is tokenised once: keywords become
// one-byte tokens, statements end in zero bytes and stored lines carry a header.
// ExecuteProgram walks the tokens statement by statement and calls each statement's
// handler; error() prints the system's error report and returns to the prompt, or to
// the failing statement's skip point under ON ERROR. The scanning helpers here
// (makeargs, checkstring, findline, ...) are what every statement handler parses with.
#include "Tarvik.h"

#include <cstdarg>
#include <cstdlib>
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

namespace {

// The classes of bytes that the scans over a statement's text stop at, made from the
// token table when the firmware is compiled.
constexpr unsigned char PLAIN = 0, QUOTE = 1, OPEN = 2, CLOSE = 3, END = 4;

constexpr bool SameText(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

constexpr int TokenOf(const char *name) {
    for (unsigned i = 0; i < sizeof(tokentbl) / sizeof(tokentbl[0]); i++) {
        if (SameText(tokentbl[i].name, name)) return C_BASETOKEN + static_cast<int>(i);
    }
    return -1;
}

struct ByteClasses {
    unsigned char bracket[256];  // for matching brackets: PLAIN, QUOTE, OPEN, CLOSE or END
    bool copied[256];            // copied as it stands inside an item of an argument list
    bool plainItem[256];         // inside an item and no bracket: an in-place split steps over it
};

constexpr ByteClasses MakeByteClasses() {
    ByteClasses c{};
    c.bracket[0] = END;
    c.bracket['"'] = QUOTE;
    c.bracket['('] = OPEN;
    c.bracket[')'] = CLOSE;
    for (unsigned i = 0; i + 1 < sizeof(tokentbl) / sizeof(tokentbl[0]); i++) {
        if (tokentbl[i].type & KIND_FUNCTION) c.bracket[C_BASETOKEN + i] = OPEN;
    }
    for (int b = 0; b < 256; b++) {
        c.copied[b] = (c.bracket[b] == PLAIN || c.bracket[b] == CLOSE) && b != ' ' && b != '\'' &&
                      b != TokenOf("Then") && b != TokenOf("Else");
        c.plainItem[b] = (c.copied[b] || b == ' ') && c.bracket[b] == PLAIN && b != ',';
    }
    return c;
}

constexpr ByteClasses byteClass = MakeByteClasses();
static_assert(TokenOf("Then") > 0 && TokenOf("Else") > 0, "THEN and ELSE are tokens");

}  // namespace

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
unsigned char tokenNOT, tokenMINUS, tokenPLUS;  // the operators an operand may start with
unsigned char cmdIF, cmdENDIF, cmdEND_IF, cmdELSEIF, cmdELSE_IF, cmdELSE, cmdSELECT_CASE, cmdCASE,
    cmdCASE_ELSE, cmdEND_SELECT, cmdSUB, cmdFUN, cmdIRET;
unsigned char cmdFOR, cmdNEXT, cmdDO, cmdWHILE, cmdLOOP, cmdDATA, cmdLET, cmdLOCAL, cmdSTATIC;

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
bool ErrNextSet;
int OptionErrorAbort;
int VQerrno;
char VQErrMsg[MAXSTRLEN + 1];
unsigned char *StartEditPoint;
int StartEditChar;
unsigned char *ContinuePoint;
unsigned char *CFunctionFlash;
unsigned char *FontTable[16];

// ---- Look-up caches ---------------------------------------------------------------------------
//
// A running program names the same variables and subroutines from the same places over and
// over. These small caches remember, for a place in program memory, which table entry or
// subfun index it named last time. An entry is trusted only while nothing was created,
// deleted or rebuilt since (the generations), at the same subroutine level.

namespace {

constexpr int SITE_CACHE = 32;

struct VarSite {
    const unsigned char *text;  // where the reference was read
    uint32_t generation;
    int16_t index;
    uint8_t level;
    uint8_t suffix;
    uint8_t length;  // of the name and its suffix
    bool subscripted;  // a "(" follows them
    int16_t fromTop;   // varcnt - index when recorded: a recursive call's copy stands there
};

struct SubSite {
    const unsigned char *text;
    uint32_t generation;
    int16_t index;
    uint8_t type;
};

VarSite varSites[SITE_CACHE];
SubSite subSites[SITE_CACHE];
uint32_t subGeneration = 1;  // bumped whenever subfun is rebuilt

inline bool InProgramMemory(const unsigned char *p) {
    return p >= ProgFlash && p < ProgFlash + PROG_FLASH_SIZE;
}

inline unsigned SiteSlot(const unsigned char *p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return static_cast<unsigned>((a ^ (a >> 5)) & (SITE_CACHE - 1));
}

// Two ways per set: a reference keeps its entry while one other shares the set.
inline VarSite *SiteSet(const unsigned char *key) { return &varSites[SiteSlot(key) & ~1u]; }

// The site recorded for the text at key in its set, or null.
inline VarSite *SiteIn(VarSite *set, const unsigned char *key) {
    return set[0].text == key ? &set[0] : set[1].text == key ? &set[1] : nullptr;
}

void *CachedScalar(unsigned char *p);

// Text evaluated from a copy in temporary memory (a function's arguments) is looked up by
// the program text it was copied from, so that its variables keep their sites. A few
// recent copies are remembered; an old one may since have been freed, so every use checks
// that the text still reads the same.
struct TextCopy {
    const unsigned char *copy;
    const unsigned char *origin;  // in program memory
    uint16_t length;
};
constexpr int TEXT_COPIES = 4;
TextCopy textCopies[TEXT_COPIES];
uint8_t nextTextCopy;

// The program text p was copied from, p itself in program memory, or null.
const unsigned char *ProgramText(const unsigned char *p) {
    if (InProgramMemory(p)) return p;
    // Newest first: an older copy at the same place has been freed since.
    for (int k = 1; k <= TEXT_COPIES; k++) {
        const TextCopy &c = textCopies[(nextTextCopy + TEXT_COPIES - k) % TEXT_COPIES];
        if (p >= c.copy && p < c.copy + c.length) return c.origin + (p - c.copy);
    }
    return nullptr;
}

// Whether the reference of `length` bytes (name and suffix) at a reads as the one at b: the
// same bytes, ended the same way (a copy's separators may have become zero bytes).
bool SameReferenceText(const unsigned char *a, const unsigned char *b, int length) {
    for (int k = 0; k < length; k++) {
        if (a[k] != b[k]) return false;  // names are short: no call for them
    }
    int end = a[length], was = b[length];
    auto continues = [](int c) { return IsNameChar(c) || c == '$' || c == '%' || c == '!' || c == '('; };
    return end == was || (!continues(end) && !continues(was));
}

// Notes that `length` bytes at copy were copied from the text at origin.
void NoteTextCopy(const unsigned char *copy, const unsigned char *origin, int length) {
    const unsigned char *o = ProgramText(origin);
    if (!o || length <= 0 || length > UINT16_MAX) return;
    textCopies[nextTextCopy] = {copy, o, static_cast<uint16_t>(length)};
    nextTextCopy = static_cast<uint8_t>((nextTextCopy + 1) % TEXT_COPIES);
}

// Two table names (33 bytes, zero-padded): most differ in their first eight bytes.
inline bool SameName(const char *a, const char *b) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x == y && std::memcmp(a + 8, b + 8, MAXVARLEN - 8) == 0;
}

}  // namespace

uint32_t varGeneration = 1;
unsigned char *VarEnd;

namespace {

int topLevel;   // no variable table entry has a higher level than this
int levelFrom;  // no entry of level topLevel stands below this index
int usedFrom;   // the entries from here up to varcnt are all in use

// No entry of level k (1 to LEVELS_TRACKED - 1) stands below levelStart[k]: clearing the
// levels of the calls being left starts there. 0 (the whole table) is always safe; a level
// that has been cleared holds nothing until its next entry is made.
constexpr int LEVELS_TRACKED = 64;
constexpr int16_t NO_ENTRY = INT16_MAX;
int16_t levelStart[LEVELS_TRACKED];

// Entry i is freed below the top of the table.
void HoleAt(int i) {
    if (usedFrom <= i) usedFrom = i + 1;
}

// The free entry with the highest index, or -1.
int HighestFreeEntry() {
    const s_vartbl *tbl = VarTable();
    int i = (usedFrom < varcnt ? usedFrom : varcnt) - 1;
    while (i >= 0 && tbl[i].name[0] != 0) i--;
    usedFrom = i + 1;
    return i;
}

}  // namespace

void VariableTableChanged(void) {
    varGeneration++;
    usedFrom = varcnt;
}

// A site in program memory is trusted while the table is unchanged, as its text cannot
// change; new text at the same place (a program saved over another) must find its own.
void ProgramTextErased(void) {
    std::memset(varSites, 0, sizeof varSites);
}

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
    const int first = Upper(*p);
    for (int i = 0; i < TokenTableSize - 1; i++) {
        if (Upper(static_cast<unsigned char>(tokentbl[i].name[0])) != first) continue;  // most differ here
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
    const int first = Upper(*p);
    for (int i = 0; i < CommandTableSize - 1; i++) {
        if (Upper(static_cast<unsigned char>(commandtbl[i].name[0])) != first) continue;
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

// Calls the handler of the statement at p.
inline void Dispatch(unsigned char *p) {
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

// The scope a statement began in, put back when an error in it is skipped.
struct StatementScope {
    int localIndex;
    unsigned char *def;
};

// Runs statements from p until the end of the program or of the line typed at the prompt.
// A null p carries on after the statement just abandoned.
void StatementLoop(unsigned char *p, volatile StatementScope *scope) {
    if (!p) goto after;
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
        if (*p == 0xFF) return;
        if (*p == 0) {
            if (p[1] == 0) return;
            continue;
        }
        cmdline = SkipSpace(p + 1);
        nextstmt = p + std::strlen(reinterpret_cast<char *>(p));
        if (*p != '\'') {
            scope->localIndex = LocalIndex;
            scope->def = CurrentSubFunDef;
            Dispatch(p);
        }
    after:
        if (OptionErrorAbort > 0) OptionErrorAbort--;
        if (TempMemoryIsChanged) ClearTempMemory();
        BoardStatementEnd();
        if (VQAbort) CheckAbort();
        if (InterruptUsed) check_interrupt();
        p = nextstmt;
        if (p[0] == 0 && p[1] == 0) return;
    }
}

}  // namespace

void ExecuteProgram(unsigned char *p) {
    // A nested loop (a user FUNCTION) leaves the skip point of its caller in force.
    jmp_buf outerErrNext;
    std::memcpy(outerErrNext, ErrNext, sizeof(jmp_buf));
    // An error skipped under ON ERROR comes back here and abandons just its statement.
    // One skip point serves the whole loop.
    volatile StatementScope scope = {LocalIndex, CurrentSubFunDef};
    const bool outerSet = ErrNextSet;
    if (setjmp(ErrNext) != 0) {
        LocalIndex = scope.localIndex;
        if (CurrentSubFunDef != scope.def) SetCurrentSubFun(scope.def);
        ClearTempMemory();
        StatementLoop(nullptr, &scope);
    } else {
        ErrNextSet = true;
        StatementLoop(p, &scope);
    }
    std::memcpy(ErrNext, outerErrNext, sizeof(jmp_buf));
    ErrNextSet = outerSet;
}

// ---- Errors ----------------------------------------------------------------------------------

namespace {

// A literal message prints as it stands; wide makes each '%' take an int64_t.
[[noreturn]] void Report(const char *msg, bool literal, bool wide, va_list ap) {
    if (VQerrno == 0) VQerrno = 16;
    std::strncpy(VQErrMsg, msg, MAXSTRLEN);
    VQErrMsg[MAXSTRLEN] = 0;
    // Outside a running statement (a line being typed or tokenised) there is nothing to skip.
    if (OptionErrorAbort != 0 && ErrNextSet) longjmp(ErrNext, 1);

    // Format the message before anything can disturb its arguments.
    char text[2 * STRINGSIZE];
    size_t n = 0;
    auto add = [&](const char *s) {
        while (*s && n < sizeof(text) - 1) text[n++] = *s++;
    };
    for (const char *m = msg; *m; m++) {
        char num[24];
        if (!literal && *m == '%') {
            IntToStr(num, wide ? va_arg(ap, int64_t) : va_arg(ap, int), 10);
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
            llist(tknbuf, CurrentLinePtr, sizeof tknbuf);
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
    Report(msg, false, false, ap);
}

void ErrorLiteral(const char *text) {
    va_list ap{};
    Report(text, true, false, ap);
}

namespace {

// An error whose numbers may lie outside the 32-bit range.
[[noreturn]] void ErrorWide(const char *msg, ...) {
    va_list ap;
    va_start(ap, msg);
    Report(msg, false, true, ap);
}

}  // namespace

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
    tokenNOT = static_cast<unsigned char>(GetTokenValue("Not"));
    tokenMINUS = static_cast<unsigned char>(GetTokenValue("-"));
    tokenPLUS = static_cast<unsigned char>(GetTokenValue("+"));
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
    cmdFOR = static_cast<unsigned char>(GetCommandValue("For"));
    cmdNEXT = static_cast<unsigned char>(GetCommandValue("Next"));
    cmdDO = static_cast<unsigned char>(GetCommandValue("Do"));
    cmdWHILE = static_cast<unsigned char>(GetCommandValue("While"));
    cmdLOOP = static_cast<unsigned char>(GetCommandValue("Loop"));
    cmdDATA = static_cast<unsigned char>(GetCommandValue("Data"));
    cmdLET = static_cast<unsigned char>(GetCommandValue("Let"));
    cmdLOCAL = static_cast<unsigned char>(GetCommandValue("Local"));
    cmdSTATIC = static_cast<unsigned char>(GetCommandValue("Static"));
}

void ClearRuntime(void) {
    NextDataLine = ProgFlash;
    NextData = 0;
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

unsigned char *NextRecord(unsigned char *r, uint32_t *id, uint32_t *size) {
    if (!InProgram(r) || ProgFlash + PROG_FLASH_SIZE - r < 8) return nullptr;
    std::memcpy(id, r, 4);
    std::memcpy(size, r + 4, 4);
    if (*id == 0xFFFFFFFFu) return nullptr;
    // A size word that is not what was written (a save cut short, worn flash) must not
    // take the walk past the program area or keep it in one place.
    if (static_cast<uint64_t>(*size & ~3u) > static_cast<uint64_t>(ProgFlash + PROG_FLASH_SIZE - r - 8))
        return nullptr;
    return r;
}

void PrepareProgram(int ErrAbort) {
    subGeneration++;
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
        uint32_t id, size;
        for (unsigned char *r = CFunctionFlash; (r = NextRecord(r, &id, &size));) {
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
        while (byteClass.bracket[*p] == PLAIN) p++;
        switch (byteClass.bracket[*p]) {
        case QUOTE:
            p++;
            while (*p && *p != '"') p++;
            if (*p == 0) error("Expected closing bracket");
            break;
        case OPEN: depth++; break;
        case CLOSE:
            if (--depth == 0) return p;
            break;
        default: error("Expected closing bracket");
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
    // The separators as a set of byte values (the statement's end is never one).
    uint64_t separators[4] = {0, 0, 0, 0};
    for (const unsigned char *d = reinterpret_cast<const unsigned char *>(delim); *d; d++) {
        separators[*d >> 6] |= 1ull << (*d & 63);
    }
    auto isSeparator = [&](unsigned char c) { return (separators[c >> 6] >> (c & 63)) & 1; };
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
        // The plain run of an item goes across in one go.
        if (inItem && !afterThen) {
            while (byteClass.copied[*tp] && !isSeparator(*tp) && (!end || tp < end)) put(*tp++);
        }
        if (end ? tp >= end : AtStatementEnd(tp)) break;
        bool isDelim = isSeparator(*tp);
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
            // The word after THEN or ELSE is a statement keyword, not a function.
            while (*tp == ' ') put(*tp++);
            if (*tp >= C_BASETOKEN && !isSeparator(*tp)) put(*tp++);
            continue;
        }
        if (*tp != ' ') afterThen = false;
        put(*tp++);
    }
    if (inItem) closeItem();
}

namespace {

// The end of one item of an argument list that starts at p: the comma after it or the
// list's closing byte (`close`: ')' or the zero byte), with quoted strings and bracketed
// parts passed over. Null when the item holds what only makeargs splits correctly: an
// open quote, a bracket that does not match, the end of the text inside brackets, or
// THEN, ELSE or a comment mark outside brackets (inside them too unless keywordsInside:
// makeargs copies them unchanged only there).
inline unsigned char *ItemEnd(unsigned char *p, unsigned char close, bool keywordsInside) {
    int depth = 0;
    for (;; p++) {
        if (depth == 0) {
            while (byteClass.plainItem[*p]) p++;
        } else {
            while (byteClass.bracket[*p] == PLAIN && (keywordsInside || *p != '\'')) p++;
        }
        unsigned char c = *p;
        if (depth == 0 && (c == ',' || c == close)) return p;
        switch (byteClass.bracket[c]) {
        case QUOTE:
            p++;
            while (*p && *p != '"') p++;
            if (*p == 0) return nullptr;
            break;
        case OPEN: depth++; break;
        case CLOSE:
            if (depth == 0) return nullptr;
            depth--;
            break;
        case END: return nullptr;
        default:
            if (depth == 0 || !keywordsInside) return nullptr;
        }
    }
}

}  // namespace

bool SplitInPlace(unsigned char *p, int maxargs, unsigned char *argv[], int *argc) {
    CheckStack();
    int n = 0;
    for (;;) {
        while (*p == ' ') p++;
        unsigned char *item = p;
        p = ItemEnd(p, 0, true);
        if (!p || p == item || n + 1 > maxargs) return false;
        argv[n++] = item;
        if (*p == 0) break;
        if (n + 1 > maxargs) return false;
        argv[n++] = p++;
    }
    *argc = n;
    return true;
}

namespace {

// makeargs with "(," when p is at "(", else with ",", for a list of plain items (no empty
// item, no open quote, no THEN, ELSE or comment mark where makeargs gives them a meaning):
// the same items in argbuf and the same argv and argc. Returns false for any other list, so
// that makeargs can split it or raise its error. noteCopies: the items are text that will be
// evaluated, looked up by where they were copied from. end: where the list stopped (a
// bracketed list's ")").
bool SplitPlainList(unsigned char *p, int maxargs, unsigned char *argbuf, unsigned char *argv[],
                    int *argc, bool noteCopies, unsigned char **end = nullptr) {
    CheckStack();
    bool bracketed = *p == '(';
    unsigned char *q = bracketed ? p + 1 : p;
    unsigned char *op = argbuf;
    unsigned char *const opEnd = argbuf + ARGBUF_SIZE - 2;
    int n = 0;
    for (;;) {
        while (*q == ' ') q++;
        unsigned char *item = q;
        q = ItemEnd(q, bracketed ? ')' : 0, false);
        if (!q) return false;
        unsigned char *last = q;
        while (last > item && last[-1] == ' ') last--;
        int len = static_cast<int>(last - item);
        if (len == 0 || n >= maxargs || op + len + 1 > opEnd) return false;
        argv[n++] = op;
        std::memcpy(op, item, static_cast<size_t>(len));
        if (noteCopies) NoteTextCopy(op, item, len);
        op += len;
        *op++ = 0;
        if (*q != ',') {
            if (end) *end = q;
            break;
        }
        if (n >= maxargs || op + 2 > opEnd) return false;
        argv[n++] = op;
        *op++ = ',';
        *op++ = 0;
        q++;
    }
    *argc = n;
    return true;
}

}  // namespace

// ---- Expression evaluator -------------------------------------------------------------------
//
// Operands are read by getvalue, which also reports the operator after them; doexpr
// applies one operator, first letting every following operator that binds tighter take
// the right operand (precedence climbing). Operator indices are tokentbl indices; 0xFF
// means no operator follows.

int targ;
float farg1, farg2, fret;
int64_t iarg1, iarg2, iret;
unsigned char *sarg1, *sarg2, *sret;
unsigned char *ep;

namespace {

constexpr int NO_OPERATOR = 0xFF;

struct Value {
    float f;
    int64_t i;
    unsigned char *s;
    int t;
};

unsigned char *getvalue(unsigned char *p, Value *v, int *oo);

// Decimal digits with at most one point, as an integer m scaled by 10^scale: leading zeros
// count for nothing, and more than 17 significant digits give false (m would not be exact).
// any: a digit was read; point: a point was.
struct Mantissa {
    uint64_t m = 0;
    int digits = 0, scale = 0;
    bool any = false, point = false;

    template <typename Char> bool Read(const Char *&c) {
        for (; IsDigit(*c); c++, any = true) {
            if (!Take(*c)) return false;
        }
        if (*c != '.') return true;
        point = true;
        for (c++; IsDigit(*c); c++, any = true) {
            scale--;
            if (!Take(*c)) return false;
        }
        return true;
    }
    bool Take(int digit) {
        if (m == 0 && digit == '0') return true;
        if (++digits > 17) return false;
        m = m * 10 + static_cast<uint64_t>(digit - '0');
        return true;
    }
    // Exact when m is at most 2^53 and the scale within 22 of it: the integer times or divided
    // by an exact power of ten, one rounding. False otherwise.
    bool ToDouble(double *d) const {
        static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        if (m > (uint64_t{1} << 53)) return false;
        if (m == 0) {
            *d = 0.0;
            return true;
        }
        if (scale < -22 || scale > 22) return false;
        double x = static_cast<double>(m);  // exact
        *d = scale >= 0 ? x * kPow10[scale] : x / kPow10[-scale];
        return true;
    }
};

// The correctly rounded double nearest a decimal literal, as strtod gives it, without
// strtod when Mantissa can work it out exactly.
double DecimalToDouble(const char *text) {
    const char *c = text;
    if (*c == '+') c++;
    Mantissa n;
    if (!n.Read(c) || !n.any) return std::strtod(text, nullptr);
    if (*c == 'E' || *c == 'e') {
        const char *e = c + 1;
        bool negative = *e == '-';
        if (*e == '-' || *e == '+') e++;
        if (!IsDigit(*e)) return std::strtod(text, nullptr);
        int x = 0;
        for (; IsDigit(*e) && x < 1000; e++) x = x * 10 + (*e - '0');
        if (IsDigit(*e)) return std::strtod(text, nullptr);
        n.scale += negative ? -x : x;
        c = e;
    }
    // Whatever follows the literal (a stray sign or point) is left to strtod's rules.
    double d;
    if (*c != 0 || !n.ToDouble(&d)) return std::strtod(text, nullptr);
    return d;
}

// A numeric literal: an optional sign, then up to 30 characters of digits, '.', 'E',
// 'e', '-' and '+' in all.
inline bool IsLiteralChar(int c) {
    return IsDigit(c) || c == 'E' || c == 'e' || c == '-' || c == '.' || c == '+';
}

unsigned char *NumericLiteral(unsigned char *p, Value *v) {
    // Plain decimal digits, the common case, without the general conversion.
    if (IsDigit(*p)) {
        int64_t a = 0;
        unsigned char *q = p;
        while (IsDigit(*q) && q - p < 18) a = a * 10 + (*q++ - '0');
        if (!IsLiteralChar(*q)) {
            v->i = a;
            v->t = TYPE_INTEGER;
            return q;
        }
    }
    // Digits with one point and no exponent, well inside the length limit: the value
    // DecimalToDouble gives, worked out from the text as it stands.
    if (IsDigit(*p) || *p == '.') {
        Mantissa n;
        const unsigned char *q = p;
        double d;
        if (n.Read(q) && n.point && q - p < 30 && q - p > 1 && !IsLiteralChar(*q) && n.ToDouble(&d)) {
            v->f = static_cast<float>(d);
            v->t = TYPE_FLOAT;
            return p + (q - p);
        }
    }
    char text[32];
    int n = 0;
    if (*p == '+' || *p == tokenPLUS) {
        text[n++] = '+';
        p++;
    }
    while (n < 30 && (IsDigit(*p) || *p == 'E' || *p == 'e' || *p == '-' || *p == '.' || *p == '+')) {
        text[n++] = static_cast<char>(*p++);
    }
    text[n] = 0;
    const char *digits = text[0] == '+' ? text + 1 : text;
    if (std::strpbrk(text, ".Ee") == nullptr && *digits != '.') {
        v->i = std::strtoll(text, nullptr, 10);  // clamps to the 64-bit range
        v->t = TYPE_INTEGER;
    } else {
        v->f = static_cast<float>(DecimalToDouble(text));
        v->t = TYPE_FLOAT;
    }
    return p;
}

// &H, &O or &B and digits: bits shifted out of the top are lost.
unsigned char *RadixLiteral(unsigned char *p, Value *v) {
    int shift;
    switch (*p | 0x20) {
    case 'h': shift = 4; break;
    case 'o': shift = 3; break;
    case 'b': shift = 1; break;
    default: error("Type prefix");
    }
    p++;
    uint64_t a = 0;
    for (;; p++) {
        int d;
        int c = *p;
        if (IsDigit(c)) d = c - '0';
        else if (shift == 4 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
        else break;
        if (d >= (1 << shift)) break;
        a = (a << shift) | static_cast<uint64_t>(d);
    }
    v->i = static_cast<int64_t>(a);
    v->t = TYPE_INTEGER;
    return p;
}

// A built-in function or pseudo-variable through its handler.
unsigned char *CallFunction(unsigned char *p, Value *v) {
    const s_tokentbl &entry = tokentbl[*p - C_BASETOKEN];
    if (entry.type & KIND_FUNCTION) {
        unsigned char *close = getclosebracket(p);
        size_t n = static_cast<size_t>(close - p - 1);
        ep = static_cast<unsigned char *>(GetTempMemory(static_cast<int>(n + 1)));
        std::memcpy(ep, p + 1, n);
        ep[n] = 0;
        NoteTextCopy(ep, p + 1, static_cast<int>(n));
        p = close + 1;
    } else {
        p++;
    }
    targ = entry.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
    int allowed = targ;
    entry.fptr();
    if (targ & allowed & TYPE_INTEGER) {
        v->i = iret;
        v->t = TYPE_INTEGER;
    } else if (targ & allowed & TYPE_FLOAT) {
        v->f = fret;
        v->t = TYPE_FLOAT;
    } else if (targ & allowed & TYPE_STRING) {
        v->s = sret;
        v->t = TYPE_STRING;
    } else {
        error("Internal fault (sorry)");
    }
    return p;
}

// Where the bracketed arguments of the FUNCTION call just made end, when its plain
// argument list showed it; else null.
unsigned char *functionCallEnd;

// A name: a call of a user FUNCTION, or a variable or array element.
unsigned char *NameOperand(unsigned char *p, Value *v) {
    // A recorded plain variable: no call can stand here (no bracket follows its name).
    void *a = CachedScalar(p);
    if (!a) {
        unsigned char *q = p;
        while (IsNameChar(*q)) q++;
        bool call = *q == '(' || ((*q == '$' || *q == '%' || *q == '!') && q[1] == '(');
        int i = call ? FindSubFun(p, 1) : -1;
        if (i >= 0) {
            unsigned char *callersLine = CurrentLinePtr;
            DefinedSubFun(1, p, i, &v->f, &v->i, &v->s, &v->t);
            CurrentLinePtr = callersLine;
            return functionCallEnd ? functionCallEnd : skipvar(p, 0);
        }
        a = findvar(p, 0);
    }
    int t = VarTable()[VarIndex].type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
    v->t = t;
    if (t == TYPE_FLOAT) v->f = *static_cast<float *>(a);
    else if (t == TYPE_INTEGER) v->i = *static_cast<int64_t *>(a);
    else v->s = static_cast<unsigned char *>(a);
    // Where the reference ends, unless spaces stand between a name and its brackets
    // (or the name is long enough for skipvar to refuse it).
    if (*VarEnd != ' ' || (VarEnd - p <= MAXVARLEN && *SkipSpace(VarEnd) != '(')) return VarEnd;
    return skipvar(p, 0);
}

// Only the operands that nest (brackets, functions, unary operators; a user FUNCTION and
// a variable's subscripts check for themselves) check the stack: names and literals
// cannot recurse.
unsigned char *getvalue(unsigned char *p, Value *v, int *oo) {
    p = SkipSpace(p);
    if (IsNameStart(*p)) {
        p = NameOperand(p, v);
    } else if (*p == tokenNOT || *p == tokenMINUS) {
        CheckStack();
        bool negate = *p == tokenMINUS;
        p = getvalue(p + 1, v, oo);
        if (v->t == TYPE_STRING) error("Expected a number");
        if (negate) {
            if (v->t == TYPE_FLOAT) v->f = -v->f;
            else v->i = static_cast<int64_t>(0 - static_cast<uint64_t>(v->i));
        } else {
            if (v->t == TYPE_FLOAT) v->f = v->f == 0.0f ? 1.0f : 0.0f;
            else v->i = v->i == 0 ? 1 : 0;
        }
        return p;  // the operator after the operand has been read already
    } else if (IsTokenToken(*p) && (TokenType(*p) & (KIND_FUNCTION | KIND_NOARGS))) {
        CheckStack();
        p = CallFunction(p, v);
    } else if (*p == '(') {
        CheckStack();
        v->t = 0;
        p = evaluate(p + 1, &v->f, &v->i, &v->s, &v->t, E_INSIDE_BRACKETS);
        if (*p != ')') error("No closing bracket");
        p++;
    } else if (*p == '"') {
        unsigned char *s = GetTempStrMemory();
        int n = 0;
        p++;
        while (*p && *p != '"') {
            if (n < STRINGSIZE - 1) s[n] = *p;
            n++;
            p++;
        }
        if (*p == '"') p++;
        if (n > MAXSTRLEN) error("String too long");
        s[n] = 0;
        v->s = CtoM(s);
        v->t = TYPE_STRING;
    } else if (*p == '&') {
        p = RadixLiteral(p + 1, v);
    } else if (IsDigit(*p) || *p == '.' || *p == '+' || *p == tokenPLUS) {
        p = NumericLiteral(p, v);
    } else {
        error("Syntax");
    }
    p = SkipSpace(p);
    if (IsTokenToken(*p) && (TokenType(*p) & KIND_OPERATOR)) {
        *oo = *p - C_BASETOKEN;
        p++;
    } else {
        *oo = NO_OPERATOR;
    }
    return p;
}

// The operators met most, as indices into the token table.
constexpr int OP_MUL = TokenOf("*") - C_BASETOKEN, OP_DIV = TokenOf("/") - C_BASETOKEN,
              OP_DIVINT = TokenOf("\\") - C_BASETOKEN, OP_MOD = TokenOf("Mod") - C_BASETOKEN,
              OP_ADD = TokenOf("+") - C_BASETOKEN, OP_SUB = TokenOf("-") - C_BASETOKEN,
              OP_NE = TokenOf("<>") - C_BASETOKEN, OP_GE = TokenOf(">=") - C_BASETOKEN,
              OP_GE2 = TokenOf("=>") - C_BASETOKEN, OP_LE = TokenOf("<=") - C_BASETOKEN,
              OP_LE2 = TokenOf("=<") - C_BASETOKEN, OP_LT = TokenOf("<") - C_BASETOKEN,
              OP_GT = TokenOf(">") - C_BASETOKEN, OP_EQ = TokenOf("=") - C_BASETOKEN,
              OP_AND = TokenOf("And") - C_BASETOKEN, OP_OR = TokenOf("Or") - C_BASETOKEN;
static_assert(OP_MUL >= 0 && OP_DIV >= 0 && OP_DIVINT >= 0 && OP_MOD >= 0 && OP_ADD >= 0 && OP_SUB >= 0 &&
                  OP_NE >= 0 && OP_GE >= 0 && OP_GE2 >= 0 && OP_LE >= 0 && OP_LE2 >= 0 && OP_LT >= 0 &&
                  OP_GT >= 0 && OP_EQ >= 0 && OP_AND >= 0 && OP_OR >= 0,
              "the common operators are tokens");

// Sets an integer truth value.
inline void SetTruth(Value *l, bool b) {
    l->i = b ? 1 : 0;
    l->t = TYPE_INTEGER;
}

// The common operators on two operands of the same numeric type, which need no
// conversion, done here as their handlers do them (the same wrapping, the same order of
// floats by the sign of their difference, the same errors). False: not one of them.
inline bool SameTypeArithmetic(int op, Value *l, const Value &r) {
    if (l->t == TYPE_INTEGER) {
        uint64_t a = static_cast<uint64_t>(l->i), b = static_cast<uint64_t>(r.i);
        switch (op) {
        case OP_ADD: l->i = static_cast<int64_t>(a + b); return true;
        case OP_SUB: l->i = static_cast<int64_t>(a - b); return true;
        case OP_MUL: l->i = static_cast<int64_t>(a * b); return true;
        case OP_DIVINT:
            if (r.i == 0) error("Divide by zero");
            l->i = Quotient(l->i, r.i);
            return true;
        case OP_MOD:
            if (r.i == 0) error("Divide by zero");
            l->i = Remainder(l->i, r.i);
            return true;
        case OP_AND: l->i &= r.i; return true;
        case OP_OR: l->i |= r.i; return true;
        case OP_EQ: SetTruth(l, l->i == r.i); return true;
        case OP_NE: SetTruth(l, l->i != r.i); return true;
        case OP_LT: SetTruth(l, l->i < r.i); return true;
        case OP_GT: SetTruth(l, l->i > r.i); return true;
        case OP_LE: case OP_LE2: SetTruth(l, l->i <= r.i); return true;
        case OP_GE: case OP_GE2: SetTruth(l, l->i >= r.i); return true;
        default: return false;
        }
    }
    switch (op) {
    case OP_ADD: l->f = l->f + r.f; return true;
    case OP_SUB: l->f = l->f - r.f; return true;
    case OP_MUL: l->f = l->f * r.f; return true;
    case OP_DIV:
        if (r.f == 0.0f) error("Divide by zero");
        l->f = l->f / r.f;
        return true;
    case OP_EQ: case OP_NE: case OP_LT: case OP_GT: case OP_LE: case OP_LE2: case OP_GE: case OP_GE2: break;
    default: return false;
    }
    int order = FloatOrder(l->f, r.f);
    switch (op) {
    case OP_EQ: SetTruth(l, order == 0); break;
    case OP_NE: SetTruth(l, order != 0); break;
    case OP_LT: SetTruth(l, order < 0); break;
    case OP_GT: SetTruth(l, order > 0); break;
    case OP_LE: case OP_LE2: SetTruth(l, order <= 0); break;
    default: SetTruth(l, order >= 0); break;
    }
    return true;
}

// The operators that work on floats and take an integer operand as a float: arithmetic
// and comparisons.
inline bool IsFloatOperator(int op) {
    switch (op) {
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_EQ: case OP_NE: case OP_LT: case OP_GT:
    case OP_LE: case OP_LE2: case OP_GE: case OP_GE2: return true;
    default: return false;
    }
}

// Applies the operator *oo to the left operand l; passes back the operator that follows.
// Its own recursion is as deep as the precedence levels at most; deeper nesting goes
// through getvalue, which checks the stack.
unsigned char *doexpr(unsigned char *p, Value *l, int *oo) {
    int op = *oo;
    Value r = {0, 0, nullptr, 0};
    int next;
    p = getvalue(p, &r, &next);
    while (next != NO_OPERATOR && tokentbl[next].precedence < tokentbl[op].precedence) {
        p = doexpr(p, &r, &next);
    }
    if (l->t != TYPE_STRING && r.t != TYPE_STRING) {
        // An operator of floats on an integer operand (any operand of "/") takes it as a
        // float, as the general path below converts it.
        if ((l->t != r.t || op == OP_DIV) && IsFloatOperator(op)) {
            if (l->t == TYPE_INTEGER) l->f = static_cast<float>(l->i), l->t = TYPE_FLOAT;
            if (r.t == TYPE_INTEGER) r.f = static_cast<float>(r.i), r.t = TYPE_FLOAT;
        }
        if (l->t == r.t && SameTypeArithmetic(op, l, r)) {
            *oo = next;
            return p;
        }
    }
    if ((l->t == TYPE_STRING) != (r.t == TYPE_STRING)) error("Incompatible types in expression");
    int optype = tokentbl[op].type;
    if (l->t != TYPE_STRING) {
        bool fl = optype & TYPE_FLOAT, in = optype & TYPE_INTEGER;
        if (fl && !in) {
            if (l->t == TYPE_INTEGER) l->f = static_cast<float>(l->i), l->t = TYPE_FLOAT;
            if (r.t == TYPE_INTEGER) r.f = static_cast<float>(r.i), r.t = TYPE_FLOAT;
        } else if (in && !fl) {
            if (l->t == TYPE_FLOAT) l->i = FloatToInt64(l->f), l->t = TYPE_INTEGER;
            if (r.t == TYPE_FLOAT) r.i = FloatToInt64(r.f), r.t = TYPE_INTEGER;
        } else if (l->t != r.t) {
            if (l->t == TYPE_INTEGER) l->f = static_cast<float>(l->i), l->t = TYPE_FLOAT;
            if (r.t == TYPE_INTEGER) r.f = static_cast<float>(r.i), r.t = TYPE_FLOAT;
        }
    }
    if (!(optype & KIND_OPERATOR) || !(optype & l->t)) error("Invalid operator");
    farg1 = l->f;
    farg2 = r.f;
    iarg1 = l->i;
    iarg2 = r.i;
    sarg1 = l->s;
    sarg2 = r.s;
    targ = l->t;
    tokentbl[op].fptr();
    l->t = targ;
    if (targ == TYPE_FLOAT) l->f = fret;
    else if (targ == TYPE_INTEGER) l->i = iret;
    else l->s = sret;
    *oo = next;
    return p;
}

}  // namespace

unsigned char *evaluate(unsigned char *p, float *fa, int64_t *ia, unsigned char **sa, int *ta, int flags) {
    int want = *ta;
    Value v = {0, 0, nullptr, 0};
    int o;
    p = getvalue(p, &v, &o);
    while (o != NO_OPERATOR) p = doexpr(p, &v, &o);
    if (want) {
        if (v.t == TYPE_STRING && !(want & TYPE_STRING)) error("Expected a number");
        if (v.t != TYPE_STRING && !(want & (TYPE_FLOAT | TYPE_INTEGER))) error("Expected a string");
        if (v.t == TYPE_INTEGER && (want & TYPE_FLOAT)) v.f = static_cast<float>(v.i);
        if (v.t == TYPE_FLOAT && (want & TYPE_INTEGER)) v.i = FloatToInt64(v.f);
    }
    *fa = v.f;
    *ia = v.i;
    *sa = v.s;
    *ta = v.t;
    if (!(flags & E_INSIDE_BRACKETS)) {
        p = SkipSpace(p);
        if (!(AtStatementEnd(p) || *p == ',' || *p == ')')) error("Expression syntax");
    }
    return p;
}

float getnumber(unsigned char *p) {
    float f;
    int64_t i;
    unsigned char *s;
    int t = TYPE_FLOAT;
    evaluate(p, &f, &i, &s, &t, 0);
    return f;
}

int64_t getinteger(unsigned char *p) {
    float f;
    int64_t i;
    unsigned char *s;
    int t = TYPE_INTEGER;
    evaluate(p, &f, &i, &s, &t, 0);
    return i;
}

int64_t CheckRange(int64_t i, int64_t min, int64_t max) {
    if (i < min || i > max) ErrorWide("% is invalid (valid is % to %)", i, min, max);
    return i;
}

int64_t getint(unsigned char *p, int64_t min, int64_t max) { return CheckRange(getinteger(p), min, max); }

unsigned char *getstring(unsigned char *p) {
    float f;
    int64_t i;
    unsigned char *s;
    int t = TYPE_STRING;
    evaluate(p, &f, &i, &s, &t, 0);
    return s;
}

char *getCstring(unsigned char *p) {
    unsigned char *s = getstring(p);
    char *c = reinterpret_cast<char *>(GetTempStrMemory());
    std::memcpy(c, s + 1, s[0]);
    c[s[0]] = 0;
    return c;
}

void *DoExpression(unsigned char *p, int *t) {
    static float f;
    static int64_t i;
    static unsigned char *s;
    evaluate(p, &f, &i, &s, t, 0);
    if (*t & TYPE_INTEGER) return &i;
    if (*t & TYPE_FLOAT) return &f;
    return s;
}

// ---- The variable table -----------------------------------------------------------------------
//
// One table of 56-byte entries at the bottom of the heap holds every variable, array and
// constant, global or local. Entries are found by a linear scan; a local entry (made at
// the current subroutine level) hides a global of the same name.

int VarIndex;
int DimUsed;

int varcnt;
int DefaultType;
int OptionExplicit;
int OptionBase;

namespace {

struct Reference {
    char name[MAXVARLEN + 1];  // upper case, zero-padded, terminated even at full length
    int suffix;            // the type a suffix gave, or 0
    int dnbr;              // number of subscripts
    int64_t dim[MAXDIM];
    bool emptyBrackets;    // "name()": the whole array
    bool badSubscript;     // a string subscript
    unsigned char *bracket;  // the "(" of the subscripts, or null
    unsigned char *nameEnd;  // the text after the name and its suffix
    unsigned char *after;  // the text after the reference
};

// The value of one subscript expression, which must end at `end` when that is given.
int64_t Subscript(unsigned char *text, unsigned char *end, Reference *r) {
    float f;
    int64_t v;
    unsigned char *s;
    int t = 0;
    // A subscript that is one plain variable, the common case, is read as the evaluator
    // would read it, without the evaluator.
    unsigned char *name = SkipSpace(text);
    unsigned char *e = name;
    while (IsNameChar(*e)) e++;
    if (*e == '$' || *e == '%' || *e == '!') e++;
    if (end && IsNameStart(*name) && SkipSpace(e) == end) {
        CheckStack();
        void *a = findvar(name, 0);
        t = VarTable()[VarIndex].type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
        if (t == TYPE_FLOAT) f = *static_cast<float *>(a);
        else if (t == TYPE_INTEGER) v = *static_cast<int64_t *>(a);
    } else {
        unsigned char *after = evaluate(text, &f, &v, &s, &t, 0);
        if (end && SkipSpace(after) != end) error("Expression syntax");
    }
    if (t == TYPE_STRING) {
        r->badSubscript = true;
        v = OptionBase;
    } else if (t == TYPE_FLOAT) {
        v = FloatToInt32(f);
    }
    if (v < OptionBase) error("Dimensions");
    return v;
}

// The subscripts from the "(" at p; returns what follows the ")". They are evaluated where
// they stand, so that the variables in them keep their places in the look-up cache.
unsigned char *ParseSubscripts(unsigned char *p, int action, Reference *r) {
    r->bracket = p;
    unsigned char *q = SkipSpace(p + 1);
    if ((action & FIND_EMPTY_BRACKETS) && *q == ')') {
        r->emptyBrackets = true;
        r->bracket = nullptr;
        return q + 1;
    }
    // Subscripts that are each a recorded plain variable or plain digits, the common case,
    // are read as they come. Anything else, even late in the list, starts again below;
    // nothing read so far has an effect.
    int64_t quick[MAXDIM];
    unsigned char *at = q;
    for (int n = 0; n < MAXDIM;) {
        int64_t v;
        if (IsDigit(*at)) {
            unsigned char *d = at;
            v = 0;
            while (IsDigit(*d) && d - at < 18) v = v * 10 + (*d++ - '0');
            if (IsLiteralChar(*d)) break;
            at = SkipSpace(d);
        } else if (void *a = IsNameStart(*at) ? CachedScalar(at) : nullptr) {
            int t = VarTable()[VarIndex].type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
            if (t == TYPE_INTEGER) {
                v = *static_cast<int64_t *>(a);
            } else if (t == TYPE_FLOAT) {
                double f = *static_cast<float *>(a);
                if (!(f >= -2147483648.5 && f <= 2147483647.5)) break;  // its error comes below
                v = FloatToInt32(static_cast<float>(f));
            } else {
                break;
            }
            at = SkipSpace(VarEnd);
        } else {
            break;
        }
        if (v < OptionBase || (*at != ',' && *at != ')')) break;
        quick[n++] = v;
        if (*at == ')') {
            for (int i = 0; i < n; i++) r->dim[r->dnbr++] = quick[i];
            return at + 1;
        }
        at = SkipSpace(at + 1);
    }
    // Where each subscript starts and ends, found before anything is evaluated.
    unsigned char *start[MAXDIM], *end[MAXDIM];
    int n = 0, depth = 0;
    bool plain = true;  // at most MAXDIM subscripts, none of them empty, no comment mark
    start[0] = p + 1;
    for (unsigned char *c = p;; c++) {
        while (byteClass.plainItem[*c]) c++;
        if (*c == 0) error("Expected closing bracket");
        if (*c == '"') {
            c++;
            while (*c && *c != '"') c++;
            if (*c == 0) error("Expected closing bracket");
        } else if (*c == '\'') {
            plain = false;
        } else if (*c == '(' || (IsTokenToken(*c) && (TokenType(*c) & KIND_FUNCTION))) {
            depth++;
        } else if ((*c == ',' && depth == 1) || (*c == ')' && --depth == 0)) {
            if (n == MAXDIM || SkipSpace(start[n]) == c) plain = false;
            if (!plain) break;
            end[n++] = c;
            if (*c == ')') break;
            if (n < MAXDIM) start[n] = c + 1;
        }
    }
    if (plain) {
        for (int i = 0; i < n; i++) r->dim[r->dnbr++] = Subscript(start[i], end[i], r);
        return end[n - 1] + 1;
    }
    // The general splitter gives malformed lists their messages.
    unsigned char *close = getclosebracket(p);
    getargs(&p, 10, "(,");
    if (argc % 2 == 0 || argc > 2 * MAXDIM) error("Dimensions");
    for (int i = 0; i < argc; i += 2) r->dim[r->dnbr++] = Subscript(argv[i], nullptr, r);
    return close + 1;
}

void ParseReference(unsigned char *p, int action, Reference *r) {
    p = SkipSpace(p);
    if (!IsNameStart(*p)) error("Variable name");
    std::memset(r->name, 0, sizeof r->name);
    int n = 0;
    while (IsNameChar(*p)) {
        if (n == MAXVARLEN) error("Variable name too long");
        r->name[n++] = static_cast<char>(Upper(*p++));
    }
    r->suffix = 0;
    if (*p == '$') r->suffix = TYPE_STRING;
    else if (*p == '%') r->suffix = TYPE_INTEGER;
    else if (*p == '!') r->suffix = TYPE_FLOAT;
    if (r->suffix) p++;
    r->nameEnd = p;
    r->dnbr = 0;
    r->emptyBrackets = r->badSubscript = false;
    r->bracket = nullptr;
    if (*p == '(') p = ParseSubscripts(p, action, r);
    r->after = p;
}

int Dimensions(const s_vartbl &v) {
    int n = 0;
    while (n < MAXDIM && v.dims[n] != 0) n++;
    return n;
}

int ElementSize(const s_vartbl &v) {
    switch (v.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING)) {
    case TYPE_FLOAT: return 4;
    case TYPE_INTEGER: return 8;
    default: return v.size + 1;
    }
}

bool IsSubFunName(const char *name) {
    for (int i = 0; i < MAXSUBFUN && subfun[i]; i++) {
        unsigned char *q = SkipSpace(subfun[i] + 1);
        int k = 0;
        while (k < MAXVARLEN && name[k] && IsNameChar(q[k]) && Upper(q[k]) == name[k]) k++;
        if ((k == MAXVARLEN || name[k] == 0) && !IsNameChar(q[k])) return true;
    }
    return false;
}

// LENGTH n after a string being declared; anything else but a list separator, "=",
// or a separator keyword is unexpected.
int DeclaredLength(unsigned char *p) {
    p = SkipSpace(p);
    if (unsigned char *q = checkstring(p, "LENGTH")) {
        // The length ends where an initialiser ("=") or a separator keyword begins; it is
        // evaluated from a copy so that "=" is not read as a comparison.
        unsigned char text[STRINGSIZE];
        int n = 0;
        bool quoted = false;
        for (; *q && n < STRINGSIZE - 1; q++) {
            if (*q == '"') quoted = !quoted;
            if (!quoted && (*q == tokenEQUAL || (IsTokenToken(*q) && TokenType(*q) == 0))) break;
            text[n++] = *q;
        }
        text[n] = 0;
        return static_cast<int>(getint(text, 1, MAXSTRLEN));
    }
    if (!(AtStatementEnd(p) || *p == ',' || *p == tokenEQUAL || (IsTokenToken(*p) && TokenType(*p) == 0))) {
        error("Unexpected text: $", p);
    }
    return MAXSTRLEN;
}

// The address an existing entry gives for the reference.
void *Address(s_vartbl &v, const Reference &r) {
    int dims = Dimensions(v);
    if (r.emptyBrackets) {
        if (dims == 0) error("Array dimensions");
        return v.val.data;
    }
    if (r.badSubscript || r.dnbr != (v.dims[0] == -1 ? -1 : dims)) error("Array dimensions");
    if (dims == 0) {
        bool indirect = (v.type & TYPE_STRING) || (v.type & VAR_BORROWED);
        return indirect ? v.val.data : static_cast<void *>(&v.val);
    }
    int64_t offset = 0;
    for (int k = dims - 1; k >= 0; k--) {
        if (r.dim[k] < OptionBase || r.dim[k] > v.dims[k]) error("Index out of bounds");
        offset = offset * (v.dims[k] - OptionBase + 1) + (r.dim[k] - OptionBase);
    }
    return static_cast<unsigned char *>(v.val.data) + offset * ElementSize(v);
}

}  // namespace

namespace {

// Whether entry i is on the current level (the top level's globals included) and holds
// the name the site recorded at p, which is unique on its level.
inline bool NamedHere(const VarSite &site, const unsigned char *p, int i) {
    const s_vartbl &v = VarTable()[i];
    if (v.name[0] == 0 || v.level != LocalIndex) return false;
    int n = site.length - (site.suffix ? 1 : 0);
    for (int k = 0; k < n; k++) {
        if (v.name[k] == 0 || v.name[k] != Upper(p[k])) return false;  // the name, not its end
    }
    return n == MAXVARLEN || v.name[n] == 0;
}

// Whether the text at p still reads as the reference the site recorded (program text
// can be replaced, copies are remade) and entry i is named here.
inline bool SameReference(const VarSite &site, const unsigned char *p, int i) {
    if (!NamedHere(site, p, i)) return false;
    int n = site.length - (site.suffix ? 1 : 0);
    if (IsNameChar(p[n])) return false;
    int c = p[n];
    int suffix = c == '$' ? TYPE_STRING : c == '%' ? TYPE_INTEGER : c == '!' ? TYPE_FLOAT : 0;
    return suffix == site.suffix && (p[site.length] == '(') == site.subscripted;
}

// Whether the entry a site remembers is still the one its reference names: nothing in the
// table has changed since, or the entry is named here.
inline bool StillNames(const VarSite &site, const unsigned char *p) {
    if (VarTable()[site.index].name[0] == 0) return false;
    if (site.generation == varGeneration && site.level == LocalIndex) return true;
    return NamedHere(site, p, site.index);
}

// Failing the entry a site recorded, the one as far below the top of the table: each level
// of a recursive call makes its locals in the same order, so they stand at the same
// distance from the top. The text is checked too, as program text may have been replaced.
int EntryFromTop(const VarSite &site, const unsigned char *p) {
    int i = varcnt - site.fromTop;
    if (i == site.index || i < 0 || i >= varcnt) return -1;
    return SameReference(site, p, i) ? i : -1;
}

// The entry the reference at p names by what its site remembers, or -1.
inline int SiteEntry(const VarSite &site, const unsigned char *p) {
    if (site.index < varcnt &&
        (InProgramMemory(p) ? StillNames(site, p) : SameReference(site, p, site.index))) {
        return site.index;
    }
    return EntryFromTop(site, p);
}

// The value's place for the plain variable entry `index` a site names, or null when the
// entry is not a plain variable of a type the reference allows.
inline void *ScalarAddress(const VarSite &site, unsigned char *p, int index) {
    s_vartbl &v = VarTable()[index];
    int vt = v.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
    bool typeOk = site.suffix ? (vt & site.suffix) != 0 : ((vt & DefaultType) || (v.type & VAR_TYPED));
    if (v.name[0] == 0 || v.dims[0] != 0 || !typeOk) return nullptr;
    VarIndex = index;
    VarEnd = p + site.length;
    return (v.type & (TYPE_STRING | VAR_BORROWED)) ? v.val.data : static_cast<void *>(&v.val);
}

// The plain variable a site found at key (p's program text) names, when the table has
// changed since it was recorded or p is a copy: the site is checked against the table
// and, still valid, brought up to date so that the next look-up trusts it at once.
[[gnu::noinline]] void *CheckedScalar(unsigned char *p, const unsigned char *key) {
    VarSite *site = SiteIn(SiteSet(key), key);
    if (!site || site->subscripted || (key != p && !SameReferenceText(p, key, site->length))) return nullptr;
    if (site->generation != varGeneration || site->level != LocalIndex) {
        int index = SiteEntry(*site, key);
        if (index < 0) return nullptr;
        site->generation = varGeneration;
        site->level = static_cast<uint8_t>(LocalIndex);
        site->index = static_cast<int16_t>(index);
    }
    return ScalarAddress(*site, p, site->index);
}

// A plain variable (no subscripts) named in program text, or in a copy of it, whose site
// still names its entry: the value's place is read straight from the entry. Anything
// else, or null.
inline void *CachedScalar(unsigned char *p) {
    if (!InProgramMemory(p)) {
        const unsigned char *key = ProgramText(p);
        return key ? CheckedScalar(p, key) : nullptr;
    }
    VarSite *site = SiteIn(SiteSet(p), p);
    if (!site || site->subscripted) return nullptr;
    if (site->generation != varGeneration || site->level != LocalIndex) return CheckedScalar(p, p);
    return ScalarAddress(*site, p, site->index);
}

}  // namespace

void *findvar(unsigned char *p, int action) {
    if (action == 0) {
        if (void *a = CachedScalar(p)) return a;
    }
    CheckStack();
    p = SkipSpace(p);
    Reference r;
    VarSite *set = nullptr, *site = nullptr;
    const unsigned char *key = p;
    if (action == 0) {
        if (const unsigned char *o = ProgramText(p)) key = o;
        set = SiteSet(key);
        site = SiteIn(set, key);
        int index = site ? SiteEntry(*site, p) : -1;
        if (index >= 0) {
            s_vartbl &v = VarTable()[index];
            r.suffix = site->suffix;
            r.dnbr = 0;
            r.emptyBrackets = r.badSubscript = false;
            unsigned char *after = p + site->length;
            if (site->subscripted) after = ParseSubscripts(after, action, &r);
            int vt = v.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
            bool typeOk = r.suffix ? (vt & r.suffix) != 0 : ((vt & DefaultType) || (v.type & VAR_TYPED));
            if (typeOk) {
                VarIndex = index;
                VarEnd = after;
                return Address(v, r);
            }
        }
    }
    ParseReference(p, action, &r);
    VarEnd = r.after;
    int given = (action & VAR_TYPED) ? (action & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING)) : 0;
    if (r.suffix && given && r.suffix != given) error("Conflicting variable type");
    if (!r.suffix && (action & FIND_DECLARE) && DefaultType == 0 && !given) error("Variable type not specified");

    // From the top down: the newest entries (a subroutine's locals) are met first. Names are
    // unique per level, so the result is the same in either direction.
    s_vartbl *tbl = VarTable();
    int found = -1, global = -1, freeSlot = -1;
    int from = varcnt - 1, floor = 0;
    if (action & FIND_LOCAL) {
        // Only an entry of this level can clash. A level that holds nothing yet (a call's
        // parameters) has none; the newest level has none below levelFrom.
        freeSlot = HighestFreeEntry();
        if (LocalIndex > topLevel) from = -1;
        else if (LocalIndex == topLevel) floor = levelFrom;
    }
    for (int i = from; i >= floor; i--) {
        if (tbl[i].name[0] == 0) {
            if (freeSlot < 0) freeSlot = i;
            continue;
        }
        // Only this level and the globals can answer: other callers' locals are passed
        // over before their names are compared.
        int level = tbl[i].level;
        if ((level != LocalIndex && level != 0) || !SameName(tbl[i].name, r.name)) continue;
        if (level == LocalIndex) {
            found = i;
            break;
        }
        global = i;
    }

    if (action & FIND_LOCAL) {
        if (found >= 0) error("$ already declared", r.name);
    } else if (action & FIND_DECLARE) {
        if (found >= 0 || global >= 0) error("$ already declared", r.name);
    } else {
        int i = found >= 0 ? found : global;
        if (i >= 0) {
            s_vartbl &v = tbl[i];
            int vt = v.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
            bool typeOk = r.suffix ? (vt & r.suffix) != 0 : ((vt & DefaultType) || (v.type & VAR_TYPED));
            if (!typeOk) error("$ already declared", r.name);
            VarIndex = i;
            void *a = Address(v, r);
            int length = static_cast<int>(r.nameEnd - p);
            if (set && length <= UINT8_MAX && (key == p || SameReferenceText(p, key, length))) {
                if (!site) {
                    set[1] = set[0];  // the older reference gives way
                    site = &set[0];
                }
                *site = {key, varGeneration, static_cast<int16_t>(i), static_cast<uint8_t>(LocalIndex),
                         static_cast<uint8_t>(r.suffix), static_cast<uint8_t>(length), r.bracket != nullptr,
                         static_cast<int16_t>(varcnt - i)};
            }
            return a;
        }
        if (action & FIND_MUST_EXIST) error("Cannot find $", r.name);
        if (action & FIND_NO_CREATE) return nullptr;
        if (OptionExplicit || r.dnbr > 0 || r.emptyBrackets) error("$ is not declared", r.name);
    }

    // A new variable.
    int type = r.suffix ? r.suffix : given ? given : DefaultType;
    if (type == 0) error("Variable type not specified");
    if (r.badSubscript) error("Dimensions");
    if (!(action & FIND_NO_NAME_CHECK) && IsSubFunName(r.name)) error("A sub/fun has the same name: $", r.name);
    int size = MAXSTRLEN;
    if (type == TYPE_STRING && (action & FIND_DECLARE)) {
        size = DeclaredLength(r.after);
        VarEnd = r.after;
    }
    int i = freeSlot;
    if (i >= 0 && tbl[i].name[0]) i = -1;  // a FUNCTION in the length took the free entry
    if (i < 0) {
        m_alloc((varcnt + 1) * static_cast<int>(sizeof(s_vartbl)));
        i = varcnt++;
        tbl = VarTable();
    }
    s_vartbl &v = tbl[i];
    std::memset(&v, 0, sizeof v);
    auto complete = [&]() {
        varGeneration++;
        std::memcpy(v.name, r.name, MAXVARLEN);
        v.type = static_cast<unsigned char>(type | (action & (VAR_TYPED | VAR_CONST)));
        v.level = static_cast<unsigned char>((action & FIND_LOCAL) ? LocalIndex : 0);
        if (v.level > topLevel) {
            topLevel = v.level;
            levelFrom = i;
        } else if (v.level == topLevel && i < levelFrom) {
            levelFrom = i;
        }
        if (v.level < LEVELS_TRACKED && i < levelStart[v.level]) {
            levelStart[v.level] = static_cast<int16_t>(i);
        }
        v.size = static_cast<unsigned char>(size);
    };
    VarIndex = i;
    if (r.emptyBrackets) {
        complete();
        v.dims[0] = -1;
        return v.val.data;
    }
    if (r.dnbr > 0) {
        int64_t count = 1;
        for (int k = 0; k < r.dnbr; k++) {
            if (r.dim[k] <= OptionBase || r.dim[k] > INT16_MAX) error("Dimensions");
            count *= r.dim[k] - OptionBase + 1;  // at most 32768^4: no overflow
        }
        int elem = type == TYPE_FLOAT ? 4 : type == TYPE_INTEGER ? 8 : size + 1;
        if (count > RAMEND - RAMBase || count * elem > RAMEND - RAMBase) error("Not enough memory");
        // The entry stays hidden while the allocation runs, so a failure leaves nothing
        // but a free entry.
        HoleAt(i);
        void *data = GetMemory(static_cast<int>(count * elem));
        complete();
        for (int k = 0; k < r.dnbr; k++) v.dims[k] = static_cast<int16_t>(r.dim[k]);
        v.val.data = data;
        DimUsed = 1;
        return data;
    }
    if (type == TYPE_STRING) {
        HoleAt(i);
        void *data = GetMemory(size + 1);
        complete();
        v.val.data = data;
        return data;
    }
    complete();
    return &v.val;
}

void ClearVars(int level) {
    s_vartbl *tbl = VarTable();
    // A call's own level usually holds nothing yet when it is cleared on entry.
    int from = level != 0 && level > topLevel ? -1 : varcnt - 1;
    // Clearing the levels of calls touches nothing below where the first of them begins.
    int floor = 0;
    if (level != 0 && topLevel < LEVELS_TRACKED) {
        floor = NO_ENTRY;
        for (int k = level; k <= topLevel; k++) {
            if (levelStart[k] < floor) floor = levelStart[k];
            levelStart[k] = NO_ENTRY;
        }
    } else {
        for (int k = level; k < LEVELS_TRACKED; k++) levelStart[k] = NO_ENTRY;
    }
    if (level <= topLevel) {
        topLevel = level > 0 ? level - 1 : 0;
        levelFrom = 0;
    }
    for (int i = from; i >= floor; i--) {
        s_vartbl &v = tbl[i];
        if (v.name[0] == 0 && v.type == 0) {
            if (i == varcnt - 1) varcnt--;
            continue;
        }
        if (level != 0 && v.level < level) continue;
        varGeneration++;
        bool owns = ((v.type & TYPE_STRING) || v.dims[0] > 0) && !(v.type & VAR_BORROWED);
        if (owns) FreeMemory(v.val.data);
        v.name[0] = 0;
        v.type = 0;
        v.level = 0;
        v.dims[0] = 0;
        if (i == varcnt - 1) varcnt--;
        else HoleAt(i);
    }
    // Free entries that the clearing left at the top of the table go with them.
    if (varcnt == floor) {
        while (varcnt > 0 && tbl[varcnt - 1].name[0] == 0 && tbl[varcnt - 1].type == 0) varcnt--;
    }
    CutLoopStacks(level);
    if (level == 0) {
        varGeneration++;
        forindex = doindex = 0;
        LocalIndex = 0;
        varcnt = 0;
        DimUsed = 0;
        OptionBase = 0;
        ClearTempMemory();
    }
}

unsigned char *CheckIfTypeSpecified(unsigned char *p, int *type, int allowDefault) {
    p = SkipSpace(p);
    if (unsigned char *q = checkstring(p, "INTEGER")) {
        *type = TYPE_INTEGER | VAR_TYPED;
        return q;
    }
    if (unsigned char *q = checkstring(p, "STRING")) {
        *type = TYPE_STRING | VAR_TYPED;
        return q;
    }
    if (unsigned char *q = checkstring(p, "FLOAT")) {
        *type = TYPE_FLOAT | VAR_TYPED;
        return q;
    }
    if (!allowDefault) error("Variable type");
    *type = DefaultType;
    return p;
}

// ---- Subroutines and user functions -----------------------------------------------------------
//
// PrepareProgram records every SUB and FUNCTION definition in subfun. A SUB call pushes a
// return point and lets the statement loop run the body until END SUB; a FUNCTION call
// runs its body to its end in a nested statement loop. Plain variables are passed by
// reference (the parameter borrows the caller's storage), anything else by value.

unsigned char *subfun[MAXSUBFUN];
int LocalIndex;
char CurrentSubFunName[MAXVARLEN + 2];
unsigned char *CurrentSubFunDef;
unsigned char *SubFunDefStack[MAXGOSUB];

void SetCurrentSubFun(unsigned char *def) {
    CurrentSubFunDef = def;
    int n = 0;
    if (def) {
        unsigned char *q = SkipSpace(def + 1);
        while (IsNameChar(q[n]) && n < MAXVARLEN) n++;
        if (q[n] == '$' || q[n] == '%' || q[n] == '!') n++;
        std::memcpy(CurrentSubFunName, q, static_cast<size_t>(n));
    }
    CurrentSubFunName[n] = 0;
}

int FindSubFun(unsigned char *p, int type) {
    SubSite *site = nullptr;
    if (InProgramMemory(p)) {
        site = &subSites[SiteSlot(p)];
        if (site->text == p && site->generation == subGeneration && site->type == type) return site->index;
    }
    int found = -1;
    for (int i = 0; i < MAXSUBFUN && subfun[i]; i++) {
        if ((*subfun[i] == cmdFUN) != (type == 1)) continue;
        unsigned char *name = SkipSpace(subfun[i] + 1);
        int k = 0;
        while (IsNameChar(p[k]) && charmap[p[k]] == charmap[name[k]]) k++;
        if (!IsNameChar(p[k]) && !IsNameChar(name[k])) {
            found = i;
            break;
        }
    }
    if (site) *site = {p, subGeneration, static_cast<int16_t>(found), static_cast<uint8_t>(type)};
    return found;
}

namespace {

// One argument of a call as it is handed to its parameter.
struct Argument {
    float f;
    int64_t i;
    unsigned char *s;
    int type;              // 0 when the argument is absent
    void *ref;             // by reference: the caller's storage; null: by value
    int var;               // by reference: the caller's table entry
    bool wholeArray;
    unsigned char *text;
};

// A bare variable reference (name, suffix, subscripts or "()") and nothing else, that
// is not a call of a user FUNCTION.
bool IsVariableReference(unsigned char *a) {
    a = SkipSpace(a);
    if (!IsNameStart(*a)) return false;
    unsigned char *q = a;
    while (IsNameChar(*q)) q++;
    if (*q == '$' || *q == '%' || *q == '!') q++;
    if (*q == '(' && FindSubFun(a, 1) >= 0) return false;
    return *SkipSpace(skipvar(a, 0)) == 0;
}

void TakeArgument(unsigned char *text, Argument *arg) {
    arg->text = text;
    arg->ref = nullptr;
    if (IsVariableReference(text)) {
        void *a = findvar(text, FIND_EMPTY_BRACKETS);
        s_vartbl &v = VarTable()[VarIndex];
        unsigned char *q = SkipSpace(text);
        while (IsNameChar(*q)) q++;
        if (*q == '$' || *q == '%' || *q == '!') q++;
        arg->wholeArray = *q == '(' && *SkipSpace(q + 1) == ')';  // as findvar reads "name()"
        if (!(v.type & VAR_CONST)) {
            arg->ref = a;
            arg->var = VarIndex;
            arg->type = v.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
            return;
        }
    }
    arg->wholeArray = false;
    arg->type = 0;
    evaluate(text, &arg->f, &arg->i, &arg->s, &arg->type, 0);
    if (arg->type == TYPE_STRING) {
        unsigned char *copy = GetTempStrMemory();
        Mstrcpy(copy, arg->s);
        arg->s = copy;
    }
}

// Creates one parameter at the new level and gives it its argument.
void BindParameter(unsigned char *param, Argument *arg, unsigned char *defLine, unsigned char *callLine) {
    CurrentLinePtr = defLine;
    unsigned char *q = SkipSpace(param);
    while (IsNameChar(*q)) q++;
    int suffix = 0;
    if (*q == '$') suffix = TYPE_STRING;
    else if (*q == '%') suffix = TYPE_INTEGER;
    else if (*q == '!') suffix = TYPE_FLOAT;
    if (suffix) q++;
    bool array = false;
    if (*q == '(') {
        unsigned char *inside = SkipSpace(q + 1);
        if (*inside != ')') error("Argument list");
        array = true;
        q = inside + 1;
    }
    int action = FIND_DECLARE | FIND_LOCAL | FIND_EMPTY_BRACKETS;
    q = SkipSpace(q);
    if (*q == tokenAS) {
        int type;
        CheckIfTypeSpecified(q + 1, &type, 0);
        action |= type;
    } else if (*q && *q != '\'') {
        error("Argument list");
    }
    findvar(param, action);
    s_vartbl &p = VarTable()[VarIndex];
    int ptype = p.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
    CurrentLinePtr = callLine;
    if (arg->type == 0 && !arg->ref) return;  // no argument: the initial value stays
    if (array) {
        if (!arg->ref || !arg->wholeArray) error("Expected an array");
        s_vartbl &a = VarTable()[arg->var];
        if ((a.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING)) != ptype) error("Incompatible type: $", arg->text);
        std::memcpy(p.dims, a.dims, sizeof p.dims);
        p.size = a.size;
        p.val.data = a.val.data;
        p.type |= VAR_BORROWED;
        return;
    }
    if (arg->ref && arg->wholeArray) error("Incompatible type: $", arg->text);
    if (arg->ref && arg->type == ptype) {
        if (ptype == TYPE_STRING) {
            FreeMemory(p.val.data);
            p.size = VarTable()[arg->var].size;
        }
        p.val.data = arg->ref;
        p.type |= VAR_BORROWED;
        return;
    }
    if (arg->ref) {  // the other numeric type, or a mismatch: pass the current value
        if ((arg->type == TYPE_STRING) != (ptype == TYPE_STRING)) error("Incompatible type: $", arg->text);
        if (arg->type == TYPE_FLOAT) arg->f = *static_cast<float *>(arg->ref);
        else arg->i = *static_cast<int64_t *>(arg->ref);
    }
    if ((arg->type == TYPE_STRING) != (ptype == TYPE_STRING)) error("Incompatible type: $", arg->text);
    if (ptype == TYPE_STRING) {
        if (arg->s[0] > p.size) error("String too long");
        Mstrcpy(static_cast<unsigned char *>(p.val.data), arg->s);
    } else if (ptype == TYPE_FLOAT) {
        p.val.f = arg->type == TYPE_FLOAT ? arg->f : static_cast<float>(arg->i);
    } else {
        p.val.i = arg->type == TYPE_INTEGER ? arg->i : FloatToInt64(arg->f);
    }
}

unsigned char *const kEmptyProgram = reinterpret_cast<unsigned char *>(const_cast<char *>("\0\0"));

// The argument lists of a call and of its definition in one temporary block. A text of
// n characters splits into at most 2n + 1 items, and a separator with an empty item
// costs at most four bytes of item buffer per character.
struct ArgumentLists {
    ArgumentLists(unsigned char *call, unsigned char *def) {
        int len1 = static_cast<int>(std::strlen(reinterpret_cast<char *>(call)));
        int len2 = static_cast<int>(std::strlen(reinterpret_cast<char *>(def)));
        max1 = 2 * len1 + 1 < MAX_ARG_COUNT ? 2 * len1 + 1 : MAX_ARG_COUNT;
        max2 = 2 * len2 + 1 < MAX_ARG_COUNT ? 2 * len2 + 1 : MAX_ARG_COUNT;
        int nargs = (max2 + 1) / 2;
        size_t size = nargs * sizeof(Argument) + (max1 + max2) * sizeof(unsigned char *) +
                      static_cast<size_t>(4 * (len1 + len2) + 32);
        block = static_cast<unsigned char *>(GetTempMemory(static_cast<int>(size)));
        args = reinterpret_cast<Argument *>(block);
        argv1 = reinterpret_cast<unsigned char **>(args + nargs);
        argv2 = argv1 + max1;
        argbuf1 = reinterpret_cast<unsigned char *>(argv2 + max2);
        argbuf2 = argbuf1 + 4 * len1 + 16;
    }
    unsigned char *block;
    Argument *args;
    unsigned char **argv1, **argv2;
    unsigned char *argbuf1, *argbuf2;
    int max1, max2;
};

void PushCall(unsigned char *callersLine, unsigned char *returnPoint, unsigned char *callersDef) {
    errorstack[gosubindex] = callersLine;
    SubFunDefStack[gosubindex] = callersDef;
    gosubstack[gosubindex++] = returnPoint;
}

}  // namespace

void DefinedSubFun(int isfun, unsigned char *cmd, int index, float *fa, int64_t *i64, unsigned char **sa,
                   int *typ) {
    CheckStack();
    unsigned char *callersLine = CurrentLinePtr;
    unsigned char *callersDef = CurrentSubFunDef;
    unsigned char *def = subfun[index];
    CurrentLinePtr = def;
    // The definition's name and suffix.
    unsigned char *dn = SkipSpace(def + 1);
    unsigned char *q = dn;
    while (IsNameChar(*q)) q++;
    if (*q == '$' || *q == '%' || *q == '!') {
        if (!isfun) error("Type specification is invalid: @", *q);
        q++;
    }
    if (isfun && *q != '(') error("Function definition");
    SetCurrentSubFun(def);
    unsigned char *defArgs = q;

    // The call's name must carry the same suffix (or none).
    CurrentLinePtr = callersLine;
    unsigned char *c = cmd;
    while (IsNameChar(*c)) c++;
    if (*c == '$' || *c == '%' || *c == '!') {
        if (!isfun) error("Type specification");
        c++;
    }
    if (charmap[c[-1]] != charmap[q[-1]]) error("Inconsistent type suffix");
    unsigned char *callArgs = c;

    int rettype = 0;
    if (isfun) {
        CurrentLinePtr = def;
        unsigned char *after = SkipSpace(getclosebracket(defArgs) + 1);
        if (*after == tokenAS) {
            CheckIfTypeSpecified(after + 1, &rettype, 0);
            rettype &= TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING;
        } else {
            rettype = q[-1] == '$' ? TYPE_STRING : q[-1] == '%' ? TYPE_INTEGER : q[-1] == '!' ? TYPE_FLOAT : DefaultType;
            if (rettype == 0) error("Variable type not specified");
        }
        CurrentLinePtr = callersLine;
    }

    // The return entry is pushed only once the call is set up, so that an error in the
    // arguments (skipped under ON ERROR) leaves no entry behind.
    if (gosubindex >= MAXGOSUB) error("Too many SUB and FUN");
    unsigned char *returnPoint = isfun ? nullptr : nextstmt;

    // Arguments and parameters. One temporary block, sized from the two texts, holds
    // both lists and the arguments: it stays allocated while the arguments are evaluated,
    // so calls nested in arguments (ack(m - 1, ack(m, n - 1))) each keep one.
    unsigned char *ca = SkipSpace(callArgs);
    unsigned char *da = SkipSpace(defArgs);
    ArgumentLists lists(ca, da);
    unsigned char **argv1 = lists.argv1, **argv2 = lists.argv2;
    Argument *args = lists.args;
    int argc1 = 0, argc2 = 0;
    unsigned char *listEnd = nullptr;
    if (!SplitPlainList(ca, lists.max1, lists.argbuf1, argv1, &argc1, true, &listEnd)) {
        listEnd = nullptr;
        makeargs(&ca, lists.max1, lists.argbuf1, argv1, &argc1, *ca == '(' ? "(," : ",");
    }
    unsigned char *callEnd = listEnd && *ca == '(' ? listEnd + 1 : nullptr;
    CurrentLinePtr = def;
    if (!SplitPlainList(da, lists.max2, lists.argbuf2, argv2, &argc2, false)) {
        makeargs(&da, lists.max2, lists.argbuf2, argv2, &argc2, *da == '(' ? "(," : ",");
    }
    if (argc2 && (argc2 % 2) == 0) error("Argument list");
    CurrentLinePtr = callersLine;
    if ((argc1 && (argc1 % 2) == 0) || argc1 > argc2) error("Argument list");
    for (int i = 0; i < argc1; i += 2) {
        args[i / 2].type = 0;
        args[i / 2].ref = nullptr;
        if (*argv1[i]) TakeArgument(argv1[i], &args[i / 2]);
    }
    for (int i = argc1 + 1; i < argc2; i += 2) {
        args[i / 2].type = 0;
        args[i / 2].ref = nullptr;
    }

    LocalIndex++;
    ClearVars(LocalIndex);  // what a call abandoned by an error left at this level
    for (int i = 0; i < argc2; i += 2) BindParameter(argv2[i], &args[i / 2], def, callersLine);
    ClearSpecificTempMemory(lists.block);

    unsigned char *bodyStart = def;
    bodyStart += std::strlen(reinterpret_cast<char *>(bodyStart));  // the end of the definition statement
    if (!isfun) {
        PushCall(callersLine, returnPoint, callersDef);
        nextstmt = bodyStart;
        return;
    }

    // The result variable, named as the function; a string result lives in temporary
    // memory of the caller's level so that it outlives the function's variables.
    unsigned char resultName[MAXVARLEN + 3];
    std::memcpy(resultName, CurrentSubFunName, std::strlen(CurrentSubFunName) + 1);
    findvar(resultName, rettype | VAR_TYPED | FIND_DECLARE | FIND_LOCAL | FIND_NO_NAME_CHECK);
    int result = VarIndex;
    // A string result is returned through its block, which stays valid even if the body
    // erases the variable.
    unsigned char *resultString = nullptr;
    if (rettype == TYPE_STRING) {
        s_vartbl &r = VarTable()[result];
        FreeMemory(r.val.data);
        LocalIndex--;
        resultString = GetTempStrMemory();
        LocalIndex++;
        r.val.data = resultString;
        r.type |= VAR_BORROWED;
    }
    unsigned char *savedCmdline = cmdline, *savedNext = nextstmt;
    int savedToken = cmdtoken;
    PushCall(callersLine, nullptr, callersDef);
    ExecuteProgram(bodyStart);
    SetCurrentSubFun(callersDef);
    CurrentLinePtr = callersLine;
    cmdline = savedCmdline;
    nextstmt = savedNext;
    cmdtoken = savedToken;
    s_vartbl &r = VarTable()[result];
    *typ = rettype;
    if (rettype == TYPE_FLOAT) *fa = r.val.f;
    else if (rettype == TYPE_INTEGER) *i64 = r.val.i;
    else *sa = resultString;
    LocalIndex--;
    ClearVars(LocalIndex + 1);
    gosubindex--;
    TempMemoryIsChanged = 1;
    functionCallEnd = callEnd;
}

// A definition met in the normal flow of the program is stepped over.
void cmd_subfun(void) {
    unsigned char endToken = static_cast<unsigned char>(
        cmdtoken == cmdSUB ? GetCommandValue("End Sub") : GetCommandValue("End Function"));
    unsigned char otherEnd = static_cast<unsigned char>(
        cmdtoken == cmdSUB ? GetCommandValue("End Function") : GetCommandValue("End Sub"));
    unsigned char *p = nextstmt;
    for (;;) {
        p = GetNextCommand(p, &CurrentLinePtr, "No matching END declaration");
        if (*p == cmdSUB || *p == cmdFUN || *p == otherEnd) error("No matching END declaration");
        if (*p == endToken) break;
    }
    while (*p) p++;
    nextstmt = p;
}

void cmd_endfun(void) {
    checkend(cmdline);
    if (gosubindex == 0 || gosubstack[gosubindex - 1] != nullptr) error("Nothing to return to");
    nextstmt = kEmptyProgram;
}

unsigned char *EvaluateAfterOperator(unsigned char *p, int op, float *fa, int64_t *ia, unsigned char **sa,
                                     int *ta) {
    Value v = {*fa, *ia, *sa, *ta};
    int o = op;
    while (o != NO_OPERATOR) p = doexpr(p, &v, &o);
    *fa = v.f;
    *ia = v.i;
    *sa = v.s;
    *ta = v.t;
    p = SkipSpace(p);
    if (!(AtStatementEnd(p) || *p == ',' || *p == ')')) error("Expression syntax");
    return p;
}
