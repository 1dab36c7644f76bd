// The page heap. Every allocation is a run of whole 256-byte pages found by scanning
// the page map from the top of RAM downwards (first fit from the top); the map keeps
// two bits a page: 00 free, 01 allocated with the block continuing on the next page,
// 11 the last page of a block. The variable table sits at the bottom and is resized
// with m_alloc; the page just above it always stays free. Temporary blocks for the
// strings of one statement are kept on a small stack and released after the statement.
#include "Memory.h"

#include <bit>
#include <cstring>

#include "Flash.h"
#include "Functions.h"
#include "Tarvik.h"
#include "main.h"

unsigned char *RAMBase;
unsigned char *RAMEND;
unsigned char *vartbl;
unsigned char *VarTableTop;
uint32_t mmap[MAXPAGES * PAGESBITS / 32];
unsigned char *StrTmp[MAXTEMPSTRINGS];
unsigned char StrTmpLocalIndex[MAXTEMPSTRINGS];
int StrTmpIndex;
int TempMemoryIsChanged;

namespace {

constexpr unsigned PAGE_FREE = 0, PAGE_USED = 1, PAGE_LAST = 3;

// Page numbers and offsets from RAMBase are never negative: unsigned division and remainder
// are plain shifts and masks.
unsigned PageState(int page) {
    const unsigned p = static_cast<unsigned>(page);
    return (mmap[p / 16] >> (2 * (p % 16))) & 3u;
}

void SetPageState(int page, unsigned state) {
    const unsigned p = static_cast<unsigned>(page);
    uint32_t &word = mmap[p / 16];
    unsigned shift = 2 * (p % 16);
    word = (word & ~(3u << shift)) | (state << shift);
}

int PageOf(const unsigned char *addr) {
    return static_cast<int>(static_cast<size_t>(addr - RAMBase) / PAGESIZE);
}
unsigned char *PageAddress(int page) { return RAMBase + page * PAGESIZE; }
int PageCount() { return PageOf(RAMEND); }
int FirstHeapPage() { return PageOf(VarTableTop) + 1; }

// On the way to the prompt all temporary memory goes. An error skipped under ON ERROR
// must leave the blocks of the callers alone (a FUNCTION's caller is still using its
// argument lists and earlier results); the skip releases the failing statement's own.
[[noreturn]] void OutOfMemory() {
    if (OptionErrorAbort == 0) {
        LocalIndex = 0;
        ClearTempMemory();
    }
    error("Not enough memory");
}

// The free pages of one map word: bit 2k set when page k of the word is free.
inline uint32_t FreePagesOf(uint32_t word) { return ~(word | (word >> 1)) & 0x55555555u; }

// Every page above this one is in use: single-page searches start here. Taking the
// highest free page lowers it to the page below; a release above it raises it to the
// highest page released; InitHeap puts it past the top.
int topFreeHint;

// The highest free heap page from top down to first, or -1: the map is read a word (16
// pages) at a time.
int HighestFreePageFrom(int top, int first) {
    const unsigned t = static_cast<unsigned>(top);
    int w = static_cast<int>(t / 16);
    uint32_t free = FreePagesOf(mmap[w]) & (0xFFFFFFFFu >> (30 - 2 * (t % 16)));
    while (!free) {
        if (--w < first / 16) return -1;
        free = FreePagesOf(mmap[w]);
    }
    // The highest free page of the word; below first, the word holds no usable page.
    int page = w * 16 + (31 - std::countl_zero(free)) / 2;
    return page >= first ? page : -1;
}

// The highest free heap page, or -1. Temporary blocks come and go at the top of the heap, so
// the page at the hint is usually free.
inline int HighestFreePage() {
    const int first = FirstHeapPage();
    int top = PageCount() - 1;
    if (topFreeHint < top) top = topFreeHint;
    if (top < first) return -1;
    if (PageState(top) == PAGE_FREE) return top;
    return HighestFreePageFrom(top, first);
}

// A block of need pages (two or more), in the highest free run that long.
unsigned char *GetRun(int size, int need) {
    int run = 0;
    const int first = FirstHeapPage();
    const int top = PageCount() - 1;
    for (int page = topFreeHint < top ? topFreeHint : top; page >= first; page--) {
        // A word of 16 pages wholly in use, or wholly free and not completing the run,
        // is passed in one step.
        if (page % 16 == 15 && page - 15 >= first) {
            uint32_t word = mmap[page / 16];
            if (FreePagesOf(word) == 0) {
                run = 0;
                page -= 15;
                continue;
            }
            if (word == 0 && run + 16 < need) {
                run += 16;
                page -= 15;
                continue;
            }
        }
        run = PageState(page) == PAGE_FREE ? run + 1 : 0;
        if (run == need) {
            // page is the lowest page of the highest free run of the right length
            for (int i = 0; i < need; i++) SetPageState(page + i, i == need - 1 ? PAGE_LAST : PAGE_USED);
            unsigned char *block = PageAddress(page);
            std::memset(block, 0, static_cast<size_t>(size));
            return block;
        }
    }
    OutOfMemory();
}

inline unsigned char *GetHeap(int size) {
    int need = (size + PAGESIZE - 1) / PAGESIZE;
    if (need == 0) need = 1;
    if (need == 1) {
        int page = HighestFreePage();
        if (page < 0) OutOfMemory();
        SetPageState(page, PAGE_LAST);
        topFreeHint = page - 1;
        unsigned char *block = PageAddress(page);
        std::memset(block, 0, static_cast<size_t>(size));
        return block;
    }
    return GetRun(size, need);
}

}  // namespace

void InitHeap(void) {
    std::memset(mmap, 0, sizeof(mmap));
    std::memset(StrTmp, 0, sizeof(StrTmp));
    std::memset(StrTmpLocalIndex, 0, sizeof(StrTmpLocalIndex));
    int stop = PageCount();
    if (stop < MAXPAGES) SetPageState(stop, PAGE_LAST);  // the stop mark at RAMEND
    topFreeHint = MAXPAGES;
    StrTmpIndex = 0;
    TempMemoryIsChanged = 0;
    if (!vartbl) {
        vartbl = RAMBase;
        VarTableTop = RAMBase;
    }
}

void *GetMemory(int size) {
    CheckStack();
    return GetHeap(size);
}

void FreeMemory(void *addr) {
    auto *p = static_cast<unsigned char *>(addr);
    if (p < RAMBase || p >= RAMEND) return;
    // A block has no free page inside it: stopping at one keeps a second release of the
    // same address from freeing the block above it.
    const int end = PageCount();
    int page = PageOf(p);
    for (unsigned state; page < end && (state = PageState(page)) != PAGE_FREE;) {
        SetPageState(page++, PAGE_FREE);
        if (state == PAGE_LAST) break;
    }
    // page is one past the last page released (a hint that only rises stays true)
    if (page - 1 > topFreeHint) topFreeHint = page - 1;
}

void m_alloc(int size) {
    unsigned char *top = RAMBase + ((size + PAGESIZE - 1) / PAGESIZE) * PAGESIZE;
    // The table's pages and the one above it must all be free; a refused size leaves the
    // table as it was.
    if (PageOf(top) >= PageCount()) OutOfMemory();
    // The heap never hands out the table's pages or the one above them: only pages the
    // table grows into need checking.
    for (int page = FirstHeapPage(); page <= PageOf(top); page++) {
        if (PageState(page) != PAGE_FREE) OutOfMemory();
    }
    vartbl = RAMBase;
    VarTableTop = top;
}

void *GetTempMemory(int size) {
    if (StrTmpIndex >= MAXTEMPSTRINGS) error("Not enough memory");
    StrTmpLocalIndex[StrTmpIndex] = static_cast<unsigned char>(LocalIndex);
    CheckStack();
    unsigned char *block = GetHeap(size);
    StrTmp[StrTmpIndex++] = block;
    TempMemoryIsChanged = 1;
    return block;
}

unsigned char *GetTempStrMemory(void) { return static_cast<unsigned char *>(GetTempMemory(STRINGSIZE)); }

void ClearTempMemory(void) {
    int n = StrTmpIndex;
    const int level = LocalIndex;
    if (n == 0 || StrTmpLocalIndex[n - 1] < level) return;
    do {
        n--;
        FreeMemory(StrTmp[n]);
        StrTmp[n] = nullptr;
    } while (n > 0 && StrTmpLocalIndex[n - 1] >= level);
    StrTmpIndex = n;
    TempMemoryIsChanged = 0;
}

void ClearSpecificTempMemory(void *addr) {
    for (int i = 0; i < StrTmpIndex; i++) {
        if (StrTmp[i] == addr) {
            FreeMemory(addr);
            for (int j = i; j < StrTmpIndex - 1; j++) {
                StrTmp[j] = StrTmp[j + 1];
                StrTmpLocalIndex[j] = StrTmpLocalIndex[j + 1];
            }
            StrTmpIndex--;
            StrTmp[StrTmpIndex] = nullptr;
            return;
        }
    }
}

int UsedHeap(void) {
    int n = 0;
    for (int page = FirstHeapPage(); page < PageCount(); page++) {
        if (PageState(page) != PAGE_FREE) n++;
    }
    return n * PAGESIZE;
}

int FreeSpaceOnHeap(void) {
    int n = 0;
    for (int page = FirstHeapPage(); page < PageCount(); page++) {
        if (PageState(page) == PAGE_FREE) n++;
    }
    return n * PAGESIZE;
}

// ---- MEMORY ---------------------------------------------------------------------------------

namespace {

struct Figure {
    int kb;
    int percent;
};

// A size as MEMORY reports it: KB rounded to the nearest, a percentage of `total`; an item
// that exists but rounds to nothing shows as 1K and 1 %.
Figure Measure(int64_t bytes, int64_t total, int64_t items, bool cap) {
    Figure f{static_cast<int>((bytes + 512) / 1024), static_cast<int>(bytes * 100 / total)};
    if (cap && f.percent > 100) f.percent = 100;
    if (items != 0 && f.kb == 0) f = {1, 1};
    return f;
}

void PrintFigure(const Figure &f) {
    char buf[24];
    IntToStrPad(buf, f.kb, ' ', 4, 10);
    VQPrintString(buf);
    VQPrintString("K (");
    IntToStrPad(buf, f.percent, ' ', 2, 10);
    VQPrintString(buf);
}

void PrintCount(int64_t n) {
    char buf[24];
    IntToStr(buf, n, 10);
    VQPrintString(buf);
}

void Plural(int64_t n) { VQPrintString(n == 1 ? "\r\n" : "s\r\n"); }

}  // namespace

void cmd_memory(void) {
    checkend(cmdline);
    const int64_t flashTotal = PROG_FLASH_SIZE + SAVED_VAR_SIZE;
    // The program: up to its end mark, counting its lines.
    int64_t lines = 0;
    unsigned char *p = ProgFlash;
    while (p < ProgFlash + PROG_FLASH_SIZE && *p != 0xFF && !(p[0] == 0 && p[1] == 0)) {
        if (*p == LINE_START) {
            lines++;
            p += 3;
        } else if (*p == LABEL_MARK) {
            p += p[1] + 2;
        } else {
            p++;
        }
    }
    int64_t programBytes = p - ProgFlash;
    VQPrintString("Flash:\r\n");
    Figure prog = Measure(programBytes, flashTotal, lines, true);
    PrintFigure(prog);
    VQPrintString("%) Program (");
    PrintCount(lines);
    VQPrintString(" lines)\r\n");
    int usedKB = prog.kb, usedPercent = prog.percent;

    // The records after the program: embedded routines (identifiers of 16 and up) and fonts.
    int64_t routines = 0, routineBytes = 0, fonts = 0, fontBytes = 0;
    if (CFunctionFlash) {
        uint32_t id, size;
        for (unsigned char *r = CFunctionFlash; (r = NextRecord(r, &id, &size));) {
            if (id >= 16) {
                routines++;
                routineBytes += size + 8;
            } else {
                fonts++;
                fontBytes += size + 8;
            }
            r += 8 + (size & ~3u);
        }
    }
    if (routines) {
        Figure f = Measure(routineBytes, flashTotal, routines, false);
        PrintFigure(f);
        VQPrintString("%) ");
        PrintCount(routines);
        VQPrintString(" Embedded C Routine");
        Plural(routines);
        usedKB += f.kb;
        usedPercent += f.percent;
    }
    if (fonts) {
        Figure f = Measure(fontBytes, flashTotal, fonts, false);
        PrintFigure(f);
        VQPrintString("%) ");
        PrintCount(fonts);
        VQPrintString(" Embedded Font");
        Plural(fonts);
        usedKB += f.kb;
        usedPercent += f.percent;
    }

    // The saved variables: type byte, name and suffix, zero, value; until a 0xFF byte.
    int64_t saved = 0;
    const unsigned char *v = static_cast<const unsigned char *>(BoardPointerTo(FLASH_SAVED_VAR_ADDR));
    const unsigned char *vend = v + SAVED_VAR_SIZE;
    const unsigned char *q = v;
    while (q < vend && *q != 0xFF) {
        int type = *q++;
        while (q < vend && *q) q++;
        q++;
        q += type == TYPE_STRING ? (q < vend ? *q + 1 : 1) : type == TYPE_INTEGER ? 8 : 4;
        saved++;
    }
    if (q > vend) q = vend;
    int64_t savedBytes = q - v;
    if (saved) {
        Figure f = Measure(savedBytes, flashTotal, saved, false);
        PrintFigure(f);
        VQPrintString("%)");
        char buf[24];
        IntToStrPad(buf, saved, ' ', 2, 10);
        VQPrintString(buf);
        VQPrintString(saved == 1 ? " Saved Variable (" : " Saved Variables (");
        PrintCount(savedBytes);
        VQPrintString(" bytes)\r\n");
        usedKB += f.kb;
        usedPercent += f.percent;
    }
    PrintFigure({static_cast<int>((flashTotal + 512) / 1024) - usedKB, 100 - usedPercent});
    VQPrintString("%) Free\r\n");

    // RAM: the variables (their table entries and the heap data they own), then the rest.
    const int64_t ramTotal = RAMEND - RAMBase;
    int64_t nvars = 0, varHeap = 0;
    const s_vartbl *tbl = VarTable();
    for (int i = 0; i < varcnt; i++) {
        const s_vartbl &e = tbl[i];
        if (e.name[0] == 0) continue;
        nvars++;
        if (e.type & VAR_BORROWED) continue;
        int64_t data = 0;
        if (e.dims[0] > 0) {
            int64_t count = 1;
            for (int k = 0; k < MAXDIM && e.dims[k] > 0; k++) count *= e.dims[k] - OptionBase + 1;
            int t = e.type & (TYPE_FLOAT | TYPE_INTEGER | TYPE_STRING);
            data = count * (t == TYPE_FLOAT ? 4 : t == TYPE_INTEGER ? 8 : e.size + 1);
        } else if (e.type & TYPE_STRING) {
            data = e.size + 1;
        }
        varHeap += (data + PAGESIZE - 1) / PAGESIZE * PAGESIZE;
    }
    VQPrintString("\r\nRAM:\r\n");
    Figure vars = Measure(nvars * static_cast<int64_t>(sizeof(s_vartbl)) + varHeap, ramTotal, nvars, false);
    PrintFigure(vars);
    VQPrintString("%) ");
    PrintCount(nvars);
    VQPrintString(" Variable");
    Plural(nvars);
    int64_t general = UsedHeap() - varHeap;
    if (general < 0) general = 0;
    Figure gen = Measure(general, ramTotal, general, false);
    PrintFigure(gen);
    VQPrintString("%) General\r\n");
    PrintFigure({static_cast<int>((ramTotal + 512) / 1024) - vars.kb - gen.kb, 100 - vars.percent - gen.percent});
    VQPrintString("%) Free\r\n");
}
