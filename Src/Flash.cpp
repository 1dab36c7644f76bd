// Internal flash. The option record lives at the start of page 1, the saved variables
// in page 2, and the tokenised program in pages 128 to 255, where it is run in place:
// the stored lines, an extra zero byte, zero padding to a double word, the word
// 0xFFFFFFFF, the font records of DEFINEFONT blocks, and another 0xFFFFFFFF. Flash is
// erased a page at a time (every byte 0xFF) and programmed in aligned 8-byte double
// words, assembled here one byte at a time; the 1 ms tick is suspended around every erase.
#include "Flash.h"

#include <cstring>

#include "Commands.h"
#include "Functions.h"
#include "Memory.h"
#include "Tarvik.h"
#include "VQ_Misc.h"
#include "main.h"
#include "stm32l4xx_hal.h"

uint32_t realflashpointer;
uint64_t FlashWord;
uint32_t ProgramGeneration = 1;
int i8p;
int sectorsave;

namespace {

constexpr int SECTOR_PROGRAM = 1, SECTOR_VARS = 2, SECTOR_OPTIONS = 4;
constexpr int MAX_FONT_BLOCKS = 20;

void ErasePages(uint32_t first, uint32_t count) {
    ProgramGeneration++;
    ProgramTextErased();
    FLASH_EraseInitTypeDef erase = {};
    erase.TypeErase = FLASH_TYPEERASE_PAGES;
    erase.Banks = FLASH_BANK_1;
    erase.Page = first;
    erase.NbPages = count;
    uint32_t pageError;
    HAL_SuspendTick();
    while (HAL_FLASHEx_Erase(&erase, &pageError) != HAL_OK) {
    }
    HAL_ResumeTick();
}

uint32_t PageOf(uint32_t address) { return (address - FLASH_BASE) / FLASH_PAGE_SIZE; }

const unsigned char *FlashAt(uint32_t address) {
    return static_cast<const unsigned char *>(BoardPointerTo(address));
}

void ProgramDoubleWord(uint32_t address) {
    if (address & 7u) error("Flash write address");
    switch (sectorsave) {
    case SECTOR_PROGRAM:
        if (address < PROG_FLASH_ADDR || address + 8 > PROG_FLASH_ADDR + PROG_FLASH_SIZE) {
            error("PROGRAM_FLASH location");
        }
        break;
    case SECTOR_OPTIONS:
        if (address < FLASH_OPTIONS_ADDR || address + 8 > FLASH_OPTIONS_ADDR + FLASH_PAGE_SIZE) {
            error("SAVED_OPTIONS_FLASH location");
        }
        break;
    default:
        if (address < FLASH_SAVED_VAR_ADDR || address + 8 > FLASH_SAVED_VAR_ADDR + SAVED_VAR_SIZE) {
            error("SAVED_VARS_FLASH location");
        }
        break;
    }
    uint32_t words[2];
    std::memcpy(words, FlashAt(address), 8);
    if (words[0] != 0xFFFFFFFFu || words[1] != 0xFFFFFFFFu) error("flash not erased");
    HAL_FLASH_Program(FLASH_TYPEPROGRAM_DOUBLEWORD, address, FlashWord);
    FlashWord = ~0ull;
}

}  // namespace

void FlashWriteInit(int sector) {
    FlashWord = ~0ull;
    i8p = 0;
    sectorsave = sector;
    switch (sector) {
    case SECTOR_PROGRAM:
        ErasePages(PageOf(PROG_FLASH_ADDR), PROG_FLASH_SIZE / FLASH_PAGE_SIZE);
        realflashpointer = PROG_FLASH_ADDR;
        break;
    case SECTOR_OPTIONS:
        ErasePages(PageOf(FLASH_OPTIONS_ADDR), 1);
        realflashpointer = FLASH_OPTIONS_ADDR;
        break;
    default:
        ErasePages(PageOf(FLASH_SAVED_VAR_ADDR), 1);
        realflashpointer = FLASH_SAVED_VAR_ADDR;
        break;
    }
}

void FlashWriteByte(unsigned char b) {
    realflashpointer++;
    FlashWord &= ~(0xFFull << (8 * i8p));
    FlashWord |= static_cast<uint64_t>(b) << (8 * i8p);
    i8p = (i8p + 1) % 8;
    if (i8p == 0) ProgramDoubleWord(realflashpointer - 8);
}

void FlashWriteWord(uint32_t w) {
    for (int i = 0; i < 4; i++) FlashWriteByte(static_cast<unsigned char>(w >> (8 * i)));
}

void FlashWriteAlign(void) {
    while (i8p != 0) FlashWriteByte(0);
    FlashWriteWord(0xFFFFFFFFu);
}

void FlashWriteClose(void) {
    while (i8p != 0) FlashWriteByte(0xFF);
}

void LoadOptions(void) { std::memcpy(&Option, FlashAt(FLASH_OPTIONS_ADDR), sizeof(Option)); }

void SaveOptions(void) {
    if (std::memcmp(&Option, FlashAt(FLASH_OPTIONS_ADDR), sizeof(Option)) == 0) return;
    OptionRecord copy = Option;  // the record is written from a copy: writing may raise
    FlashWriteInit(SECTOR_OPTIONS);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&copy);
    for (size_t i = 0; i < sizeof(copy); i++) FlashWriteByte(bytes[i]);
    FlashWriteClose();
}

bool OptionsAreSound(void) {
    const OptionRecord &o = Option;
    // The console's rate must be one its UART can make from 16 MHz: 245 to 1000000 baud.
    bool baud = o.Baudrate >= 245 && o.Baudrate <= 1000000;
    bool tab = o.Tab == 2 || o.Tab == 4 || o.Tab == 8;
    bool screen = o.Height >= 5 && o.Height <= 100 && o.Width >= 37 && o.Width <= 132;
    // A PIN of more than eight digits could never be typed: the console would stay locked.
    bool pin = o.PIN <= 99999999u;
    return baud && tab && screen && pin && o.ListCase <= 2 && o.DisplayType <= 14 && o.Autorun <= 1;
}

void ResetAllOptions(void) {
    Option.Autorun = 0;
    Option.Tab = 2;
    Option.Reserved2 = 0;
    Option.ListCase = 0;
    Option.Height = 24;
    Option.Width = 80;
    Option.PIN = 0;
    Option.Baudrate = 38400;
    Option.ColourCode = 0;
    Option.DisplayType = 0;
    Option.DisplayOrientation = 0;
    Option.TouchCS = 0;
    Option.TouchIRQ = 0;
    Option.TouchXZero = -999999;
    Option.TouchXScale = 0;
    Option.LcdDC = Option.LcdCS = Option.LcdReset = 0;
    Option.Reserved47 = 0;
    Option.FlashCS = 0;
    Option.Reserved52 = 0;
    Option.Reserved56 = 0;
    Option.DefaultFont = 1;
    Option.Reserved58 = Option.Reserved59 = 0;
    Option.PanelParam = 0;
    Option.ProgFlashLimit = PROG_FLASH_SIZE;
    Option.DefaultFC = 0xFFFFFF;
    Option.DefaultBC = 0;
    Option.Reserved76 = 100;
    Option.RtcCalibrate = 0;
    Option.PanelContrast = 177;
    Option.PanelOffset = 0;
    Option.PanelBusy = 0;
    Option.Reserved85 = 255;
    Option.SerialPullup = 1;
    Option.Reserved88 = 201;
    Option.Milliseconds = 0;
    Option.AutoRefresh = 0;
    Option.Reserved92 = Option.Reserved96 = 0;
}

void ClearSavedVars(void) { ErasePages(PageOf(FLASH_SAVED_VAR_ADDR), 1); }

void ClearProgramFlash(void) { ErasePages(PageOf(PROG_FLASH_ADDR), PROG_FLASH_SIZE / FLASH_PAGE_SIZE); }

namespace {

// Whether the program can be walked a statement at a time, as the interpreter walks it,
// without leaving the area: each line's number and label and each statement (up to its
// zero byte) lie inside it, and the walk ends at the end mark or at erased flash.
bool ProgramWalksSafely(const unsigned char *p) {
    const unsigned char *end = p + PROG_FLASH_SIZE;
    auto skipSpace = [&] {
        while (p < end && *p == ' ') p++;
        return p < end;
    };
    for (;;) {
        if (p >= end) return false;
        if (*p == 0) {
            if (p + 1 >= end) return false;
            if (p[1] == 0 || p[1] == 0xFF) return true;
            p++;
        }
        if (*p == 0xFF) return true;
        if (*p == LINE_START) p += 3;
        if (!skipSpace()) return false;
        if (*p == LABEL_MARK) {
            if (p + 1 >= end) return false;
            p += p[1] + 2;
            if (!skipSpace()) return false;
        }
        while (p < end && *p) p++;
    }
}

// A save cut short by a power cut leaves the first part of the program and erased flash
// with no end mark after it: the program is ended there, keeping what was written.
void EndCutShortProgram(const unsigned char *p) {
    for (uint32_t i = 0; i + 1 < PROG_FLASH_SIZE; i++) {
        if (p[i] == 0 && p[i + 1] == 0) return;  // the end mark is there
    }
    // Double words are written whole, so the erased part starts at one: the end mark
    // goes into the first erased double word.
    uint32_t end = PROG_FLASH_SIZE;
    while (end > 0 && p[end - 1] == 0xFF) end--;
    end = (end + 7) & ~7u;
    if (end + 8 > PROG_FLASH_SIZE) {
        ClearProgramFlash();  // no erased flash at all: not a program that was being saved
        return;
    }
    sectorsave = SECTOR_PROGRAM;
    FlashWord = 0;
    ProgramDoubleWord(PROG_FLASH_ADDR + end);
}

}  // namespace

void RepairProgramArea(void) {
    const unsigned char *p = FlashAt(PROG_FLASH_ADDR);
    if (p[0] == 0xFF) return;  // erased: no program
    EndCutShortProgram(p);
    // What is still not a program (flash that went bad) is cleared: running or listing it
    // would read past the end of the flash.
    if (!ProgramWalksSafely(p)) ClearProgramFlash();
}

void ResetAllFlash(void) {
    ResetAllOptions();
    SaveOptions();
    ClearSavedVars();
    FlashWriteInit(SECTOR_PROGRAM);
    FlashWriteByte(0);
    FlashWriteByte(0);
    FlashWriteClose();
}

// ---- Storing a program ----------------------------------------------------------------------------

namespace {

// Writing stops 5 bytes short of the end of the program area.
uint32_t AreaLimit() { return PROG_FLASH_ADDR + Option.ProgFlashLimit - 5; }
bool AreaFull() { return realflashpointer >= AreaLimit(); }

[[noreturn]] void ProgramAreaFull() { error("Not enough memory for Cfunction"); }

// An error in the middle of a save (a full area, a line that does not tokenise, a flash
// fault) must leave a stored program behind: the lines written so far, then the end mark.
jmp_buf saveOuterMark, saveOuterErrNext;
bool saveEnded;  // the end mark is written: only the last double word is left to flush

void EndInterruptedSave() {
    std::memcpy(mark, saveOuterMark, sizeof(jmp_buf));
    std::memcpy(ErrNext, saveOuterErrNext, sizeof(jmp_buf));
    if (!saveEnded) {
        FlashWriteByte(0);
        FlashWriteByte(0);
        FlashWriteByte(0);
    }
    FlashWriteClose();
}

bool IsHex(int c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Walks the font blocks of the stored program. With write false it only measures them,
// else it writes their records; returns the number of blocks.
int FontRecords(bool write, const int *sizes) {
    unsigned char cmdDefineFont = static_cast<unsigned char>(GetCommandValue("DefineFont"));
    unsigned char cmdEndDefineFont = static_cast<unsigned char>(GetCommandValue("End DefineFont"));
    unsigned char *p = ProgFlash;
    unsigned char *line = nullptr;
    int blocks = 0;
    while (*p != 0xFF && !(p[0] == 0 && p[1] == 0)) {
        p = GetNextCommand(p, &line, nullptr);
        if (*p == 0 || *p == 0xFF) break;
        if (*p != cmdDefineFont) continue;
        CurrentLinePtr = line;
        if (blocks == MAX_FONT_BLOCKS) error("Too many fonts");
        unsigned char *q = SkipSpace(p + 1);
        if (*q == '#') q++;
        int n = static_cast<int>(getint(q, 1, 16));
        if (n == 1 || n == 6) error("Cannot redefine fonts 1 or 6");
        if (write) {
            FlashWriteWord(static_cast<uint32_t>(n - 1));
            FlashWriteWord(static_cast<uint32_t>(sizes[blocks]));
        }
        int words = 0;
        // The data lines up to END DEFINEFONT: words of eight hex digits.
        unsigned char *block = line;
        unsigned char *l = p;
        for (;;) {
            while (*l) l++;  // the end of this statement
            l++;
            if (*l == 0 || *l == 0xFF) {
                CurrentLinePtr = block;  // the block that has no end
                error("Missing END declaration");
            }
            if (*l != LINE_START) continue;
            line = l;
            CurrentLinePtr = l;
            unsigned char *s = SkipSpace(l + 3);
            if (*s == LABEL_MARK) s = SkipSpace(s + s[1] + 2);
            if (*s == cmdEndDefineFont) {
                p = s;
                break;
            }
            unsigned char text[LLIST_SIZE];
            llist(text, l);
            for (unsigned char *t = text; *t && *t != '\''; ) {
                if (*t == ' ') {
                    t++;
                    continue;
                }
                uint32_t w = 0;
                int digits = 0;
                for (; *t && *t != ' ' && *t != '\''; t++, digits++) {
                    if (!IsHex(*t) || digits == 8) error("Invalid hex word");
                    w = (w << 4) | static_cast<uint32_t>(IsDigit(*t) ? *t - '0' : (*t | 0x20) - 'a' + 10);
                }
                if (digits != 8) error("Invalid hex word");
                words++;
                if (write) FlashWriteWord(w);  // room was checked after the measuring pass
            }
        }
        if (!write) const_cast<int *>(sizes)[blocks] = 4 * words;
        blocks++;
    }
    CurrentLinePtr = nullptr;
    return blocks;
}

}  // namespace

void SaveProgramToFlash(unsigned char *text, int report) {
    unsigned char savedTkn[TKNBUF_SIZE];
    std::memcpy(savedTkn, tknbuf, sizeof savedTkn);
    FlashWriteInit(SECTOR_PROGRAM);
    saveEnded = false;
    std::memcpy(saveOuterMark, mark, sizeof(jmp_buf));
    std::memcpy(saveOuterErrNext, ErrNext, sizeof(jmp_buf));
    if (setjmp(mark) != 0) {
        EndInterruptedSave();
        longjmp(mark, 1);
    }
    if (setjmp(ErrNext) != 0) {
        EndInterruptedSave();
        longjmp(ErrNext, 1);
    }
    int total = 0;
    unsigned char *p = text;
    while (*p) {
        // One source line into inpbuf: printable characters, TAB to the next even column.
        int n = 0;
        bool tooLong = false;
        while (*p && *p != '\r' && *p != '\n') {
            unsigned char c = *p++;
            if (c == '\t') {
                do {
                    if (n < STRINGSIZE - 1) inpbuf[n] = ' ';
                    n++;
                } while (n % 2);
            } else if (c >= ' ' && c <= '~') {
                if (n < STRINGSIZE - 1) inpbuf[n] = c;
                n++;
            }
            if (n > 254) tooLong = true;
        }
        if (*p == '\r') {
            p++;
            if (*p == '\n') p++;
        } else if (*p == '\n') {
            p++;
        }
        if (tooLong) ProgramAreaFull();
        if (n == 0 && *p == 0) break;  // a final empty line is not stored
        inpbuf[n] = 0;
        tokenise(0);
        unsigned char *t = tknbuf;
        int len = 0;
        while (!(t[len] == 0 && t[len + 1] == 0)) len++;
        // A line is stored whole or not at all: one that the end of the area would cut
        // ends the save before it, so no half line (or half header) is left behind.
        if (realflashpointer + static_cast<uint32_t>(len) - 1 >= AreaLimit()) ProgramAreaFull();
        while (!(t[0] == 0 && t[1] == 0)) {
            FlashWriteByte(*t++);
            total++;
            if (AreaFull()) ProgramAreaFull();
        }
        FlashWriteByte(0);
        total++;
        if (AreaFull()) ProgramAreaFull();
    }
    FlashWriteByte(0);
    FlashWriteAlign();
    saveEnded = true;
    int sizes[MAX_FONT_BLOCKS] = {};
    int blocks = FontRecords(false, sizes);
    // The records and the word that ends them must fit before any is written: a font cut
    // off by the end of the area would be taken for a whole one.
    uint32_t need = 4;
    for (int b = 0; b < blocks; b++) need += 8 + static_cast<uint32_t>(sizes[b]);
    if (realflashpointer + need > AreaLimit()) error("Not enough memory");
    FontRecords(true, sizes);
    FlashWriteWord(0xFFFFFFFFu);
    FlashWriteClose();
    std::memcpy(mark, saveOuterMark, sizeof(jmp_buf));
    std::memcpy(ErrNext, saveOuterErrNext, sizeof(jmp_buf));
    if (report) {
        if (VQCharPos > 1) VQPrintString("\r\n");
        char num[16];
        IntToStr(num, total + 3, 10);
        VQPrintString("Saved ");
        VQPrintString(num);
        VQPrintString(" bytes\r\n");
    }
    std::memcpy(tknbuf, savedTkn, sizeof savedTkn);
}

void cmd_autosave(void) {
    if (CurrentLinePtr) error("Invalid in a program");
    ClearProgram();
    int size = FreeSpaceOnHeap() - 1536;
    if (size < 256) error("Not enough memory");
    auto *buf = static_cast<unsigned char *>(GetTempMemory(size));
    int n = 0;
    int prev = 0;
    bool first = true;
    for (;;) {
        int c = getConsole();
        if (c == -1) {
            BoardIdle(BOARD_WAIT_INPUT);
            continue;
        }
        c &= 0x7F;
        if (c == 26) break;  // Ctrl-Z ends the text
        if (first && c == '\n') {
            first = false;
            continue;
        }
        first = false;
        bool keep = (c >= ' ' && c <= '~') || c == '\r' || c == '\n' || c == '\t';
        if (!keep) continue;
        if (n >= size - 1) error("Not enough memory");
        buf[n++] = static_cast<unsigned char>(c);
        if (c == '\r') {
            VQPrintString("\r\n");
        } else if (c == '\n') {
            if (prev != '\r') VQPrintString("\r\n");
        } else if (c == '\t') {
            VQputchar(' ');
        } else {
            VQputchar(c);
        }
        prev = c;
    }
    buf[n] = 0;
    while (getConsole() != -1) {
    }
    SaveProgramToFlash(buf, 1);
}

// ---- VAR SAVE, RESTORE, CLEAR -------------------------------------------------------------------

namespace {

char SuffixOf(int type) { return type == TYPE_STRING ? '$' : type == TYPE_INTEGER ? '%' : '!'; }

// The variable a VAR SAVE item names, as its table index. Only a plain variable can be
// saved: an array, an element, a constant or anything after the name is refused.
int SavedVariable(unsigned char *item) {
    unsigned char *name = SkipSpace(item);
    unsigned char *end = SkipSpace(skipvar(name, 0));
    if (end == name) error("Invalid variable");
    if (!AtStatementEnd(end)) error("Invalid syntax");
    unsigned char *q = name;
    while (IsNameChar(*q)) q++;
    if (*q == '$' || *q == '%' || *q == '!') q++;
    if (*SkipSpace(q) == '(') error("Invalid variable");
    // An array named without brackets would be refused by the lookup itself.
    char upper[MAXVARLEN] = {};
    for (int n = 0; n < MAXVARLEN && IsNameChar(name[n]); n++) {
        upper[n] = static_cast<char>(name[n] >= 'a' && name[n] <= 'z' ? name[n] - 0x20 : name[n]);
    }
    s_vartbl *tbl = VarTable();
    int found = -1;
    for (int i = 0; i < varcnt; i++) {
        if (std::memcmp(tbl[i].name, upper, MAXVARLEN) != 0) continue;
        if (tbl[i].level == LocalIndex) {
            found = i;
            break;
        }
        if (tbl[i].level == 0) found = i;
    }
    if (found >= 0 && tbl[found].dims[0] != 0) error("Invalid variable");
    findvar(name, FIND_MUST_EXIST);
    if (VarTable()[VarIndex].type & VAR_CONST) error("Invalid variable");
    return VarIndex;
}

// The stored value of variable v: its bytes and their number.
const unsigned char *SavedValue(const s_vartbl &v, int *len) {
    int type = v.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
    const unsigned char *value;
    if (type == TYPE_STRING || (v.type & VAR_BORROWED)) {
        value = static_cast<const unsigned char *>(v.val.data);
    } else {
        value = reinterpret_cast<const unsigned char *>(&v.val);
    }
    *len = type == TYPE_STRING ? value[0] + 1 : type == TYPE_INTEGER ? 8 : 4;
    return value;
}

int NameLength(const s_vartbl &v) {
    int n = 0;
    while (n < MAXVARLEN && v.name[n]) n++;
    return n;
}

}  // namespace

void cmd_var(void) {
    if (unsigned char *p = checkstring(cmdline, "CLEAR")) {
        checkend(p);
        ClearSavedVars();
        return;
    }
    if (unsigned char *p = checkstring(cmdline, "SAVE")) {
        getargs(&p, 99, ",");
        if (argc && argc % 2 == 0) error("Invalid syntax");
        int index[MAX_ARG_COUNT];
        int n = 0;
        int total = 0;
        for (int i = 0; i < argc; i += 2) {
            if (n == MAX_ARG_COUNT) error("Invalid syntax");
            index[n] = SavedVariable(argv[i]);
            int len;
            SavedValue(VarTable()[index[n]], &len);
            total += 1 + NameLength(VarTable()[index[n]]) + 2 + len;
            n++;
        }
        // Refused before the erase, so that the variables saved before stay intact.
        if (total > static_cast<int>(SAVED_VAR_SIZE)) error("SAVED_VARS_FLASH location");
        FlashWriteInit(SECTOR_VARS);
        for (int k = 0; k < n; k++) {
            const s_vartbl &v = VarTable()[index[k]];
            int type = v.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
            FlashWriteByte(static_cast<unsigned char>(type));
            for (int c = 0; c < NameLength(v); c++) {
                FlashWriteByte(static_cast<unsigned char>(v.name[c]));
            }
            FlashWriteByte(static_cast<unsigned char>(SuffixOf(type)));
            FlashWriteByte(0);
            int len;
            const unsigned char *value = SavedValue(v, &len);
            for (int i = 0; i < len; i++) FlashWriteByte(value[i]);
        }
        FlashWriteClose();
        return;
    }
    if (unsigned char *p = checkstring(cmdline, "RESTORE")) {
        checkend(p);
        const unsigned char *r = FlashAt(FLASH_SAVED_VAR_ADDR);
        const unsigned char *end = r + SAVED_VAR_SIZE;
        while (r < end && *r != 0xFF) {
            int type = *r++;
            unsigned char name[MAXVARLEN + 3];
            int n = 0;
            while (r < end && *r && n < MAXVARLEN + 1) name[n++] = *r++;
            name[n] = 0;
            r++;
            void *dest = findvar(name, 0);
            s_vartbl &v = VarTable()[VarIndex];
            if (v.type & VAR_CONST) error("Cannot change a constant");
            int len = type == TYPE_STRING ? r[0] + 1 : type == TYPE_INTEGER ? 8 : 4;
            if (r + len > end) break;
            // A string declared shorter than the saved text must not be overrun.
            if (type == TYPE_STRING && r[0] > v.size) error("String too long");
            std::memcpy(dest, r, static_cast<size_t>(len));
            r += len;
        }
        return;
    }
    error("Unknown command");
}
