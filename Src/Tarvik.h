// The interpreter core: token tables and the tokeniser, the statement loop and error
// reporting, the scanning helpers every statement uses, the expression evaluator, the
// variable table and user subroutines.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "Memory.h"

// ---- Value types and keyword kinds ----------------------------------------------------
constexpr int TYPE_FLOAT = 0x01;
constexpr int TYPE_STRING = 0x02;
constexpr int TYPE_INTEGER = 0x04;
constexpr int KIND_COMMAND = 0x10;
constexpr int KIND_OPERATOR = 0x20;
constexpr int KIND_FUNCTION = 0x40;
constexpr int KIND_NOARGS = 0x80;

constexpr int STRINGSIZE = 256;       // a counted string: length byte and up to 255 bytes
constexpr int MAXSTRLEN = 255;
constexpr int MAXVARLEN = 33;         // longest variable, SUB, FUNCTION or label name
constexpr int MAX_ARG_COUNT = 50;

// ---- Tokenised program format ---------------------------------------------------------
constexpr unsigned char LINE_START = 0x01;
constexpr unsigned char LABEL_MARK = 0x02;
constexpr int NO_LINE_NUMBER = 65002;
constexpr int MAXLINENBR = 65001;
constexpr int C_BASETOKEN = 0x80;

struct s_tokentbl {
    const char *name;         // keyword in mixed case; "(" ends a function keyword
    unsigned char type;       // value-type and kind bits
    unsigned char precedence; // operators only: 0 binds tightest
    void (*fptr)(void);       // the handler
};

extern const s_tokentbl commandtbl[];
extern const s_tokentbl tokentbl[];
extern int CommandTableSize, TokenTableSize;

inline bool IsCommandToken(unsigned char c) {
    return c >= C_BASETOKEN && c - C_BASETOKEN < CommandTableSize - 1 &&
           (commandtbl[c - C_BASETOKEN].type & KIND_COMMAND);
}
inline bool IsTokenToken(unsigned char c) {
    return c >= C_BASETOKEN && c - C_BASETOKEN < TokenTableSize - 1;
}
inline int TokenType(unsigned char c) { return tokentbl[c - C_BASETOKEN].type; }
inline bool IsNameStart(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool IsNameChar(int c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.';
}
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline unsigned char *SkipSpace(unsigned char *p) {
    while (*p == ' ') p++;
    return p;
}
// A statement ends at its terminating zero byte or at a comment.
inline bool AtStatementEnd(const unsigned char *p) { return *p == 0 || *p == '\''; }

extern const unsigned char charmap[256];

// Cached token values (tokentbl and commandtbl).
extern unsigned char tokenTHEN, tokenELSE, tokenGOTO, tokenEQUAL, tokenTO, tokenSTEP, tokenWHILE,
    tokenUNTIL, tokenGOSUB, tokenAS, tokenFOR;
extern unsigned char tokenNOT, tokenMINUS, tokenPLUS;
extern unsigned char cmdIF, cmdENDIF, cmdEND_IF, cmdELSEIF, cmdELSE_IF, cmdELSE, cmdSELECT_CASE,
    cmdCASE, cmdCASE_ELSE, cmdEND_SELECT, cmdSUB, cmdFUN, cmdIRET;
extern unsigned char cmdFOR, cmdNEXT, cmdDO, cmdWHILE, cmdLOOP, cmdDATA, cmdLET, cmdLOCAL, cmdSTATIC;

// ---- Buffers and execution state ------------------------------------------------------
extern unsigned char inpbuf[STRINGSIZE];
// The tokenised line: room for a 255-character line, its header or label and the three
// zero bytes that end it.
constexpr int TKNBUF_SIZE = STRINGSIZE + 8;
extern unsigned char tknbuf[TKNBUF_SIZE];

extern unsigned char *cmdline;        // the arguments of the statement being executed
extern unsigned char *nextstmt;       // where the statement loop continues
extern int cmdtoken;                  // the command token being executed
extern unsigned char *CurrentLinePtr; // LINE_START of the program line executing; null at the prompt
extern int TraceOn;
extern unsigned char *ProgFlash;      // the stored program in internal flash
extern jmp_buf mark;                  // recovery point of the command prompt
extern jmp_buf ErrNext;               // recovery point for a skipped error
extern bool ErrNextSet;               // ErrNext belongs to a statement still running
extern int OptionErrorAbort;          // 0 report, -1 ignore all, n > 0 skip the next n
extern int VQerrno;
extern char VQErrMsg[MAXSTRLEN + 1];
extern unsigned char *StartEditPoint;
extern int StartEditChar;
extern unsigned char *ContinuePoint;
extern unsigned char *CFunctionFlash;  // the embedded-routine area after the program
// The record (embedded routine or font) at r with its identifier and size, or null at the
// end of the records or at one whose size runs past the program area.
unsigned char *NextRecord(unsigned char *r, uint32_t *id, uint32_t *size);
extern unsigned char *FontTable[16];

// ---- Tokeniser and name helpers --------------------------------------------------------
void tokenise(int console);
int GetCommandValue(const char *n);
int GetTokenValue(const char *n);
int str_equal(const unsigned char *s1, const unsigned char *s2);
int mem_equal(const unsigned char *s1, const unsigned char *s2, int i);
int strncasecmp(const unsigned char *s1, const unsigned char *s2, int n);
void makeupper(unsigned char *p);
unsigned char *skipvar(unsigned char *p, int noerror);

// ---- Statement loop and errors ----------------------------------------------------------
void ExecuteProgram(unsigned char *p);
[[noreturn]] void error(const char *msg, ...);
[[noreturn]] void ErrorLiteral(const char *text);  // text from the user: no placeholders
void InitBasic(void);
void ClearRuntime(void);
void ClearProgram(void);
void PrepareProgram(int ErrAbort);
int CountLines(const unsigned char *target);
unsigned char *findline(int nbr, int mustfind);
unsigned char *findlabel(unsigned char *labelptr);
unsigned char *GetNextCommand(unsigned char *p, unsigned char **CLine, const char *EOFMsg);
void checkend(unsigned char *p);
unsigned char *checkstring(unsigned char *p, const char *tkn);
unsigned char *getclosebracket(unsigned char *p);
void makeargs(unsigned char **p, int maxargs, unsigned char *argbuf, unsigned char *argv[],
              int *argc, const char *delim);
[[noreturn]] void NotBuilt(const char *what);

// The argument splitter's buffer: a separator and an empty item can cost up to four
// bytes per character of a statement.
constexpr int ARGBUF_SIZE = 4 * STRINGSIZE + 16;
#define getargs(x, y, s)                 \
    unsigned char argbuf[ARGBUF_SIZE];   \
    unsigned char *argv[y];              \
    int argc;                            \
    makeargs(x, y, argbuf, argv, &argc, s)

// Splits a built-in function's argument text (ep) at its commas outside brackets and quotes
// as makeargs does with ",", but leaves the items where they are: argv[2k] is item k after
// its leading spaces, ending at its comma or at the text's end (both end an expression),
// argv[2k+1] its comma. Returns false, having split nothing, for text that makeargs treats
// specially (an empty item, an open quote, THEN, ELSE or a comment mark outside brackets) or
// with more than maxargs entries.
bool SplitInPlace(unsigned char *p, int maxargs, unsigned char *argv[], int *argc);

// getargs(&ep, y, ",") for handlers that only evaluate their items (or look at an item's
// first byte): the same items, values and errors, without copying the common case.
#define getfunargs(y)                                                     \
    unsigned char argbuf[ARGBUF_SIZE];                                    \
    unsigned char *argv[y];                                               \
    int argc;                                                             \
    if (!SplitInPlace(ep, y, argv, &argc)) makeargs(&ep, y, argbuf, argv, &argc, ",")

// The processor stack guard: raises "Expression is too complex" when the stack is low.
void CheckStack(void);

// ---- Expression evaluation: the handler calling convention -----------------------------
extern int targ;                         // requested / produced type bits
extern float farg1, farg2, fret;
extern int64_t iarg1, iarg2, iret;
extern unsigned char *sarg1, *sarg2, *sret;
extern unsigned char *ep;                // the argument text of a function

// ---- Variables and subroutines ------------------------------------------------------------
constexpr int MAXSUBFUN = 100;
extern unsigned char *subfun[MAXSUBFUN];
extern int LocalIndex;                   // the subroutine level, 0 at the top
extern int varcnt;
extern int DefaultType;
extern int OptionExplicit;
extern int OptionBase;

int FindSubFun(unsigned char *p, int type);
void DefinedSubFun(int isfun, unsigned char *cmd, int index, float *fa, int64_t *i64,
                   unsigned char **sa, int *typ);
void ClearVars(int level);
// Tells the look-up caches that table entries were made, deleted or renamed elsewhere.
extern uint32_t varGeneration;  // bumped whenever a variable table entry is made or deleted
void VariableTableChanged(void);
// Tells them that program memory was erased: what its text named is forgotten.
void ProgramTextErased(void);
// The name (and suffix) of the subroutine or function most recently entered.
extern char CurrentSubFunName[MAXVARLEN + 2];
// The definition (its SUB or FUNCTION token) whose body runs now, null at the top level;
// each return entry keeps its caller's, which a return puts back.
extern unsigned char *CurrentSubFunDef;
extern unsigned char *SubFunDefStack[];
void SetCurrentSubFun(unsigned char *def);
// INTEGER, STRING or FLOAT at p sets *type (with VAR_TYPED); otherwise DefaultType when
// allowDefault, else "Variable type". Returns the text after the keyword.
unsigned char *CheckIfTypeSpecified(unsigned char *p, int *type, int allowDefault);
// Finds the LINE_START of the stored line that holds address p (null if none).
unsigned char *FindLineStart(const unsigned char *p);

// Statement handlers of the core.
void cmd_subfun(void);
void cmd_endfun(void);

// ---- Expression evaluation --------------------------------------------------------------
constexpr int E_INSIDE_BRACKETS = 1;  // evaluate() flag: may be followed by anything

// Evaluates one expression at p. *ta is the requested type (0 for any) on entry and
// the produced type on return; the value lands in *fa, *ia or *sa by that type.
unsigned char *evaluate(unsigned char *p, float *fa, int64_t *ia, unsigned char **sa, int *ta, int flags);
float getnumber(unsigned char *p);
int64_t getinteger(unsigned char *p);
int64_t getint(unsigned char *p, int64_t min, int64_t max);
// v, or the error getint gives for a value outside min..max.
int64_t CheckRange(int64_t v, int64_t min, int64_t max);
unsigned char *getstring(unsigned char *p);       // a counted string
char *getCstring(unsigned char *p);               // a zero-terminated copy in temporary memory
// Applies the operator `op` (a tokentbl index) with the value in *fa/*ia/*sa/*ta as its left
// operand to the rest of the expression at p, as the evaluator would have.
unsigned char *EvaluateAfterOperator(unsigned char *p, int op, float *fa, int64_t *ia, unsigned char **sa,
                                     int *ta);
// Evaluates into static storage; returns the address of the value (*t as for evaluate).
void *DoExpression(unsigned char *p, int *t);

// ---- The variable table -------------------------------------------------------------------
constexpr int MAXDIM = 4;
constexpr int VAR_BORROWED = 0x08;
constexpr int VAR_TYPED = 0x10;
constexpr int VAR_CONST = 0x20;
constexpr int FIND_MUST_EXIST = 0x200;
constexpr int FIND_NO_CREATE = 0x400;
constexpr int FIND_DECLARE = 0x800;
constexpr int FIND_LOCAL = 0x1000;
constexpr int FIND_EMPTY_BRACKETS = 0x2000;
constexpr int FIND_NO_NAME_CHECK = 0x4000;

struct s_vartbl {
    char name[MAXVARLEN];      // upper case, no suffix; zero-padded; first byte 0 = free
    unsigned char type;        // TYPE_* plus VAR_BORROWED, VAR_TYPED, VAR_CONST
    unsigned char level;       // 0 global, else the subroutine level that made it
    unsigned char size;        // strings: the maximum length
    int16_t dims[MAXDIM + 1];  // upper bounds, ended by 0; dims[0] = -1 for an array parameter
    union {
        float f;
        int64_t i;
        unsigned char *s;      // a string scalar's or any array's data
        void *data;
    } val;
};

// The address of the value a reference names (the first element's address for a
// whole array); sets VarIndex. action combines a type with VAR_TYPED, VAR_CONST and the
// FIND_* bits.
void *findvar(unsigned char *p, int action);
extern unsigned char *VarEnd;  // where the reference findvar last read ends
extern int VarIndex;
extern int DimUsed;
static_assert(sizeof(s_vartbl) == 56);
inline s_vartbl *VarTable() { return reinterpret_cast<s_vartbl *>(vartbl); }
