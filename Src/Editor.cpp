// The full-screen program editor. EDIT expands the stored program into one text buffer
// in temporary memory (lines separated by LF, no LF after the last, NUL at the end),
// draws it on the VT100 terminal of the console and stores it back when the user
// leaves with F1 or F2. The screen has VHeight text rows, an underlined separator row,
// and a bottom row for the function keys, messages, prompts and the status text.
//
// Lines never scroll sideways. A line holds at most VWidth - 1 characters, so that the
// cursor after its last character is still on the screen; typing, joining lines and
// cutting text that would make a longer line are refused with " LINE IS TOO LONG ".
// A longer line (one stored from a wider source) is shown cut at the screen's edge.
//
// Keys pass through a small queue: the key being handled is at its head, and several
// keys are made of others queued behind it (RIGHT at a line end is HOME, DOWN; TAB,
// paste and automatic indentation queue the characters they type).
#include "Editor.h"

#include <cstdint>
#include <cstring>

#include "Commands.h"
#include "Flash.h"
#include "Functions.h"
#include "Memory.h"
#include "Tarvik.h"
#include "VQ_Misc.h"
#include "main.h"

namespace {

constexpr int ESC = 27;
constexpr int BACKSPACE = 8;
constexpr int TAB = 9;
constexpr int QUEUE_SIZE = 257;
constexpr int CLIPBOARD_SIZE = 256;  // at most 255 characters and the NUL
constexpr int STATUS_POLLS = 5000;   // empty polls before the status text is redrawn
constexpr int STATUS_WIDTH = 25;     // the status text's columns at the right of the bottom row
constexpr int BUFFER_RESERVE = 512;  // heap bytes the buffer leaves free
constexpr int INSERT_RESERVE = 10;   // typing stops this close to the buffer's end
constexpr int LONGEST_STORED = 254;  // the longest line the program store takes

// SGR foreground colours of the colour coding (a light terminal background).
constexpr int BLACK = 30, RED = 31, GREEN = 32, YELLOW = 33, CYAN = 36, WHITE = 37;

// How the key loop ends.
enum Leaving { STAY, DISCARD, SAVE, SAVE_AND_RUN };

const char *const kTooLong = " LINE IS TOO LONG ";
const char *const kNoMemory = " OUT OF MEMORY ";
const char *const kNotFound = " NOT FOUND ";
const char *const kClipboardEmpty = " CLIPBOARD IS EMPTY ";
const char *const kTooMuchMarked = " MARKED TEXT EXCEEDS 255 CHARACTERS ";

char *EdBuff;         // the text being edited
int EdBuffSize;       // its size in bytes
char *txtp;           // the cursor position in EdBuff
int curx, cury;       // the cursor's column and row on the screen
int edy;              // the buffer line shown on the top row
int tempx;            // the column UP and DOWN aim for
int nbrlines;         // lines in the buffer, at least 1
int VHeight, VWidth;  // text rows and columns
int insert;           // 1 insert, 0 overwrite
int TextChanged;
int drawstatusline;                // a message shows: the function keys come back at the next key
int keyMode;                       // the function-key line shown: 1 edit mode, 2 mark mode
int lastkey;                       // the key handled before, for HOME and END pressed twice
constexpr int PRESSED_TWICE = -1;  // lastkey after a double HOME or END: a third is single
unsigned char savedBreak;          // the break key, which acts as ESC meanwhile
const char *markLo, *markHi;       // the marked text, shown in reverse video
char findText[STRINGSIZE];

// Colour coding: the state while a line is drawn, the colour it wants and the colour the
// terminal has (-1 after an attribute reset, when it is not known).
int intext, incomment, inkeyword, inquote, innumber, twokeyword;
int wantColour, shownColour;

struct Session {
    unsigned char keys[QUEUE_SIZE];  // keys[0] is the key being handled
    int queued;
    char clipboard[CLIPBOARD_SIZE];

    void Queue(int c) {
        if (queued < QUEUE_SIZE) keys[queued++] = static_cast<unsigned char>(c);
    }
    void Shift() {
        queued--;
        std::memmove(keys, keys + 1, static_cast<size_t>(queued));
    }
};

int Min(int a, int b) {
    return a < b ? a : b;
}
int Max(int a, int b) {
    return a > b ? a : b;
}

// ---- Terminal output ----------------------------------------------------------------------

void Put(int c) {
    putConsole(c);
}

void Print(const char *s) {
    while (*s) putConsole(static_cast<unsigned char>(*s++));
}

void PrintNumber(int n) {
    char digits[16];
    IntToStr(digits, n, 10);
    Print(digits);
}

// Moves the terminal's cursor to column x, row y (both from 0).
void SCursor(int x, int y) {
    Print("\033[");
    PrintNumber(y + 1);
    Put(';');
    PrintNumber(x + 1);
    Put('H');
}

void RestoreCursor() {
    SCursor(curx, cury);
}

bool ColourCoding() {
    return Option.ColourCode != 0;
}

void AttributesOff() {
    Print("\033[0m");
    shownColour = -1;
}

void SelectGraphic(int code) {
    Print("\033[");
    PrintNumber(code);
    Put('m');
}

void ShowColour() {
    if (!ColourCoding() || wantColour == shownColour) return;
    SelectGraphic(wantColour);
    shownColour = wantColour;
}

// Keys typed while the screen was being redrawn are dropped, so that a held-down key
// does not run on after the screen has caught up.
void DiscardTypedKeys() {
    while (VQInkey() != -1) {
    }
}

// ---- The buffer -------------------------------------------------------------------------------

char *LineStart(char *p) {
    while (p > EdBuff && p[-1] != '\n') p--;
    return p;
}

char *LineEnd(char *p) {
    while (*p && *p != '\n') p++;
    return p;
}

int LineLength(char *p) {
    return static_cast<int>(LineEnd(p) - LineStart(p));
}

// The start of line n (0 for the first); the end of the text beyond the last line.
char *findLine(int n) {
    char *p = EdBuff;
    while (n > 0 && *p) {
        if (*p++ == '\n') n--;
    }
    return p;
}

int LineOf(const char *p) {
    int n = 0;
    for (const char *q = EdBuff; q < p; q++) {
        if (*q == '\n') n++;
    }
    return n;
}

int LinesIn(const char *from, const char *to) {
    int n = 0;
    for (; from < to; from++) {
        if (*from == '\n') n++;
    }
    return n;
}

// Computes the cursor's column and row from txtp (the row may lie off the screen).
void Locate() {
    curx = static_cast<int>(txtp - LineStart(txtp));
    cury = LineOf(txtp) - edy;
}

// Puts the cursor at p, moving the terminal's cursor there when its line is on screen.
void PositionCursor(char *p) {
    txtp = p;
    Locate();
    if (cury >= 0 && cury < VHeight) RestoreCursor();
}

// Moves edy so that the cursor's line is on the screen.
void ShowCursorLine() {
    int line = LineOf(txtp);
    if (line < edy) edy = line;
    if (line >= edy + VHeight) edy = line - VHeight + 1;
}

// ---- Colour coding ----------------------------------------------------------------------------

bool ContinuesName(int c) {
    return IsNameChar(c) || c == '$';
}

bool IsHexDigit(int c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool ContinuesNumber(int c) {
    int u = c >= 'a' && c <= 'z' ? c - 0x20 : c;
    return IsHexDigit(c) || u == 'O' || u == 'H' || c == '.';
}

int Upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 0x20 : c;
}

bool SameLetter(char a, char b) {
    return Upper(static_cast<unsigned char>(a)) == Upper(static_cast<unsigned char>(b));
}

// Whether the text at p is the keyword kw (case-insensitively). A keyword ending in "("
// or "$" carries its own end; any other must not run on into a longer name.
bool EditCompStr(const char *p, const char *kw) {
    int n = 0;
    for (; kw[n]; n++) {
        if (!SameLetter(p[n], kw[n])) return false;
    }
    if (n == 0) return false;
    if (kw[n - 1] == '(' || kw[n - 1] == '$') return true;
    return !ContinuesName(static_cast<unsigned char>(p[n]));
}

bool InList(const char *p, const char *const *words) {
    for (; *words; words++) {
        if (EditCompStr(p, *words)) return true;
    }
    return false;
}

// Words that colour as keywords although they are not tokens: those after GUI and OPTION,
// and those anywhere.
const char *const kOptionWords[] = {"BASE",    "EXPLICIT", "DEFAULT", "BREAK",
                                    "AUTORUN", "BAUDRATE", "DISPLAY", nullptr};
const char *const kOtherWords[] = {"SELECT", "INTEGER", "FLOAT", "STRING", "DISPLAY", "SDCARD",
                                   "OUTPUT", "APPEND",  "WRITE", "SLAVE",  nullptr};

// A number starts at p: a digit, "&", a sign or point before a digit, or eight hex
// digits standing alone (the data words of DEFINEFONT).
bool StartsNumber(const char *p) {
    int c = static_cast<unsigned char>(*p);
    if (IsDigit(c) || c == '&') return true;
    bool digitNext = IsDigit(static_cast<unsigned char>(p[1]));
    if ((c == '.' || c == '-' || c == '+') && digitNext) return true;
    for (int i = 0; i < 8; i++) {
        if (!IsHexDigit(static_cast<unsigned char>(p[i]))) return false;
    }
    return p[8] == ' ' || p[8] == '\'' || p[8] == '\n' || p[8] == 0;
}

// A word starts at p: a keyword, REM (the rest is a comment), or a plain name.
void ClassifyWord(const char *p) {
    bool option = twokeyword;
    twokeyword = 0;
    if (option && InList(p, kOptionWords)) {
        inkeyword = 1;
        wantColour = CYAN;
        return;
    }
    for (int i = 0; i < CommandTableSize - 1; i++) {
        const char *kw = commandtbl[i].name;
        if (!EditCompStr(p, kw)) continue;
        if (std::strcmp(kw, "Rem") == 0) {
            incomment = 1;
            wantColour = YELLOW;
            return;
        }
        twokeyword = std::strcmp(kw, "GUI") == 0 || std::strcmp(kw, "Option") == 0;
        inkeyword = 1;
        wantColour = CYAN;
        return;
    }
    for (int i = 0; i < TokenTableSize - 1; i++) {
        if (EditCompStr(p, tokentbl[i].name)) {
            inkeyword = 1;
            wantColour = CYAN;
            return;
        }
    }
    if (InList(p, kOtherWords)) {
        inkeyword = 1;
        wantColour = CYAN;
        return;
    }
    intext = 1;
    wantColour = BLACK;
}

// Called before each character of a line is drawn, with p at the character; null after
// the line resets the state and selects black.
void SetColour(const char *p) {
    if (!p) {
        intext = incomment = inkeyword = inquote = innumber = twokeyword = 0;
        wantColour = BLACK;
        return;
    }
    int c = static_cast<unsigned char>(*p);
    if (incomment) return;
    if (c == '\'' && !inquote) {
        incomment = 1;
        inkeyword = innumber = intext = 0;
        wantColour = YELLOW;
        return;
    }
    if (c == '"') {
        if (!inquote) {
            inkeyword = innumber = intext = 0;
            wantColour = GREEN;
        }
        inquote = !inquote;  // the closing quote stays green
        return;
    }
    if (inquote) return;
    if (inkeyword) {
        if (ContinuesName(c)) return;
        inkeyword = 0;
    }
    if (innumber) {
        if (ContinuesNumber(c)) return;
        innumber = 0;
    }
    if (intext) {
        if (IsNameChar(c)) return;
        intext = 0;
    }
    wantColour = BLACK;
    if (StartsNumber(p)) {
        innumber = 1;
        wantColour = RED;
    } else if (IsNameStart(c)) {
        ClassifyWord(p);
    }
}

// ---- Drawing ----------------------------------------------------------------------------------

// Draws the line that starts at `line` on screen row `row`, from column `from`; with
// colour coding always the whole line. Marked text is shown in reverse video. atCursor:
// the terminal's cursor is at row and from already.
void printLine(char *line, int row, int from, bool atCursor = false) {
    bool colour = ColourCoding();
    if (colour) from = 0;
    char *q = line;
    int col = 0;
    while (col < from && *q && *q != '\n') {
        q++;
        col++;
    }
    if (colour || !atCursor) SCursor(col, row);
    bool reversed = false;
    if (colour) SetColour(nullptr);
    for (; *q && *q != '\n' && col < VWidth - 1; q++, col++) {
        if (colour) SetColour(q);
        bool marked = markLo && q >= markLo && q < markHi;
        if (marked != reversed) {
            if (marked) {
                Print("\033[7m");
            } else {
                AttributesOff();
            }
            reversed = marked;
        }
        ShowColour();
        Put(*q);
    }
    if (reversed) AttributesOff();
    if (colour) {
        SetColour(nullptr);
        ShowColour();
    }
    Print("\033[K");
}

// Draws every text row; keys typed meanwhile are dropped.
void printScreen() {
    char *p = findLine(edy);
    for (int row = 0; row < VHeight; row++) {
        if (edy + row < nbrlines) {
            printLine(p, row, 0);
            p = LineEnd(p);
            if (*p) p++;
        } else {
            SCursor(0, row);
            Print("\033[K");
        }
    }
    DiscardTypedKeys();
}

// The separator row and the function-key text of mode 1 (edit) or 2 (mark).
void PrintFunctKeys(int mode) {
    keyMode = mode;
    SCursor(0, VHeight);
    if (ColourCoding()) SelectGraphic(WHITE);
    Print("\033[4m");
    for (int i = 0; i < VWidth; i++) Put(' ');
    AttributesOff();
    Print("\r\n");
    if (mode == 1) {
        Print(VWidth > 77   ? "ESC:Exit  F1:Save  F2:Run  F3:Find  F4:Mark  F5:Paste"
              : VWidth > 61 ? "F1:Save F2:Run F3:Find F4:Mark F5:Paste"
                            : "EDIT MODE");
    } else {
        Print(VWidth > 48 ? "MARK MODE   ESC=Exit  DEL:Delete  F4:Cut  F5:Copy" : "MARK MODE");
    }
    Print("\033[K");
    RestoreCursor();
}

// "Ln: " line "  Col: " column, then INS or OVR at position 19, at the right of the
// bottom row.
void PrintStatus() {
    char text[48] = "Ln: ";
    IntToStr(text + std::strlen(text), edy + cury + 1, 10);
    std::strcat(text, "  Col: ");
    IntToStr(text + std::strlen(text), curx + 1, 10);
    std::strcat(text, "       ");  // at least 20 characters, zeros after
    std::memcpy(text + 19, insert ? "INS" : "OVR", 3);
    text[STATUS_WIDTH] = 0;  // a long line and column number must not reach the next row
    SCursor(VWidth - STATUS_WIDTH, VHeight + 1);
    Print(text);
    RestoreCursor();
}

void editDisplayMsg(const char *msg) {
    SCursor(0, VHeight + 1);
    if (ColourCoding()) SelectGraphic(RED);
    Print("\033[7m");
    Print(msg);
    AttributesOff();
    Print("\033[K");
    RestoreCursor();
    drawstatusline = 1;
}

// The screen moves up one line (edy has been advanced): the terminal scrolls itself when
// a line feed is sent on its bottom row, then the bottom rows are drawn again.
void Scroll() {
    SCursor(0, VHeight);
    Print("\033[J\033[99B\n");
    PrintFunctKeys(keyMode);
    printLine(findLine(edy + VHeight - 1), VHeight - 1, 0);
    RestoreCursor();
    DiscardTypedKeys();
}

// The screen moves down one line (edy has been lowered): reverse index on the top row.
void ScrollDown() {
    SCursor(0, VHeight);
    Print("\033[J");
    SCursor(0, 0);
    Print("\033M");
    printLine(findLine(edy), 0, 0);
    PrintFunctKeys(keyMode);
    DiscardTypedKeys();
}

// ---- Keys -------------------------------------------------------------------------------------

// Waits for a key. While none comes the status text is redrawn once, after STATUS_POLLS
// empty polls of about a microsecond each: only when the keys have stopped coming, so
// that it never slows typing down.
int WaitKey(bool status) {
    int polls = 0;
    for (;;) {
        int c = VQInkey();
        if (c != -1) return c;
        if (polls < STATUS_POLLS) {
            if (++polls == STATUS_POLLS && status && !drawstatusline) PrintStatus();
            uSec(1);
        } else {
            BoardIdle(BOARD_WAIT_INPUT);
        }
    }
}

// The function-key code that a control key stands for; the break key is ESC.
int MapKey(int c) {
    if (savedBreak && c == savedBreak) return ESC;
    switch (c) {
        case 'S' - 64: return KEY_LEFT;
        case 'D' - 64: return KEY_RIGHT;
        case 'E' - 64: return KEY_UP;
        case 'X' - 64: return KEY_DOWN;
        case 'U' - 64: return KEY_HOME;
        case 'K' - 64: return KEY_END;
        case 'P' - 64: return KEY_PAGEUP;
        case 'L' - 64: return KEY_PAGEDOWN;
        case 'N' - 64: return KEY_INSERT;
        case ']' - 64: return KEY_DEL;
        case 'Q' - 64: return KEY_F1;
        case 'W' - 64: return KEY_F2;
        case 'R' - 64: return KEY_F3;
        case 'G' - 64: return KEY_SHIFT_F3;
        case 'T' - 64: return KEY_F4;
        case 'Y' - 64: return KEY_F5;
        default: return c;
    }
}

// The next key from the console; a message on the bottom row gives way to the function
// keys first.
int ReadKey() {
    int c = MapKey(WaitKey(true));
    if (drawstatusline) {
        drawstatusline = 0;
        PrintFunctKeys(keyMode);
    }
    return c;
}

// A line of input on the bottom row after the prompt. CR ends it; ESC, F3 and SHIFT-F3
// end it too and are kept as its last character.
void GetInputString(const char *prompt, char *buf) {
    int start = static_cast<int>(std::strlen(prompt));
    SCursor(0, VHeight + 1);
    Print(prompt);
    for (int i = start; i < VWidth; i++) Put(' ');
    SCursor(start, VHeight + 1);
    int room = Min(MAXSTRLEN - 1, VWidth - start - 1);
    int n = 0;
    for (;;) {
        int c = MapKey(WaitKey(false));
        if (c == '\r' || c == '\n') break;
        if (c == ESC || c == KEY_F3 || c == KEY_SHIFT_F3) {
            buf[n++] = static_cast<char>(c);
            break;
        }
        if (c == BACKSPACE) {
            if (n > 0) {
                n--;
                Print("\b \b");
            }
        } else if (c >= ' ' && c <= '~' && n < room) {
            buf[n++] = static_cast<char>(c);
            Put(c);
        }
    }
    buf[n] = 0;
}

// ---- Editing ----------------------------------------------------------------------------------

// Inserts c at the cursor (which stays before it); false when the buffer is full.
bool editInsertChar(int c) {
    size_t tail = std::strlen(txtp);
    int length = static_cast<int>(txtp - EdBuff) + static_cast<int>(tail);
    if (length + 1 > EdBuffSize - INSERT_RESERVE) {
        editDisplayMsg(kNoMemory);
        return false;
    }
    std::memmove(txtp + 1, txtp, tail + 1);
    *txtp = static_cast<char>(c);
    TextChanged = 1;
    return true;
}

void TypeChar(int c) {
    char *start = LineStart(txtp);
    int length = static_cast<int>(LineEnd(txtp) - start);
    bool grows = insert || *txtp == '\n' || *txtp == 0;
    if (curx >= VWidth - 1 || (grows && length >= VWidth - 1)) {
        editDisplayMsg(kTooLong);
        return;
    }
    if (grows) {
        if (!editInsertChar(c)) return;
    } else {
        *txtp = static_cast<char>(c);
        TextChanged = 1;
    }
    printLine(start, cury, curx, true);
    txtp++;
    curx++;
    RestoreCursor();
}

// Removes the character under the cursor; an LF joins the next line to this one.
void DeleteChar() {
    if (*txtp == 0) return;
    if (*txtp == '\n') {
        if (LineLength(txtp) + LineLength(txtp + 1) > VWidth - 1) {
            editDisplayMsg(kTooLong);
            return;
        }
        std::memmove(txtp, txtp + 1, std::strlen(txtp + 1) + 1);
        nbrlines--;
        TextChanged = 1;
        printScreen();
    } else {
        std::memmove(txtp, txtp + 1, std::strlen(txtp + 1) + 1);
        TextChanged = 1;
        printLine(LineStart(txtp), cury, curx, true);
    }
    RestoreCursor();
}

void Backspace(Session &s) {
    if (txtp == EdBuff) return;
    if (txtp[-1] == '\n') {
        s.Queue(KEY_UP);
        s.Queue(KEY_END);
        s.Queue(KEY_DEL);
        return;
    }
    char *start = LineStart(txtp);
    char *q = start;
    while (q < txtp && *q == ' ') q++;
    int column = static_cast<int>(txtp - start);
    if (q == txtp && column >= 2) {
        // Indentation: back to the previous tab stop in one press.
        int tab = Option.Tab ? Option.Tab : 2;
        int count = column - ((column - 1) / tab) * tab;
        PositionCursor(txtp - count);
        for (int i = 0; i < count; i++) s.Queue(KEY_DEL);
        return;
    }
    PositionCursor(txtp - 1);
    DeleteChar();
}

void Enter(Session &s) {
    bool atLineEnd = *txtp == '\n' || *txtp == 0;
    if (atLineEnd && txtp != EdBuff && s.queued == 1) {
        // Automatic indentation: the new line starts with this line's leading spaces.
        for (char *q = LineStart(txtp); *q == ' '; q++) s.Queue(' ');
    }
    if (!editInsertChar('\n')) return;
    txtp++;
    nbrlines++;
    if (cury == VHeight - 1) edy++;
    Locate();
    printScreen();
    RestoreCursor();
}

// ---- Cursor movement --------------------------------------------------------------------------

// UP: the previous line at column tempx. Near the top the screen scrolls instead.
bool MoveUp() {
    char *start = LineStart(txtp);
    if (start == EdBuff) return false;
    char *prev = LineStart(start - 1);
    txtp = prev + Min(tempx, static_cast<int>(start - 1 - prev));
    curx = static_cast<int>(txtp - prev);
    if (cury < 3 && edy > 0) {
        edy--;
        ScrollDown();
    } else {
        cury--;
        RestoreCursor();
    }
    return true;
}

// DOWN: the next line at column tempx. Near the bottom the screen scrolls instead.
bool MoveDown() {
    char *end = LineEnd(txtp);
    if (*end == 0) return false;
    char *next = end + 1;
    txtp = next + Min(tempx, LineLength(next));
    curx = static_cast<int>(txtp - next);
    if (cury >= VHeight - 3 && edy + VHeight < nbrlines) {
        edy++;
        Scroll();
    } else {
        cury++;
        RestoreCursor();
    }
    return true;
}

// Moves the cursor `lines` lines, keeping its column where the line allows, and redraws.
void MoveLines(int lines) {
    char *line = findLine(LineOf(txtp) + lines);
    txtp = line + Min(curx, LineLength(line));
    Locate();
    printScreen();
    RestoreCursor();
}

void PageUp(Session &s) {
    if (edy == 0) {
        s.Queue(KEY_HOME);
        s.Queue(KEY_HOME);
        return;
    }
    int lines = Min(VHeight, edy);
    edy -= lines;
    MoveLines(-lines);
}

void PageDown(Session &s) {
    if (edy + VHeight >= nbrlines) {
        s.Queue(KEY_END);
        s.Queue(KEY_END);
        return;
    }
    int top = Min(edy + VHeight, nbrlines - VHeight);
    int lines = top - edy;
    edy = top;
    MoveLines(lines);
}

void Home() {
    if (lastkey == KEY_HOME) {
        // Twice: the start of the text.
        lastkey = PRESSED_TWICE;
        txtp = EdBuff;
        edy = 0;
        Locate();
        Print("\033[2J\033[H");
        PrintFunctKeys(keyMode);
        printScreen();
        RestoreCursor();
        return;
    }
    PositionCursor(LineStart(txtp));
}

void End() {
    if (lastkey == KEY_END) {
        // Twice: the end of the last line, which is shown on the last row.
        lastkey = PRESSED_TWICE;
        int top = edy;
        if (nbrlines > VHeight) edy = nbrlines - VHeight;
        txtp = LineEnd(findLine(nbrlines - 1));
        Locate();
        if (edy != top) printScreen();
        RestoreCursor();
        return;
    }
    PositionCursor(LineEnd(txtp));
}

// ---- Find ---------------------------------------------------------------------------------------

bool MatchesAt(const char *p, const char *text) {
    for (; *text; p++, text++) {
        if (*p == 0 || !SameLetter(*p, *text)) return false;
    }
    return true;
}

// The next occurrence of findText after the cursor, wrapping to the start of the text.
char *Search() {
    char *from = *txtp ? txtp + 1 : EdBuff;
    for (char *p = from; *p; p++) {
        if (MatchesAt(p, findText)) return p;
    }
    for (char *p = EdBuff; p < from; p++) {
        if (MatchesAt(p, findText)) return p;
    }
    return nullptr;
}

// F3 asks for the text (F3 or SHIFT-F3 at once repeats the last search); SHIFT-F3
// (again) searches for it once more.
void Find(bool again) {
    if (!again) {
        char input[STRINGSIZE];
        GetInputString("Find (Use SHIFT-F3 to repeat): ", input);
        PrintFunctKeys(keyMode);
        int n = static_cast<int>(std::strlen(input));
        if (n == 0 || static_cast<unsigned char>(input[n - 1]) == ESC) return;
        int first = static_cast<unsigned char>(input[0]);
        if (first != KEY_F3 && first != KEY_SHIFT_F3) {
            int last = static_cast<unsigned char>(input[n - 1]);
            if (last == KEY_F3 || last == KEY_SHIFT_F3) input[n - 1] = 0;
            std::strcpy(findText, input);
        }
    }
    if (findText[0] == 0) return;
    char *found = Search();
    if (!found) {
        editDisplayMsg(kNotFound);
        return;
    }
    txtp = found;
    edy = Max(0, LineOf(found) - VHeight / 2);
    Locate();
    printScreen();
    RestoreCursor();
}

// ---- Mark mode ----------------------------------------------------------------------------------

// Redraws the on-screen lines from line a to line b (either order).
void RedrawLines(int a, int b) {
    for (int line = Min(a, b); line <= Max(a, b); line++) {
        if (line >= edy && line < edy + VHeight) printLine(findLine(line), line - edy, 0);
    }
}

// Moves the free end of the marked text; false for a key that does not move.
bool MarkMove(int c) {
    char *start = LineStart(txtp);
    char *target = nullptr;  // for moves within reach of the screen's width
    switch (c) {
        case KEY_LEFT:
            if (txtp == EdBuff) return true;
            target = txtp - 1;
            break;
        case KEY_RIGHT:
            if (*txtp == 0) return true;
            target = txtp + 1;
            break;
        case KEY_HOME: target = start; break;
        case KEY_END: target = LineEnd(txtp); break;
        case KEY_UP: MoveUp(); return true;
        case KEY_DOWN: MoveDown(); return true;
        default: return false;
    }
    if (target - LineStart(target) >= VWidth) {
        editDisplayMsg(kTooLong);
        return true;
    }
    if (target < start && cury == 0 && edy > 0) {
        edy--;
        txtp = target;
        Locate();
        ScrollDown();
    } else if (target > LineEnd(txtp) && cury == VHeight - 1) {
        edy++;
        txtp = target;
        Locate();
        Scroll();
    } else {
        PositionCursor(target);
    }
    return true;
}

// F4 cut, F5 copy, DEL delete; false when refused (mark mode goes on).
bool MarkAction(Session &s, int c, char *anchor) {
    char *lo = anchor < txtp ? anchor : txtp;
    char *hi = anchor < txtp ? txtp : anchor;
    int length = static_cast<int>(hi - lo);
    if (c != KEY_DEL && length > CLIPBOARD_SIZE - 1) {
        editDisplayMsg(kTooMuchMarked);
        return false;
    }
    int lines = LinesIn(lo, hi);
    if (c != KEY_F5 && lines > 0 && (lo - LineStart(lo)) + (LineEnd(hi) - hi) > VWidth - 1) {
        editDisplayMsg(kTooLong);
        return false;
    }
    if (c != KEY_DEL) {
        std::memcpy(s.clipboard, lo, static_cast<size_t>(length));
        s.clipboard[length] = 0;
    }
    if (c == KEY_F5) return true;
    if (length > 0) {
        std::memmove(lo, hi, std::strlen(hi) + 1);
        nbrlines -= lines;
        TextChanged = 1;
    }
    txtp = lo;
    return true;
}

void MarkMode(Session &s) {
    char *anchor = txtp;
    PrintFunctKeys(2);
    for (;;) {
        int c = ReadKey();
        int before = edy + cury;
        if (c == ESC) {
            txtp = anchor;
            break;
        }
        if ((c == KEY_F4 || c == KEY_F5 || c == KEY_DEL) && MarkAction(s, c, anchor)) break;
        if (MarkMove(c)) {
            markLo = anchor < txtp ? anchor : txtp;
            markHi = anchor < txtp ? txtp : anchor;
            RedrawLines(before, edy + cury);
            RestoreCursor();
        }
        if (c != KEY_UP && c != KEY_DOWN) tempx = curx;
    }
    markLo = markHi = nullptr;
    if (edy > nbrlines - 1) edy = Max(0, nbrlines - 1);
    ShowCursorLine();
    Locate();
    PrintFunctKeys(1);
    printScreen();
    RestoreCursor();
}

// ---- Leaving ------------------------------------------------------------------------------------

// EDIT opens next at the cursor's line and column.
void RememberPosition() {
    StartEditPoint = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(LineOf(txtp)));
    StartEditChar = curx;
}

void SaveToProgMemory() {
    int line = LineOf(txtp);
    int column = curx;
    // The run-time reset leaves the buffer's bytes alone; nothing takes memory until the
    // text has been stored.
    ClearProgram();
    StartEditPoint = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(line));
    StartEditChar = column;
    SaveProgramToFlash(reinterpret_cast<unsigned char *>(EdBuff), 1);
}

// A line longer than the program store takes would end the store with an error and
// lose the lines after it. (Typed lines are never that long; a stored line can list
// longer than it was typed, ? becoming Print.) The cursor goes to the first such line.
bool TextStorable() {
    for (char *p = EdBuff;; p++) {
        char *end = LineEnd(p);
        if (end - p > LONGEST_STORED) {
            txtp = p;
            ShowCursorLine();
            Locate();
            printScreen();
            editDisplayMsg(kTooLong);
            return false;
        }
        if (*end == 0) return true;
        p = end;
    }
}

bool ConfirmDiscard() {
    SCursor(0, VHeight + 1);
    Print("Exit and discard all changes (Y/N): \033[K");
    int c = WaitKey(false);
    if (c == 'Y' || c == 'y') return true;
    PrintFunctKeys(keyMode);
    return false;
}

Leaving Leave(Leaving how) {
    Print("\0338\033[2J\033[H");
    BreakKey = savedBreak;
    if (how != DISCARD && TextChanged) {
        SaveToProgMemory();
    } else if (!TextChanged) {
        RememberPosition();
    }
    return how;
}

// Handles one key of edit mode.
Leaving EditKey(Session &s, int c) {
    switch (c) {
        case KEY_LEFT:
            if (txtp == EdBuff) break;
            if (txtp[-1] == '\n') {
                s.Queue(KEY_UP);
                s.Queue(KEY_END);
            } else {
                PositionCursor(txtp - 1);
            }
            break;
        case KEY_RIGHT:
            if (*txtp == 0) break;
            if (*txtp == '\n') {
                s.Queue(KEY_HOME);
                s.Queue(KEY_DOWN);
            } else {
                PositionCursor(txtp + 1);
            }
            break;
        case KEY_UP: MoveUp(); break;
        case KEY_DOWN: MoveDown(); break;
        case KEY_HOME: Home(); break;
        case KEY_END: End(); break;
        case KEY_PAGEUP: PageUp(s); break;
        case KEY_PAGEDOWN: PageDown(s); break;
        case KEY_INSERT: insert = !insert; break;
        case KEY_DEL: DeleteChar(); break;
        case BACKSPACE: Backspace(s); break;
        case '\r':
        case '\n': Enter(s); break;
        case TAB: {
            int tab = Option.Tab ? Option.Tab : 2;
            for (int n = tab - curx % tab; n > 0; n--) s.Queue(' ');
            break;
        }
        case KEY_F1:
        case KEY_F2:
            if (TextChanged && !TextStorable()) break;
            return c == KEY_F1 ? SAVE : SAVE_AND_RUN;
        case KEY_F3: Find(false); break;
        case KEY_SHIFT_F3: Find(true); break;
        case KEY_F4: MarkMode(s); break;
        case KEY_F5:
            if (s.clipboard[0] == 0) editDisplayMsg(kClipboardEmpty);
            for (const char *q = s.clipboard; *q; q++) s.Queue(static_cast<unsigned char>(*q));
            break;
        case ESC:
            if (!TextChanged || ConfirmDiscard()) return DISCARD;
            break;
        default:
            if (c >= ' ' && c <= '~') TypeChar(c);
            break;
    }
    return STAY;
}

Leaving FullScreenEditor() {
    Session s;
    s.queued = 0;
    s.clipboard[0] = 0;
    insert = 1;
    TextChanged = 0;
    savedBreak = BreakKey;
    BreakKey = 0;
    for (;;) {
        if (s.queued == 0) s.Queue(ReadKey());
        int c = s.keys[0];
        Leaving how = EditKey(s, c);
        lastkey = lastkey == PRESSED_TWICE ? 0 : c;
        if (c != KEY_UP && c != KEY_DOWN) tempx = curx;
        s.Shift();
        if (how != STAY) return Leave(how);
    }
}

// ---- Opening ------------------------------------------------------------------------------------

bool InProgramArea(const unsigned char *p) {
    return p >= ProgFlash && p < ProgFlash + PROG_FLASH_SIZE;
}

// Fills the buffer with the program's text and puts the cursor where EDIT should open.
void LoadText() {
    char *b = EdBuff;
    int line = 0;
    int cursorLine = 0;
    bool byAddress = StartEditPoint && InProgramArea(StartEditPoint);
    int wantedLine = byAddress ? -1 : static_cast<int>(reinterpret_cast<uintptr_t>(StartEditPoint));
    unsigned char *p = ProgFlash;
    while (*p == LINE_START) {
        if ((byAddress && p == StartEditPoint) || line == wantedLine) cursorLine = line;
        unsigned char text[LLIST_SIZE];
        p = llist(text, p);
        size_t n = std::strlen(reinterpret_cast<char *>(text));
        if (b - EdBuff + static_cast<int>(n) + 1 > EdBuffSize - INSERT_RESERVE) {
            error("Not enough memory");
        }
        std::memcpy(b, text, n);
        b += n;
        *b++ = '\n';
        line++;
    }
    if (b > EdBuff) b--;  // no LF after the last line
    *b = 0;
    nbrlines = Max(line, 1);
    if (!byAddress && wantedLine >= nbrlines) cursorLine = nbrlines - 1;
    char *start = findLine(cursorLine);
    txtp = start + Min(Max(StartEditChar, 0), LineLength(start));
}

}  // namespace

// EDIT
void cmd_edit(void) {
    if (CurrentLinePtr) error("Invalid in a program");
    ClearRuntime();
    EdBuffSize = static_cast<int>(RAMEND - RAMBase) - BUFFER_RESERVE;
    EdBuff = static_cast<char *>(GetTempMemory(EdBuffSize));
    VHeight = Option.Height - 2;
    VWidth = Option.Width;
    edy = curx = cury = tempx = 0;
    findText[0] = 0;
    markLo = markHi = nullptr;
    drawstatusline = 0;
    lastkey = 0;
    shownColour = -1;
    SetColour(nullptr);
    LoadText();

    Print("\0337\033[2J\033[H");
    keyMode = 1;
    if (nbrlines > VHeight) edy = Max(0, LineOf(txtp) - VHeight / 2);
    Locate();
    PrintFunctKeys(1);
    printScreen();
    RestoreCursor();
    if (FullScreenEditor() == SAVE_AND_RUN) {
        ClearRuntime();
        WatchdogSet = 0;
        PrepareProgram(1);
        if (*ProgFlash == LINE_START) nextstmt = ProgFlash;
    }
    std::memset(tknbuf, 0, sizeof tknbuf);
    VQCharPos = 0;
}
