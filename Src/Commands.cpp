// Core statements: control flow, assignment and declarations, DATA, PRINT and INPUT, and the program commands.
#include "Commands.h"

#include "Tarvik.h"

#include <cstdlib>
#include <cstring>

#include "Flash.h"
#include "Functions.h"
#include "Memory.h"
#include "SerialFileIO.h"
#include "VQ_Misc.h"
#include "main.h"


unsigned char *NextDataLine;
int NextData;
int forindex, doindex, gosubindex;
unsigned char *gosubstack[MAXGOSUB];
unsigned char *errorstack[MAXGOSUB];


void cmd_null(void) {}



// ---- PRINT, INPUT and LINE INPUT ----------------------------------------------------------------

namespace {

void PutText(const char *text, int fnbr) {
    while (*text) VQfputc(static_cast<unsigned char>(*text++), fnbr);
}

// A number as PRINT writes it: a leading space unless it is negative.
void PrintNumber(int type, float f, int64_t i, int fnbr) {
    char *buf = reinterpret_cast<char *>(inpbuf);
    if (type == TYPE_FLOAT) {
        if (f >= 0) VQfputc(' ', fnbr);
        FloatToStr(buf, f, 0, 999, ' ');
    } else {
        if (i >= 0) VQfputc(' ', fnbr);
        IntToStr(buf, i, 10);
    }
    PutText(buf, fnbr);
}

bool IsSeparator(const unsigned char *item, char c) { return item[0] == c && item[1] == 0; }

// "#n" at the start of a statement's first item: the file number.
int FileNumberOf(unsigned char *item) { return static_cast<int>(getinteger(item + 1)); }

}  // namespace

void cmd_print(void) {
    getargs(&cmdline, 99, ",;");
    int fnbr = 0;
    int i = 0;
    if (argc > 0 && *argv[0] == '#') {
        fnbr = FileNumberOf(argv[0]);
        i = 1;
        if (argc == 1 || (argc == 2 && IsSeparator(argv[1], ','))) {
            PutText("\r\n", fnbr);
            return;
        }
        if (IsSeparator(argv[1], ',')) i = 2;
    }
    bool endsInExpression = true;
    for (; i < argc; i++) {
        if (IsSeparator(argv[i], ',')) {
            VQfputc('\t', fnbr);
            endsInExpression = false;
        } else if (IsSeparator(argv[i], ';')) {
            endsInExpression = false;
        } else {
            unsigned char *p = argv[i];
            while (*p) {
                float f;
                int64_t n;
                unsigned char *s;
                int t = 0;
                p = SkipSpace(evaluate(p, &f, &n, &s, &t, E_INSIDE_BRACKETS));
                if (t == TYPE_STRING) {
                    for (int k = 1; k <= s[0]; k++) VQfputc(s[k], fnbr);
                } else {
                    PrintNumber(t, f, n, fnbr);
                }
            }
            endsInExpression = true;
        }
    }
    if (endsInExpression) PutText("\r\n", fnbr);
}

namespace {

// The next comma-separated field of an INPUT line; p moves past the field's comma.
void NextField(char **p, char *field) {
    char *q = *p;
    while (*q == ' ') q++;
    int n = 0;
    if (*q == '"') {
        q++;
        while (*q && *q != '"') field[n++] = *q++;
        while (*q && *q != ',') q++;
    } else {
        while (*q && *q != ',') field[n++] = *q++;
        while (n > 0 && field[n - 1] == ' ') n--;
    }
    field[n] = 0;
    if (*q == ',') q++;
    *p = q;
}

// The leading number of a field in plain decimal or exponent notation (no hexadecimal,
// no "inf" or "nan"): 0 when there is none.
float FieldNumber(const char *field) {
    char number[STRINGSIZE];
    int n = 0;
    const char *p = field;
    while (*p == ' ') p++;  // a quoted field keeps its spaces
    auto digits = [&]() {
        while (IsDigit(*p)) number[n++] = *p++;
    };
    if (*p == '+' || *p == '-') number[n++] = *p++;
    digits();
    if (*p == '.') {
        number[n++] = *p++;
        digits();
    }
    if ((*p == 'e' || *p == 'E') && n > 0) {
        const char *q = p + 1;
        if (*q == '+' || *q == '-') q++;
        if (IsDigit(*q)) {
            while (p < q) number[n++] = *p++;
            digits();
        }
    }
    number[n] = 0;
    return static_cast<float>(std::strtod(number, nullptr));
}

// Stores the text of a field in the variable at item, converted to its type.
void AssignField(unsigned char *item, const char *field) {
    void *a = findvar(item, 0);
    s_vartbl &v = VarTable()[VarIndex];
    if (v.type & VAR_CONST) error("Cannot change a constant");
    switch (v.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING)) {
    case TYPE_STRING: {
        size_t n = std::strlen(field);
        if (n > v.size) error("String too long");
        auto *s = static_cast<unsigned char *>(a);
        s[0] = static_cast<unsigned char>(n);
        std::memcpy(s + 1, field, n);
        break;
    }
    case TYPE_INTEGER: *static_cast<int64_t *>(a) = std::strtoll(field, nullptr, 10); break;
    default: *static_cast<float *>(a) = FieldNumber(field); break;
    }
}

bool IsStringLiteral(const unsigned char *item) {
    size_t n = std::strlen(reinterpret_cast<const char *>(item));
    return n >= 2 && item[0] == '"' && item[n - 1] == '"';
}

}  // namespace

void cmd_input(void) {
    getargs(&cmdline, 99, ",;");
    int fnbr = 0;
    int i = 0;
    if (argc >= 3 && *argv[0] == '#') {
        fnbr = FileNumberOf(argv[0]);
        i = 2;
    } else if (argc >= 3 && IsStringLiteral(argv[0]) && (IsSeparator(argv[1], ',') || IsSeparator(argv[1], ';'))) {
        size_t n = std::strlen(reinterpret_cast<char *>(argv[0]));
        for (size_t k = 1; k + 1 < n; k++) VQputchar(argv[0][k]);
        if (IsSeparator(argv[1], ';')) VQPrintString("? ");
        i = 2;
    } else {
        VQPrintString("? ");
    }
    if (i >= argc) error("Syntax");
    char *line = reinterpret_cast<char *>(inpbuf);
    VQgetline(fnbr, line);
    char *p = line;
    char field[STRINGSIZE];
    for (; i < argc; i++) {
        if (IsSeparator(argv[i], ',') || IsSeparator(argv[i], ';')) continue;
        NextField(&p, field);
        AssignField(argv[i], field);
    }
}

void cmd_lineinput(void) {
    getargs(&cmdline, 3, ",;");
    int fnbr = 0;
    unsigned char *var;
    if (argc == 1) {
        var = argv[0];
    } else if (argc == 3) {
        if (*argv[0] == '#' && IsSeparator(argv[1], ',')) {
            fnbr = FileNumberOf(argv[0]);
        } else {
            if (!IsSeparator(argv[1], ',') && !IsSeparator(argv[1], ';')) error("Syntax");
            unsigned char *prompt = getstring(argv[0]);
            for (int k = 1; k <= prompt[0]; k++) VQputchar(prompt[k]);
        }
        var = argv[2];
    } else {
        error("Syntax");
    }
    void *a = findvar(var, 0);
    s_vartbl &v = VarTable()[VarIndex];
    if (v.type & VAR_CONST) error("Cannot change a constant");
    if (!(v.type & TYPE_STRING)) error("Invalid variable");
    char *line = reinterpret_cast<char *>(inpbuf);
    VQgetline(fnbr, line);
    size_t n = std::strlen(line);
    if (n > VarTable()[VarIndex].size) error("String too long");
    auto *s = static_cast<unsigned char *>(a);
    s[0] = static_cast<unsigned char>(n);
    std::memcpy(s + 1, line, n);
}

// ---- LET ------------------------------------------------------------------------------------------

namespace {

// What a statement in the program leads to that only its text decides (the line a fixed
// jump goes to, the next branch of a block IF, the "=" of an assignment), remembered until
// the program flash is next erased.
struct ProgramSite {
    const unsigned char *text;
    unsigned char *target;
    unsigned char *line;  // the line the target is in, where that is needed
    uint32_t generation;
};

template <int N, typename Site = ProgramSite> struct SiteTable {
    Site sites[N];

    Site &Of(const unsigned char *p) {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return sites[(a ^ (a >> 4) ^ (a >> 8)) & (N - 1)];
    }
    // The remembered site of the statement text p, or null. Only text in the program is
    // ever remembered, so a match needs no range check.
    const Site *Find(const unsigned char *p) {
        Site &site = Of(p);
        return site.text == p && site.generation == ProgramGeneration ? &site : nullptr;
    }
    void Remember(const unsigned char *p, unsigned char *target, unsigned char *line = nullptr) {
        if (InProgram(p)) Of(p) = {p, target, line, ProgramGeneration};
    }
    void Remember(Site site) {
        site.generation = ProgramGeneration;
        if (InProgram(site.text)) Of(site.text) = site;
    }

    static bool InProgram(const unsigned char *p) {
        return p >= ProgFlash && p < ProgFlash + PROG_FLASH_SIZE;
    }
};

// Where the "=" of an assignment stands, once its left side has been checked.
SiteTable<16> letSites;

}  // namespace

void SetValue(unsigned char *p, int type, void *dest) {
    char savedName[MAXVARLEN + 2];
    std::memcpy(savedName, CurrentSubFunName, sizeof savedName);
    float f;
    int64_t i;
    unsigned char *s;
    int t = type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
    evaluate(p, &f, &i, &s, &t, 0);
    std::memcpy(CurrentSubFunName, savedName, sizeof savedName);
    if (type & TYPE_STRING) Mstrcpy(static_cast<unsigned char *>(dest), s);
    else if (type & TYPE_FLOAT) *static_cast<float *>(dest) = f;
    else *static_cast<int64_t *>(dest) = i;
}

namespace {

// The "=" of the assignment at text, once its left side has been checked.
[[gnu::noinline]] unsigned char *AssignmentEqual(unsigned char *text) {
    unsigned char *p = text;
    while (*p && *p != tokenEQUAL) {
        if (*p == '"') {
            p++;
            while (*p && *p != '"') p++;
            if (!*p) break;
        }
        p++;
    }
    if (*p != tokenEQUAL) error("Unknown command");
    if (SkipSpace(skipvar(text, 0)) != p) error("Syntax");
    letSites.Remember(text, p);
    return p;
}

// checkend, with the usual case (nothing follows) decided without a call.
inline void CheckEnd(unsigned char *p) {
    if (!AtStatementEnd(SkipSpace(p))) checkend(p);
}

}  // namespace

void cmd_let(void) {
    const ProgramSite *site = letSites.Find(cmdline);
    unsigned char *p = site ? site->target : AssignmentEqual(cmdline);
    void *a = findvar(cmdline, 0);
    int index = VarIndex;
    s_vartbl &v = VarTable()[index];
    if (v.type & VAR_CONST) error("Cannot change a constant");
    int type = v.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
    float f;
    int64_t i;
    unsigned char *s;
    int t = type;
    unsigned char *end = evaluate(p + 1, &f, &i, &s, &t, E_INSIDE_BRACKETS);
    CheckEnd(end);
    if (type == TYPE_STRING) {
        if (s[0] > VarTable()[index].size) error("String too long");
        Mstrcpy(static_cast<unsigned char *>(a), s);
    } else if (type == TYPE_FLOAT) {
        *static_cast<float *>(a) = f;
    } else {
        *static_cast<int64_t *>(a) = i;
    }
}

// ---- Control flow ------------------------------------------------------------------------------
//
// No statement keeps a compiled structure: each finds its partner (NEXT, LOOP, ENDIF, END
// SELECT) by scanning forward at the moment it runs. FOR and DO keep small stacks of the
// active loops; GOSUB, SUB calls and interrupts share one stack of return points.

namespace {

struct ForEntry {
    unsigned char *start;    // the statement after FOR
    unsigned char *next;     // the matching NEXT statement
    unsigned char *nextEnd;  // the end of that statement
    void *var;               // the loop variable's value
    unsigned char kind;      // INT_UP, INT_DOWN, FLOAT_UP or FLOAT_DOWN: its type and direction
    unsigned char level;
    uint32_t nextGen;        // variable table generation its NEXT was last matched in; 0: never
    union {
        float f;
        int64_t i;
    } limit, step;
};

enum : unsigned char { INT_UP, INT_DOWN, FLOAT_UP, FLOAT_DOWN };

struct DoEntry {
    unsigned char *cond;     // DO WHILE's condition; null for a plain DO
    unsigned char *loop;     // the matching LOOP statement
    unsigned char *loopEnd;  // the end of that statement
    unsigned char *start;    // the end of the DO statement
    unsigned char level;
};

ForEntry forstack[MAXFORLOOPS + 1];
DoEntry dostack[MAXDOLOOPS];

unsigned char *StatementEnd(unsigned char *p) {
    while (*p) p++;
    return p;
}

// The first `token` in a statement's text outside strings and brackets, or null.
unsigned char *FindToken(unsigned char *p, unsigned char token) {
    while (!AtStatementEnd(p)) {
        if (*p == token) return p;
        if (*p == tokenTHEN || *p == tokenELSE) {
            // The word after THEN or ELSE is a statement keyword, not a function.
            p = SkipSpace(p + 1);
            if (*p >= C_BASETOKEN && *p != token) p++;
            continue;
        }
        if (*p == '"') {
            p++;
            while (*p && *p != '"') p++;
            if (!*p) return nullptr;
        } else if (*p == '(' || (IsTokenToken(*p) && (TokenType(*p) & KIND_FUNCTION))) {
            p = getclosebracket(p);
        }
        p++;
    }
    return nullptr;
}

bool IsTrue(unsigned char *p) {
    float f;
    int64_t i;
    unsigned char *s;
    int t = TYPE_FLOAT | TYPE_INTEGER;
    evaluate(p, &f, &i, &s, &t, E_INSIDE_BRACKETS);
    return t == TYPE_INTEGER ? i != 0 : f != 0.0f;
}

// The condition between p and the token at `end` (nothing else may lie between them).
bool ConditionBefore(unsigned char *p, unsigned char *end) {
    float f;
    int64_t i;
    unsigned char *s;
    int t = TYPE_FLOAT | TYPE_INTEGER;
    unsigned char *q = SkipSpace(evaluate(p, &f, &i, &s, &t, E_INSIDE_BRACKETS));
    if (q != end) error("Expression syntax");
    return t == TYPE_INTEGER ? i != 0 : f != 0.0f;
}

namespace {

SiteTable<16> jumpSites;
SiteTable<8> blockSites, ifSites;
SiteTable<4> elseSites;  // where a block branch that ran goes on: after its ENDIF

// A label, or digits standing alone as the whole target.
bool IsFixedTarget(unsigned char *p) {
    if (IsNameStart(*p)) return true;
    while (IsDigit(*p)) p++;
    p = SkipSpace(p);
    return AtStatementEnd(p) || *p == tokenELSE;
}

}  // namespace

// TargetOf for a target not remembered yet.
[[gnu::noinline]] unsigned char *FindTarget(unsigned char *p) {
    unsigned char *target;
    if (IsNameStart(*p)) {
        target = findlabel(p);
    } else if (IsFixedTarget(p)) {
        // Digits alone (which an ELSE may follow): the line number as written.
        int64_t n = 0;
        for (unsigned char *q = p; IsDigit(*q) && n <= INT32_MAX; q++) n = n * 10 + (*q - '0');
        target = findline(n > INT32_MAX ? INT32_MAX : static_cast<int>(n), 1);
    } else {
        return findline(static_cast<int>(getinteger(p)), 1);
    }
    jumpSites.Remember(p, target);
    return target;
}

// The address of a jump target: a label, or an integer expression naming a line.
inline unsigned char *TargetOf(unsigned char *p) {
    p = SkipSpace(p);
    IgnorePIN = 0;
    if (const ProgramSite *known = jumpSites.Find(p)) return known->target;
    return FindTarget(p);
}

// A block IF: a THEN followed by nothing but spaces or a comment.
bool IsBlockIf(unsigned char *stmt) {
    if (*stmt != cmdIF) return false;
    unsigned char *t = FindToken(stmt + 1, tokenTHEN);
    return t && AtStatementEnd(SkipSpace(t + 1));
}

// Nothing but spaces or a comment may follow an ELSE or an ELSEIF's THEN.
void CheckNothingAfter(unsigned char *p) {
    if (!AtStatementEnd(SkipSpace(p))) error("Unexpected text");
}

// Skips the rest of the line: execution continues with the next line.
unsigned char *LineEnd(unsigned char *p) {
    while (!(p[0] == 0 && (p[1] == 0 || p[1] == LINE_START || p[1] == 0xFF))) p++;
    return p;
}

void PushReturn(unsigned char *returnPoint) {
    if (gosubindex >= MAXGOSUB) error("Too many nested GOSUB");
    errorstack[gosubindex] = CurrentLinePtr;
    SubFunDefStack[gosubindex] = CurrentSubFunDef;
    gosubstack[gosubindex++] = returnPoint;
    LocalIndex++;
}

}  // namespace

void ForgetTypedLine(const unsigned char *begin, const unsigned char *end) {
    auto in = [&](const unsigned char *p) { return p >= begin && p < end; };
    for (int i = 0; i < forindex; i++) {
        if (in(forstack[i].start) || in(forstack[i].next)) {
            forindex = i;
            break;
        }
    }
    for (int i = 0; i < doindex; i++) {
        if (in(dostack[i].start) || in(dostack[i].loop)) {
            doindex = i;
            break;
        }
    }
    for (int i = 0; i < gosubindex; i++) {
        if (gosubstack[i] && in(gosubstack[i])) {
            gosubindex = i;
            break;
        }
    }
}

void CutLoopStacks(int level) {
    for (int i = 0; i < forindex; i++) {
        if (forstack[i].level >= level) {
            forindex = i;
            break;
        }
    }
    for (int i = 0; i < doindex; i++) {
        if (dostack[i].level >= level) {
            doindex = i;
            break;
        }
    }
}

// One statement from text (the THEN or ELSE part of a single-line IF).
void execute_one_command(unsigned char *p) {
    p = SkipSpace(p);
    if (IsCommandToken(*p)) {
        unsigned char t = *p;
        if (t == cmdFOR || t == cmdDO || t == cmdWHILE) {
            error("Invalid inside THEN ... ELSE");
        }
        cmdtoken = t;
        cmdline = SkipSpace(p + 1);
        targ = KIND_COMMAND;
        commandtbl[t - C_BASETOKEN].fptr();
    } else if (IsNameStart(*p)) {
        int i = FindSubFun(p, 0);
        if (i < 0) error("Unknown command");
        DefinedSubFun(0, p, i, nullptr, nullptr, nullptr, nullptr);
    } else if (*p) {
        error("Invalid character: @", *p);
    }
}

namespace {

// Runs one part of a single-line IF that ends at `end` (the ELSE token or the statement's end).
void RunPart(unsigned char *part, unsigned char *end) {
    part = SkipSpace(part);
    if (IsDigit(*part)) {
        nextstmt = TargetOf(part);
        return;
    }
    size_t n = static_cast<size_t>(end - part);
    auto *copy = static_cast<unsigned char *>(GetTempMemory(static_cast<int>(n + 3)));
    std::memcpy(copy, part, n);
    copy[n] = copy[n + 1] = copy[n + 2] = 0;
    execute_one_command(copy);
}

// Block IF (or ELSEIF) false: finds where execution continues.
// The next ELSE, ELSEIF or ENDIF of the block whose branch ends at p, with its line.
unsigned char *NextBranch(unsigned char *p) {
    if (const ProgramSite *known = blockSites.Find(p)) {
        CurrentLinePtr = known->line;
        return known->target;
    }
    unsigned char *from = p;
    int count = 1;
    for (;;) {
        p = GetNextCommand(p, &CurrentLinePtr, "No matching ENDIF");
        if (IsBlockIf(p)) {
            count++;
        } else if (*p == cmdENDIF || *p == cmdEND_IF) {
            if (--count == 0) break;
        } else if (count == 1 && (*p == cmdELSE || *p == cmdELSEIF || *p == cmdELSE_IF)) {
            break;
        }
    }
    blockSites.Remember(from, p, CurrentLinePtr);
    return p;
}

void SearchBlock(unsigned char *p) {
    for (;;) {
        p = NextBranch(p);
        if (*p == cmdELSEIF || *p == cmdELSE_IF) {
            unsigned char *q = SkipSpace(p + 1);
            if (AtStatementEnd(q)) error("Syntax");
            unsigned char *then = FindToken(q, tokenTHEN);
            if (!then) error("IF without THEN");
            CheckNothingAfter(then + 1);
            if (!ConditionBefore(q, then)) {
                p = StatementEnd(p);
                continue;
            }
        }
        nextstmt = StatementEnd(p);
        return;
    }
}

// Where the THEN (or GOTO) and the ELSE of the IF statement at cmdline stand, checked
// and remembered for the site.
[[gnu::noinline]] void FindIfParts(unsigned char **sepAt, unsigned char **elseAt) {
    unsigned char *sep = FindToken(cmdline, tokenTHEN);
    if (!sep) sep = FindToken(cmdline, tokenGOTO);
    if (!sep) error("IF without THEN");
    unsigned char *elseTok = nullptr;
    unsigned char *rest = SkipSpace(sep + 1);
    if (*sep == tokenGOTO || !AtStatementEnd(rest)) {
        // THEN part [ELSE part]; a nested IF after THEN takes the whole rest of the
        // line. Each part starts with a statement keyword (a command token).
        auto body = [](unsigned char *part) { return *part >= C_BASETOKEN ? part + 1 : part; };
        elseTok = *rest == cmdIF ? nullptr : FindToken(body(rest), tokenELSE);
        if (elseTok) {
            unsigned char *elsePart = SkipSpace(elseTok + 1);
            if (AtStatementEnd(elsePart)) error("Syntax");
            if (*elsePart != cmdIF &&
                (FindToken(body(elsePart), tokenELSE) || FindToken(body(elsePart), tokenTHEN))) {
                error("Syntax");
            }
        } else if (*rest != cmdIF && FindToken(body(rest), tokenTHEN)) {
            error("Syntax");
        }
    }
    ifSites.Remember(cmdline, sep, elseTok);
    *sepAt = sep;
    *elseAt = elseTok;
}

}  // namespace

void cmd_if(void) {
    // Where THEN (or GOTO) and ELSE stand: found once, then remembered for the site.
    unsigned char *sep, *elseTok;
    if (const ProgramSite *known = ifSites.Find(cmdline)) {
        sep = known->target;
        elseTok = known->line;
    } else {
        FindIfParts(&sep, &elseTok);
    }
    bool isGoto = *sep == tokenGOTO;
    unsigned char *rest = SkipSpace(sep + 1);
    if (!isGoto && AtStatementEnd(rest)) {  // the block form
        if (!ConditionBefore(cmdline, sep)) SearchBlock(nextstmt);
        return;
    }
    unsigned char *elsePart = elseTok ? SkipSpace(elseTok + 1) : nullptr;
    bool cond = ConditionBefore(cmdline, sep);
    if (cond) {
        if (isGoto && IsFixedTarget(rest)) {
            nextstmt = TargetOf(rest);
        } else if (isGoto) {
            unsigned char *end = elseTok ? elseTok : StatementEnd(rest);
            size_t n = static_cast<size_t>(end - rest);
            auto *target = static_cast<unsigned char *>(GetTempMemory(static_cast<int>(n + 1)));
            std::memcpy(target, rest, n);
            target[n] = 0;
            nextstmt = TargetOf(target);
        } else if (IsDigit(*rest)) {
            RunPart(rest, elseTok ? elseTok : StatementEnd(rest));
        } else if (elseTok) {
            RunPart(rest, elseTok);
        } else {
            nextstmt = rest;  // every statement after THEN on the line runs
        }
    } else if (elsePart) {
        if (IsDigit(*elsePart)) nextstmt = TargetOf(elsePart);
        else nextstmt = elsePart;
    } else {
        nextstmt = LineEnd(nextstmt);
    }
}

// The end of a block branch that ran: on to the matching ENDIF.
void cmd_else(void) {
    if (cmdtoken == cmdELSE) CheckNothingAfter(cmdline);
    unsigned char *from = nextstmt;
    if (const ProgramSite *known = elseSites.Find(from)) {
        CurrentLinePtr = known->line;
        nextstmt = known->target;
        return;
    }
    int count = 1;
    unsigned char *p = nextstmt;
    for (;;) {
        p = GetNextCommand(p, &CurrentLinePtr, "No matching ENDIF");
        if (IsBlockIf(p)) {
            count++;
        } else if (*p == cmdENDIF || *p == cmdEND_IF) {
            if (--count == 0) break;
        }
    }
    nextstmt = StatementEnd(p);
    elseSites.Remember(from, nextstmt, CurrentLinePtr);
}

namespace {

// The NEXT that closes the FOR being run (its variable written at var): the first NEXT that
// names the variable, else the one that balances the FORs in between.
unsigned char *MatchingNext(unsigned char *var) {
    unsigned char name[MAXVARLEN + 1];
    int n = 0;
    for (unsigned char *q = SkipSpace(var); IsNameChar(*q) && n < MAXVARLEN; q++) name[n++] = *q;
    name[n] = 0;
    unsigned char *p = nextstmt;
    unsigned char *savedLine = CurrentLinePtr;
    int count = 1;
    for (;;) {
        p = GetNextCommand(p, &CurrentLinePtr, "No matching NEXT");
        if (*p == cmdFOR) {
            count++;
        } else if (*p == cmdNEXT) {
            bool named = false;
            for (unsigned char *q = p + 1; !AtStatementEnd(q) && !named; q++) {
                named = mem_equal(q, name, n) && !IsNameChar(q[-1]) && !IsNameChar(q[n]);
            }
            if (named || --count == 0) break;
        }
    }
    CurrentLinePtr = savedLine;
    return p;
}

}  // namespace

namespace {

// The top-level "=", TO and STEP of a FOR statement, when it has the plain form
// "var = start TO limit [STEP step]" with no part empty; the general splitter deals with
// anything else and gives it its message.
bool SplitFor(unsigned char *p, unsigned char **eq, unsigned char **to, unsigned char **step,
              unsigned char **stop) {
    *eq = *to = *step = nullptr;
    int depth = 0;
    unsigned char *partStart = p;
    auto part = [&](unsigned char *at) {
        bool filled = SkipSpace(partStart) != at;
        partStart = at + 1;
        return filled;
    };
    for (; !AtStatementEnd(p); p++) {
        if (*p == '"') {
            p++;
            while (*p && *p != '"') p++;
            if (!*p) return false;
        } else if (*p == '(' || (IsTokenToken(*p) && (TokenType(*p) & KIND_FUNCTION))) {
            depth++;
        } else if (*p == ')') {
            if (--depth < 0) return false;
        } else if (depth == 0) {
            if (*p == ',') return false;
            if (*p == tokenEQUAL || *p == tokenTO || *p == tokenSTEP) {
                unsigned char **slot = *p == tokenEQUAL ? eq : *p == tokenTO ? to : step;
                if (*slot || !part(p)) return false;
                *slot = p;
            }
        }
    }
    if (!*eq || !*to || *to < *eq || (*step && *step < *to)) return false;
    *stop = p;
    return part(p);
}

// The value of the expression at text, ending at `end` (null: the text is a copy that
// ends where the expression must).
void ValueUpTo(unsigned char *text, unsigned char *end, int type, void *dest) {
    float f;
    int64_t i;
    unsigned char *s;
    int t = type;
    unsigned char *after = evaluate(text, &f, &i, &s, &t, end ? E_INSIDE_BRACKETS : 0);
    if (end && SkipSpace(after) != end) error("Expression syntax");
    if (type == TYPE_FLOAT) *static_cast<float *>(dest) = f;
    else *static_cast<int64_t *>(dest) = i;
}

// Whether the NEXT statement at next names no variable, or names just the loop variable
// as the FOR writes it (var, a plain name that ends at varEnd, or at the end of the text
// when varEnd is null): such a NEXT can only step the loop its FOR has just opened.
bool NextNamesOnly(unsigned char *next, unsigned char *var, unsigned char *varEnd) {
    unsigned char *q = SkipSpace(next + 1);
    if (AtStatementEnd(q)) return true;
    var = SkipSpace(var);
    int n = 0;
    while (IsNameChar(var[n])) n++;
    if (var[n] == '$' || var[n] == '%' || var[n] == '!') n++;
    unsigned char *after = SkipSpace(var + n);
    if (n == 0 || (varEnd ? after != varEnd : *after != 0)) return false;
    return mem_equal(q, var, n) && AtStatementEnd(SkipSpace(q + n));
}

// What a FOR statement's text decides: where its parts stand and its NEXT.
struct ForSite {
    const unsigned char *text;
    unsigned char *next;          // the matching NEXT statement
    uint16_t eq, to, step, stop;  // offsets of "=", TO, STEP (0: none) and the end in the
                                  // text; eq 0: the statement needs the general splitter
    uint16_t nextLength;          // the length of the NEXT statement
    bool nextNamesOnly;           // NextNamesOnly of the NEXT
    uint32_t generation;
};

SiteTable<8, ForSite> forSites;

}  // namespace

void cmd_for(void) {
    unsigned char *forText = cmdline;
    // The remembered site is copied: a FUNCTION in the values may run another FOR.
    const ForSite *known = forSites.Find(forText);
    ForSite site = known ? *known : ForSite{};
    // The variable, start, limit and step, with where each ends; read where they stand
    // when the statement has the plain form.
    unsigned char *text[4], *end[4] = {nullptr, nullptr, nullptr, nullptr};
    unsigned char *eq, *to, *step, *stop = nullptr;
    bool hasStep;
    // The general form's arguments; text[] points into them, so they live as long.
    unsigned char argbuf[ARGBUF_SIZE];
    unsigned char *argv[7];
    int argc;
    bool plain;
    if (known) {
        plain = site.eq != 0;
        eq = forText + site.eq;
        to = forText + site.to;
        step = site.step ? forText + site.step : nullptr;
        stop = forText + site.stop;
    } else {
        plain = SplitFor(cmdline, &eq, &to, &step, &stop);
    }
    if (plain) {
        text[0] = cmdline;
        text[1] = eq + 1;
        end[1] = to;
        text[2] = to + 1;
        end[2] = step ? step : stop;
        text[3] = step ? step + 1 : nullptr;
        end[3] = step ? stop : nullptr;
        hasStep = step != nullptr;
    } else {
        char delim[4] = {static_cast<char>(tokenEQUAL), static_cast<char>(tokenTO),
                         static_cast<char>(tokenSTEP), 0};
        makeargs(&cmdline, 7, argbuf, argv, &argc, delim);
        if (argc == 7 && !(argv[5][0] == tokenSTEP && argv[5][1] == 0)) error("Syntax");
        if ((argc != 5 && argc != 7) || !(argv[1][0] == tokenEQUAL && argv[1][1] == 0) ||
            !(argv[3][0] == tokenTO && argv[3][1] == 0)) {
            error("FOR with misplaced = or TO");
        }
        text[0] = argv[0];
        text[1] = argv[2];
        text[2] = argv[4];
        text[3] = argc == 7 ? argv[6] : nullptr;
        hasStep = argc == 7;
    }
    void *var = findvar(text[0], 0);
    s_vartbl &v = VarTable()[VarIndex];
    if (v.type & VAR_CONST) error("Cannot change a constant");
    if (v.type & TYPE_STRING) error("Invalid variable");
    int type = v.type & (TYPE_FLOAT | TYPE_INTEGER);
    for (int i = 0; i < forindex; i++) {
        if (forstack[i].var == var && forstack[i].level == LocalIndex) {
            for (int k = i; k < forindex - 1; k++) forstack[k] = forstack[k + 1];
            forindex--;
            break;
        }
    }
    if (forindex == MAXFORLOOPS) error("Too many nested FOR loops");
    ForEntry e;
    e.var = var;
    e.level = static_cast<unsigned char>(LocalIndex);
    {
        // A FUNCTION in the start value must not leave its name as the current one.
        char savedName[MAXVARLEN + 2];
        std::memcpy(savedName, CurrentSubFunName, sizeof savedName);
        ValueUpTo(text[1], end[1], type, var);
        std::memcpy(CurrentSubFunName, savedName, sizeof savedName);
    }
    ValueUpTo(text[2], end[2], type, &e.limit);
    if (hasStep) {
        ValueUpTo(text[3], end[3], type, &e.step);
    } else if (type == TYPE_FLOAT) {
        e.step.f = 1.0f;
    } else {
        e.step.i = 1;
    }
    e.start = nextstmt;
    // The matching NEXT: the first one that names this variable, else by nesting.
    if (!known) {
        unsigned char *p = MatchingNext(text[0]);
        auto offset = [&](unsigned char *at) {
            return static_cast<uint16_t>(at ? at - forText : 0);
        };
        site.text = forText;
        site.next = p;
        site.eq = plain ? offset(eq) : 0;
        site.to = plain ? offset(to) : 0;
        site.step = plain ? offset(step) : 0;
        site.stop = plain ? offset(stop) : 0;
        site.nextLength = static_cast<uint16_t>(StatementEnd(p) - p);
        site.nextNamesOnly = NextNamesOnly(p, text[0], plain ? eq : nullptr);
        forSites.Remember(site);
    }
    e.next = site.next;
    e.nextEnd = site.next + site.nextLength;
    bool up = type == TYPE_FLOAT ? e.step.f >= 0 : e.step.i >= 0;
    e.kind = static_cast<unsigned char>(type == TYPE_FLOAT ? (up ? FLOAT_UP : FLOAT_DOWN)
                                                            : (up ? INT_UP : INT_DOWN));
    bool done = type == TYPE_FLOAT
                    ? (up ? *static_cast<float *>(var) > e.limit.f
                          : *static_cast<float *>(var) < e.limit.f)
                    : (up ? *static_cast<int64_t *>(var) > e.limit.i
                          : *static_cast<int64_t *>(var) < e.limit.i);
    if (done) {
        nextstmt = e.nextEnd;
        return;
    }
    // Its NEXT needs no look-up while the variable table stays as it is now.
    e.nextGen = site.nextNamesOnly ? varGeneration : 0;
    forstack[forindex++] = e;
}

namespace {

// Steps the loop of entry e; true when it goes round again.
inline bool StepLoop(ForEntry &e) {
    auto stepInteger = [&e]() -> int64_t & {
        int64_t &v = *static_cast<int64_t *>(e.var);
        v = static_cast<int64_t>(static_cast<uint64_t>(v) + static_cast<uint64_t>(e.step.i));
        return v;
    };
    if (e.kind == INT_UP) return !(stepInteger() > e.limit.i);  // the usual loop first
    if (e.kind == INT_DOWN) return !(stepInteger() < e.limit.i);
    float &v = *static_cast<float *>(e.var);
    v += e.step.f;
    return e.kind == FLOAT_UP ? !(v > e.limit.f) : !(v < e.limit.f);
}

void DropFor(int i) {
    for (int k = i; k < forindex - 1; k++) forstack[k] = forstack[k + 1];
    forindex--;
}

}  // namespace

namespace {

[[gnu::noinline]] void NextSlow(void);

}  // namespace

void cmd_next(void) {
    // The loop just entered again and again: its own NEXT, already matched to it.
    if (forindex > 0) {
        ForEntry &top = forstack[forindex - 1];
        if (top.nextEnd == nextstmt && top.nextGen == varGeneration && top.level == LocalIndex) {
            unsigned char *start = top.start;
            if (StepLoop(top)) {
                nextstmt = start;
            } else {
                forindex--;
            }
            return;
        }
    }
    NextSlow();
}

namespace {

void NextSlow(void) {
    // The names are looked up where they stand in the program, so that each reference
    // keeps its place in the variable look-up cache.
    void *vars[15];
    int nvars = 0;
    unsigned char *p = SkipSpace(cmdline);
    if (!AtStatementEnd(p)) {
        for (;;) {
            if (*p == ',') error("Syntax");
            void *v = findvar(p, 0);
            if (nvars < 15) vars[nvars++] = v;
            p = SkipSpace(skipvar(p, 0));
            if (AtStatementEnd(p)) break;
            if (*p != ',') error("Syntax");
            p = SkipSpace(p + 1);
            if (AtStatementEnd(p)) error("Syntax");
        }
    }
    if (nvars == 0) {
        for (int i = forindex - 1; i >= 0; i--) {
            if (forstack[i].nextEnd == nextstmt) {
                if (StepLoop(forstack[i])) {
                    nextstmt = forstack[i].start;
                    if (i == forindex - 1) forstack[i].nextGen = varGeneration;
                } else {
                    DropFor(i);
                }
                return;
            }
        }
        error("Cannot find a matching FOR");
    }
    bool single = nvars == 1;
    while (nvars > 0) {
        int found = -1, which = -1;
        for (int i = forindex - 1; i >= 0 && found < 0; i--) {
            for (int k = 0; k < nvars; k++) {
                if (forstack[i].var == vars[k]) {
                    found = i;
                    which = k;
                    break;
                }
            }
        }
        if (found < 0) error("Cannot find a matching FOR");
        if (StepLoop(forstack[found])) {
            ForEntry &e = forstack[found];
            nextstmt = e.start;
            // Next time round this NEXT can skip the look-up while nothing in the
            // variable table changes: it names this loop only and it is the innermost.
            if (single && found == forindex - 1 && e.nextEnd == StatementEnd(cmdline)) {
                e.nextGen = varGeneration;
            }
            return;
        }
        DropFor(found);
        vars[which] = vars[--nvars];
    }
}

}  // namespace

void cmd_do(void) {
    unsigned char *cond = nullptr;
    bool isWhile = cmdtoken == cmdWHILE;
    if (isWhile) {
        cond = cmdline;
    } else if (unsigned char *w = FindToken(cmdline, tokenWHILE)) {
        cond = w + 1;
    }
    for (int i = 0; i < doindex; i++) {
        if (dostack[i].start == nextstmt) {
            for (int k = i; k < doindex - 1; k++) dostack[k] = dostack[k + 1];
            doindex--;
            break;
        }
    }
    if (doindex == MAXDOLOOPS) error("Too many nested DO or WHILE loops");
    // The entry is pushed only once its LOOP is known: a DO without one must not leave a
    // half-made entry for EXIT or LOOP to jump through.
    DoEntry e;
    e.cond = cond;
    e.start = nextstmt;
    e.level = static_cast<unsigned char>(LocalIndex);
    unsigned char *p = nextstmt;
    unsigned char *savedLine = CurrentLinePtr;
    int count = 1;
    for (;;) {
        p = GetNextCommand(p, &CurrentLinePtr, "No matching LOOP");
        // Both kinds end at a LOOP, so both nest: a WHILE may hold a DO and the reverse.
        if (*p == cmdDO || *p == cmdWHILE) count++;
        if (*p == cmdLOOP && --count == 0) break;
    }
    CurrentLinePtr = savedLine;
    e.loop = p;
    e.loopEnd = StatementEnd(p);
    dostack[doindex++] = e;
    if (cond) {
        unsigned char *after = SkipSpace(p + 1);
        if (*after == tokenWHILE) error("LOOP has a WHILE test");
        if (*after == tokenUNTIL) error("LOOP has an UNTIL test");
        if (!IsTrue(cond)) nextstmt = p;
    }
}

void cmd_loop(void) {
    int i = doindex - 1;
    while (i >= 0 && dostack[i].loopEnd != nextstmt) i--;
    if (i < 0) error("LOOP without a matching DO");
    DoEntry &e = dostack[i];
    bool again;
    if (e.cond) {
        checkend(cmdline);
        again = IsTrue(e.cond);
    } else if (*cmdline == tokenWHILE) {
        again = IsTrue(cmdline + 1);
    } else if (*cmdline == tokenUNTIL) {
        again = !IsTrue(cmdline + 1);
    } else if (AtStatementEnd(cmdline)) {
        again = true;
    } else {
        error("Syntax");
    }
    if (again) {
        nextstmt = e.start;
    } else {
        doindex = i;  // this loop and every one opened inside it
    }
}

void cmd_exitfor(void) {
    checkend(cmdline);
    if (forindex == 0) error("No FOR loop is in effect");
    nextstmt = forstack[--forindex].nextEnd;
}

void cmd_exit(void) {
    checkend(cmdline);
    if (doindex == 0) error("No DO loop is in effect");
    nextstmt = dostack[--doindex].loopEnd;
}

void cmd_goto(void) { nextstmt = TargetOf(cmdline); }

void cmd_gosub(void) {
    unsigned char *target = TargetOf(cmdline);
    PushReturn(nextstmt);
    nextstmt = target;
}

void cmd_return(void) {
    CheckEnd(cmdline);
    if (gosubindex == 0 || gosubstack[gosubindex - 1] == nullptr) error("Nothing to return to");
    // The level of the routine being left (never 0: that would delete every variable).
    if (LocalIndex > 0) ClearVars(LocalIndex--);
    gosubindex--;
    nextstmt = gosubstack[gosubindex];
    CurrentLinePtr = errorstack[gosubindex];
    if (CurrentSubFunDef != SubFunDefStack[gosubindex]) SetCurrentSubFun(SubFunDefStack[gosubindex]);
    // Temporary blocks of the caller's level go after this statement (none: nothing to do).
    if (StrTmpIndex > 0) TempMemoryIsChanged = 1;
}

void cmd_on(void) {
    if (unsigned char *p = checkstring(cmdline, "ERROR")) {
        if (checkstring(p, "ABORT")) {
            OptionErrorAbort = 0;
            return;
        }
        VQerrno = 0;
        VQErrMsg[0] = 0;
        if (checkstring(p, "CLEAR")) return;
        if (checkstring(p, "IGNORE")) {
            OptionErrorAbort = -1;
            return;
        }
        if (unsigned char *q = checkstring(p, "SKIP")) {
            OptionErrorAbort = AtStatementEnd(q) ? 2 : static_cast<int>(getint(q, 1, 10000)) + 1;
            return;
        }
        error("Syntax");
    }
    if (unsigned char *p = checkstring(cmdline, "KEY")) {
        if (*p == '0' && AtStatementEnd(SkipSpace(p + 1))) {
            OnKeyGOSUB = nullptr;
        } else {
            OnKeyGOSUB = GetIntAddress(p);
            InterruptUsed = 1;
        }
        return;
    }
    char delim[4] = {static_cast<char>(tokenGOTO), static_cast<char>(tokenGOSUB), ',', 0};
    getargs(&cmdline, 99, delim);
    if (argc < 3 || (argv[1][0] != tokenGOTO && argv[1][0] != tokenGOSUB) || argv[1][1] != 0 || argc % 2 == 0) {
        error("Syntax");
    }
    int n = static_cast<int>(getint(argv[0], 0, 255));
    int targets = (argc - 1) / 2;
    if (n == 0 || n > targets) return;
    unsigned char *target = TargetOf(argv[2 * n]);
    if (argv[1][0] == tokenGOSUB) PushReturn(nextstmt);
    nextstmt = target;
}

namespace {

bool CaseMatches(unsigned char *item, int t, float f, int64_t i, unsigned char *s) {
    auto compare = [&](unsigned char *text, int *cmp) {
        float f2;
        int64_t i2;
        unsigned char *s2;
        int t2 = t;
        evaluate(text, &f2, &i2, &s2, &t2, 0);
        if (t == TYPE_STRING) *cmp = Mstrcmp(s, s2);
        else if (t == TYPE_FLOAT) *cmp = f < f2 ? -1 : f > f2 ? 1 : 0;
        else *cmp = i < i2 ? -1 : i > i2 ? 1 : 0;
    };
    item = SkipSpace(item);
    bool is = false;
    if (unsigned char *q = checkstring(item, "IS")) {
        item = q;
        is = true;
    }
    if (is || (IsTokenToken(*item) && (TokenType(*item) & KIND_OPERATOR) && *item != tokenPLUS &&
               *item != tokenMINUS)) {
        if (!IsTokenToken(*item) || !(TokenType(*item) & KIND_OPERATOR)) error("Syntax");
        float rf = f;
        int64_t ri = i;
        unsigned char *rs = s;
        int rt = t;
        EvaluateAfterOperator(item + 1, *item - C_BASETOKEN, &rf, &ri, &rs, &rt);
        if (rt != TYPE_INTEGER) error("Syntax");
        return ri != 0;
    }
    if (unsigned char *to = FindToken(item, tokenTO)) {
        *to = 0;  // the item is a private copy
        int lo, hi;
        compare(item, &lo);
        compare(to + 1, &hi);
        return lo >= 0 && hi <= 0;
    }
    int eq;
    compare(item, &eq);
    return eq == 0;
}

// Skips to the END SELECT that closes the current level.
unsigned char *EndSelect(unsigned char *p, int count) {
    for (;;) {
        p = GetNextCommand(p, &CurrentLinePtr, "No matching END SELECT");
        if (*p == cmdSELECT_CASE) count++;
        if (*p == cmdEND_SELECT && --count == 0) return p;
    }
}

}  // namespace

void cmd_select(void) {
    float f;
    int64_t i;
    unsigned char *s;
    int t = 0;
    evaluate(cmdline, &f, &i, &s, &t, 0);
    if (t == TYPE_STRING) {
        unsigned char *copy = GetTempStrMemory();
        Mstrcpy(copy, s);
        s = copy;
    }
    unsigned char *savedLine = CurrentLinePtr;
    unsigned char *p = nextstmt;
    int count = 1;
    for (;;) {
        p = GetNextCommand(p, &CurrentLinePtr, "No matching END SELECT");
        if (*p == cmdSELECT_CASE) {
            count++;
        } else if (*p == cmdEND_SELECT) {
            if (--count == 0) break;
        } else if (count == 1 && *p == cmdCASE_ELSE) {
            checkend(p + 1);
            break;
        } else if (count == 1 && *p == cmdCASE) {
            unsigned char *items = p + 1;
            getargs(&items, 99, ",");
            bool matched = false;
            for (int k = 0; k < argc && !matched; k += 2) matched = CaseMatches(argv[k], t, f, i, s);
            if (matched) break;
        }
    }
    CurrentLinePtr = savedLine;
    nextstmt = StatementEnd(p);
}

// The end of a CASE branch that ran: on past the END SELECT.
void cmd_case(void) { nextstmt = StatementEnd(EndSelect(nextstmt, 1)); }

// Back to the prompt as a break does (the value 2 tells END from an error).
void cmd_end(void) {
    checkend(cmdline);
    longjmp(mark, 2);
}

// ---- DIM, LOCAL, STATIC, CONST, ERASE ------------------------------------------------------------

namespace {

int ValueType(int type) { return type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING); }

// Stores an initialising value, checking a string against the declared length.
void Initialise(unsigned char *text, s_vartbl &v, void *dest) {
    if (ValueType(v.type) == TYPE_STRING) {
        unsigned char *s = getstring(text);
        if (s[0] > v.size) error("String too long");
        Mstrcpy(static_cast<unsigned char *>(dest), s);
    } else {
        SetValue(text, ValueType(v.type), dest);
    }
}

void InitialiseArray(unsigned char *list, int index) {
    s_vartbl &v = VarTable()[index];
    int64_t count = 1;
    for (int k = 0; k < MAXDIM && v.dims[k] > 0; k++) count *= v.dims[k] - OptionBase + 1;
    // One value per element: a line of text can hold well over 50 of them.
    getargs(&list, STRINGSIZE, "(,");
    int64_t items = (argc + 1) / 2;
    if (items < count) error("Not enough initialising values");
    if (items > count) error("Too many initialising values");
    int elem = ValueType(v.type) == TYPE_FLOAT ? 4 : ValueType(v.type) == TYPE_INTEGER ? 8 : v.size + 1;
    auto *data = static_cast<unsigned char *>(v.val.data);
    for (int k = 0; k < argc; k += 2) Initialise(argv[k], VarTable()[index], data + (k / 2) * elem);
    // Anything after the closing bracket is one value too many.
    unsigned char *q = SkipSpace(getclosebracket(list) + 1);
    if (!AtStatementEnd(q)) error("Too many initialising values");
}

enum class Declare { Dim, Local, Static };

// The global (level 0) variable named at p, without subscripts; -1 when there is none.
int FindGlobal(const unsigned char *p) {
    char name[MAXVARLEN] = {};
    for (int n = 0; IsNameChar(*p); n++, p++) {
        if (n == MAXVARLEN) return -1;  // too long to exist; creating it reports the name
        name[n] = static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 0x20 : *p);
    }
    s_vartbl *tbl = VarTable();
    for (int i = 0; i < varcnt; i++) {
        if (tbl[i].level == 0 && std::memcmp(tbl[i].name, name, MAXVARLEN) == 0) return i;
    }
    return -1;
}

void DeclareItem(unsigned char *item, int keywordType, Declare kind);

// STATIC item: the value lives in a hidden global named after the subroutine and the
// item, created (with its initialiser) the first time; a local of the item's name then
// shares its storage, so the value survives between calls.
void DeclareStatic(unsigned char *name, int keywordType) {
    if (!IsNameStart(*name)) error("Variable name");  // the hidden name would hide it
    unsigned char hidden[MAXVARLEN + STRINGSIZE + 1];
    int n = 0;
    for (const char *c = CurrentSubFunName; IsNameChar(*c) && n < MAXVARLEN; c++) {
        hidden[n++] = static_cast<unsigned char>(*c);
    }
    for (unsigned char *c = name; *c && n < static_cast<int>(sizeof hidden) - 1; c++) {
        hidden[n++] = *c;
    }
    hidden[n] = 0;
    int gi = FindGlobal(hidden);
    if (gi < 0) {
        DeclareItem(hidden, keywordType, Declare::Dim);  // DIM inside a SUB makes a global
        gi = FindGlobal(hidden);
    }
    unsigned char plain[MAXVARLEN + 2];
    int k = 0;
    for (unsigned char *c = name; IsNameChar(*c) && k < MAXVARLEN + 1; c++) plain[k++] = *c;
    if (name[k] == '$' || name[k] == '%' || name[k] == '!') {
        plain[k] = name[k];
        k++;
    }
    plain[k] = 0;
    int gtype = ValueType(VarTable()[gi].type);
    findvar(plain, FIND_DECLARE | FIND_LOCAL | FIND_NO_NAME_CHECK | VAR_TYPED | gtype);
    s_vartbl &lv = VarTable()[VarIndex];
    if ((ValueType(lv.type) == TYPE_STRING || lv.dims[0] > 0) && !(lv.type & VAR_BORROWED)) {
        FreeMemory(lv.val.data);
    }
    s_vartbl &gv = VarTable()[gi];
    lv.type = static_cast<unsigned char>(gv.type | VAR_BORROWED);
    lv.size = gv.size;
    std::memcpy(lv.dims, gv.dims, sizeof lv.dims);
    bool indirect = ValueType(gv.type) == TYPE_STRING || gv.dims[0] > 0;
    lv.val.data = indirect ? gv.val.data : static_cast<void *>(&gv.val);
}

// Declares one DIM, LOCAL or STATIC item; `keywordType` is the type after the keyword, or 0.
void DeclareItem(unsigned char *item, int keywordType, Declare kind) {
    unsigned char *as = FindToken(item, tokenAS);
    unsigned char *eq = FindToken(item, tokenEQUAL);
    if (as && eq && eq < as) as = nullptr;  // an AS after "=" belongs to the initialiser
    int type = keywordType ? keywordType : DefaultType;
    if (as) {
        if (keywordType) error("Type specified twice");
        unsigned char *rest = SkipSpace(CheckIfTypeSpecified(as + 1, &type, 0));
        if (checkstring(rest, "LENGTH")) {
            // name AS STRING LENGTH n: the length is read as if it followed the name.
            std::memmove(as, rest, std::strlen(reinterpret_cast<char *>(rest)) + 1);
            as = nullptr;
            eq = FindToken(item, tokenEQUAL);
        } else if (!AtStatementEnd(rest) && rest != eq) {
            error("Unexpected text: $", rest);
        }
    }
    unsigned char *name = SkipSpace(item);
    unsigned char *q = name;
    while (IsNameChar(*q)) q++;
    if (*q == '$' || *q == '%' || *q == '!') q++;
    if (*q == '(' && *SkipSpace(q + 1) == ')') error("Array dimensions");
    if (kind != Declare::Dim && LocalIndex == 0) error("Invalid here");
    if (kind == Declare::Static) {
        DeclareStatic(name, keywordType);
        return;
    }
    // The reference ends at AS or "=" (the item is a private copy): a LENGTH expression
    // must not run on into the initialiser.
    if (as) *as = 0;
    if (eq) *eq = 0;
    void *dest = findvar(name, FIND_DECLARE | type | (kind == Declare::Local ? FIND_LOCAL : 0));
    int index = VarIndex;
    if (VarTable()[index].dims[0] == -1) error("Array dimensions");
    if (eq) {
        unsigned char *init = SkipSpace(eq + 1);
        if (VarTable()[index].dims[0] > 0 && *init == '(') InitialiseArray(init, index);
        else Initialise(init, VarTable()[index], dest);
    }
}

}  // namespace

void cmd_dim(void) {
    unsigned char *p = cmdline;
    int keywordType = 0;
    if (*p == tokenAS) p = CheckIfTypeSpecified(p + 1, &keywordType, 0);
    getargs(&p, 99, ",");
    if (argc % 2 == 0) error("Syntax");
    Declare kind = cmdtoken == cmdLOCAL    ? Declare::Local
                   : cmdtoken == cmdSTATIC ? Declare::Static
                                                           : Declare::Dim;
    for (int i = 0; i < argc; i += 2) DeclareItem(argv[i], keywordType, kind);
}

void cmd_const(void) {
    getargs(&cmdline, 99, ",");
    if (argc % 2 == 0) error("Syntax");
    for (int k = 0; k < argc; k += 2) {
        unsigned char *eq = FindToken(argv[k], tokenEQUAL);
        unsigned char *name = SkipSpace(argv[k]);
        if (!eq || SkipSpace(skipvar(name, 0)) != eq) error("Syntax");
        float f;
        int64_t i;
        unsigned char *s;
        int t = 0;
        evaluate(eq + 1, &f, &i, &s, &t, 0);
        unsigned char *q = name;
        while (IsNameChar(*q)) q++;
        int suffix = *q == '$' ? TYPE_STRING : *q == '%' ? TYPE_INTEGER : *q == '!' ? TYPE_FLOAT : 0;
        if (suffix && suffix != t) error("Invalid constant");
        *eq = 0;
        void *dest = findvar(name, t | VAR_TYPED | VAR_CONST | FIND_DECLARE | (LocalIndex ? FIND_LOCAL : 0));
        s_vartbl &v = VarTable()[VarIndex];
        if (v.dims[0] != 0 || ValueType(v.type) != t) error("Invalid constant");
        if (t == TYPE_STRING) Mstrcpy(static_cast<unsigned char *>(dest), s);
        else if (t == TYPE_FLOAT) *static_cast<float *>(dest) = f;
        else *static_cast<int64_t *>(dest) = i;
    }
}

void cmd_erase(void) {
    getargs(&cmdline, 99, ",");
    if (argc % 2 == 0) error("Argument count");
    for (int k = 0; k < argc; k += 2) {
        char name[MAXVARLEN + 1] = {};
        int n = 0;
        for (unsigned char *q = SkipSpace(argv[k]); IsNameChar(*q); q++) {
            if (n == MAXVARLEN) error("Variable name too long");
            name[n++] = static_cast<char>(*q >= 'a' && *q <= 'z' ? *q - 0x20 : *q);
        }
        s_vartbl *tbl = VarTable();
        int i = 0;
        while (i < varcnt && std::memcmp(tbl[i].name, name, MAXVARLEN) != 0) i++;
        if (i == varcnt || name[0] == 0) error("Cannot find $", name);
        s_vartbl &v = tbl[i];
        if ((ValueType(v.type) == TYPE_STRING || v.dims[0] > 0) && !(v.type & VAR_BORROWED)) FreeMemory(v.val.data);
        std::memset(&v, 0, sizeof v);
        if (i == varcnt - 1) varcnt--;
        VariableTableChanged();
    }
}

// ---- READ, DATA, RESTORE ---------------------------------------------------------------------

void cmd_read(void) {
    getargs(&cmdline, 99, ",");
    if (argc == 0 || argc % 2 == 0) error("Syntax");
    struct Target {
        void *dest;
        int type;
        int size;
    } targets[MAX_ARG_COUNT];
    int nt = 0;
    for (int k = 0; k < argc; k++) {
        if (k % 2) {
            if (!(argv[k][0] == ',' && argv[k][1] == 0)) error("Syntax");
            continue;
        }
        if (nt == MAX_ARG_COUNT) error("Syntax");
        void *dest = findvar(argv[k], 0);
        s_vartbl &v = VarTable()[VarIndex];
        if (v.type & VAR_CONST) error("Cannot change a constant");
        targets[nt++] = {dest, ValueType(v.type), v.size};
    }
    unsigned char *savedLine = CurrentLinePtr;
    unsigned char *p = NextDataLine ? NextDataLine : ProgFlash;
    unsigned char *line = p;
    int skip = NextData;
    int done = 0;
    while (done < nt) {
        if (*p == 0xFF) error("No DATA to read");
        p = GetNextCommand(p, &line, "No DATA to read");
        if (*p != cmdDATA) continue;
        CurrentLinePtr = line;
        unsigned char *items = p + 1;
        if (AtStatementEnd(SkipSpace(items))) error("No DATA to read");
        unsigned char dataBuf[ARGBUF_SIZE];
        unsigned char *dataItem[99];
        int dataCount;
        makeargs(&items, 99, dataBuf, dataItem, &dataCount, ",");
        if (dataCount % 2 == 0) error("Syntax");
        for (int k = 0; k < dataCount && done < nt; k += 2) {
            if (skip > 0) {
                skip--;
                continue;
            }
            Target &t = targets[done];
            unsigned char *item = SkipSpace(dataItem[k]);
            if (t.type == TYPE_STRING) {
                unsigned char buf[STRINGSIZE];
                int n = 0;
                if (*item == '"') {
                    for (unsigned char *c = item + 1; *c && *c != '"'; c++) {
                        if (n == MAXSTRLEN) error("String too long");
                        buf[++n] = *c;
                    }
                } else if (*item != '\'') {
                    for (unsigned char *c = item; *c; c++) {
                        if (*c < ' ' || *c > '~') error("Invalid character");
                        if (n == MAXSTRLEN) error("String too long");
                        buf[++n] = *c;
                    }
                }
                if (n > t.size) error("String too long");
                buf[0] = static_cast<unsigned char>(n);
                Mstrcpy(static_cast<unsigned char *>(t.dest), buf);
            } else {
                SetValue(item, t.type, t.dest);
            }
            NextData++;
            done++;
        }
        CurrentLinePtr = savedLine;  // running out of DATA is the READ's error
    }
}

void cmd_restore(void) {
    unsigned char *p = SkipSpace(cmdline);
    if (AtStatementEnd(p)) NextDataLine = ProgFlash;
    else if (IsNameStart(*p)) NextDataLine = findlabel(p);
    else NextDataLine = findline(static_cast<int>(getinteger(p)), 1);
    NextData = 0;
}

// ---- Program commands ---------------------------------------------------------------------------

namespace {

// A keyword in the listing case (OPTION CASE): as in the tables, lower or upper.
unsigned char *CopyKeyword(unsigned char *b, const char *kw) {
    for (; *kw; kw++) {  // keywords are at most 15 characters
        char c = *kw;
        if (Option.ListCase == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
        if (Option.ListCase == 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        *b++ = static_cast<unsigned char>(c);
    }
    return b;
}

bool EndsLine(const unsigned char *p) { return p[1] == 0 || p[1] == LINE_START || p[1] == 0xFF; }

}  // namespace

unsigned char *llist(unsigned char *b, unsigned char *p, int size) {
    unsigned char *const start = b;
    // Keywords expand a line several times over; the text is cut at the buffer's end.
    unsigned char *const limit = start + size - 16;
    auto room = [&]() { return b < limit; };
    if (*p == LINE_START) {
        int n = (p[1] << 8) | p[2];
        p += 3;
        if (n != NO_LINE_NUMBER) {
            char num[8];
            IntToStr(num, n, 10);
            for (char *c = num; *c; c++) *b++ = static_cast<unsigned char>(*c);
            if (*p != ' ') *b++ = ' ';
        }
    }
    if (*p == LABEL_MARK) {
        int n = p[1];
        std::memcpy(b, p + 2, static_cast<size_t>(n));
        b += n;
        *b++ = ':';
        p += n + 2;
        if (*p != ' ') *b++ = ' ';
    }
    bool command = true;  // the next token starts a statement
    while (room()) {
        unsigned char c = *p;
        if (c == 0) {
            if (EndsLine(p)) {
                p++;
                break;
            }
            *b++ = ':';
            p++;
            command = true;
            continue;
        }
        if (c == 0xFF) break;
        if (c >= C_BASETOKEN) {
            if (command) {
                if (c != cmdLET && c - C_BASETOKEN < CommandTableSize - 1) b = CopyKeyword(b, commandtbl[c - C_BASETOKEN].name);
                command = false;
            } else {
                if (c - C_BASETOKEN < TokenTableSize - 1) b = CopyKeyword(b, tokentbl[c - C_BASETOKEN].name);
                command = c == tokenTHEN || c == tokenELSE;
            }
            p++;
            continue;
        }
        if (c == '"') {
            do {
                *b++ = *p++;
            } while (*p && *p != '"' && room());
            if (*p == '"') *b++ = *p++;
            command = false;
            continue;
        }
        if (c != ' ') command = false;
        *b++ = c;
        p++;
    }
    *b = 0;
    return p;
}

void ListNewLine(int *counter, int all) {
    VQPrintString("\r\n");
    (*counter)++;
    if (!all && *counter >= Option.Height) {
        VQPrintString("PRESS ANY KEY ...");
        VQgetchar();
        VQPrintString("\r                 \r");
        *counter = 1;
    }
}

void ListProgram(unsigned char *p, int all) {
    int counter = 1;
    unsigned char line[LLIST_SIZE];
    while (*p == LINE_START) {
        p = llist(line, p);
        for (unsigned char *c = line; *c; c++) {
            if (VQCharPos > Option.Width) ListNewLine(&counter, all);
            VQputchar(*c);
        }
        ListNewLine(&counter, all);
    }
}

void cmd_list(void) {
    unsigned char *p = checkstring(cmdline, "ALL");
    ListProgram(ProgFlash, p != nullptr);
    checkend(p ? p : cmdline);
}

void cmd_run(void) {
    ClearRuntime();
    WatchdogSet = 0;
    PrepareProgram(1);
    IgnorePIN = 0;
    if (*ProgFlash == LINE_START) nextstmt = ProgFlash;
}

namespace {

// Continues at p. From the prompt the current line becomes the stored line that holds p,
// so that an error there lists it.
void ResumeAt(unsigned char *p) {
    if (p >= ProgFlash && p < ProgFlash + PROG_FLASH_SIZE) CurrentLinePtr = p;
    nextstmt = p;
}

}  // namespace

void cmd_continue(void) {
    unsigned char *p = SkipSpace(cmdline);
    unsigned char *afterFor = *p == tokenFOR ? p + 1 : checkstring(p, "FOR");  // stored as a token
    if (afterFor) {
        checkend(afterFor);
        if (forindex == 0) error("No FOR loop is in effect");
        ResumeAt(forstack[forindex - 1].next);
        return;
    }
    if (unsigned char *afterDo = checkstring(p, "DO")) {
        checkend(afterDo);
        if (doindex == 0) error("No DO loop is in effect");
        ResumeAt(dostack[doindex - 1].loop);
        return;
    }
    checkend(cmdline);
    if (CurrentLinePtr) error("Invalid in a program");
    if (!ContinuePoint) error("Cannot continue");
    IgnorePIN = 0;
    // Back in the routine that was running, at its level.
    LocalIndex = ContinueLevel;
    if (CurrentSubFunDef != ContinueDef) SetCurrentSubFun(ContinueDef);
    ResumeAt(ContinuePoint);
    // Used up: a program that now runs off its end cannot be continued again, and one
    // that stops again records its new point.
    ContinuePoint = nullptr;
}

void cmd_new(void) {
    checkend(cmdline);
    ClearSavedVars();
    ClearProgramFlash();
    ClearProgram();
    WatchdogSet = 0;
    Option.Autorun = 0;
    SaveOptions();
    RefreshClock();
    longjmp(mark, 1);
}

void cmd_clear(void) {
    checkend(cmdline);
    ClearVars(0);
}

void cmd_trace(void) {
    if (checkstring(cmdline, "ON")) {
        TraceOn = 1;
    } else if (checkstring(cmdline, "OFF")) {
        TraceOn = 0;
    } else {
        error("Unknown command");
    }
}

void cmd_error(void) {
    if (AtStatementEnd(SkipSpace(cmdline))) error("");
    char *text = getCstring(cmdline);
    CurrentLinePtr = nullptr;
    ErrorLiteral(text);
}
