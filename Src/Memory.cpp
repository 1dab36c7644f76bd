// The page heap. Every allocation is a run of whole 256-byte pages found by scanning
// the page map from the top of RAM downwards (first fit from the top); the map keeps
// two bits a page: 00 free, 01 allocated with the block continuing on the next page,
// 11 the last page of a block. The variable table sits at the bottom and is resized
// with m_alloc; the page just above it always stays free. Temporary blocks for the
// strings of one statement are kept on a small stack and released after the statement.
#include "Memory.h"

#include <cstring>

#include "Tarvik.h"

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

unsigned PageState(int page) { return (mmap[page / 16] >> (2 * (page % 16))) & 3u; }

void SetPageState(int page, unsigned state) {
    uint32_t &word = mmap[page / 16];
    unsigned shift = 2 * (page % 16);
    word = (word & ~(3u << shift)) | (state << shift);
}

int PageOf(const unsigned char *addr) { return static_cast<int>((addr - RAMBase) / PAGESIZE); }
unsigned char *PageAddress(int page) { return RAMBase + page * PAGESIZE; }
int PageCount() { return static_cast<int>((RAMEND - RAMBase) / PAGESIZE); }
int FirstHeapPage() { return static_cast<int>((VarTableTop - RAMBase) / PAGESIZE) + 1; }

[[noreturn]] void OutOfMemory() {
    LocalIndex = 0;
    ClearTempMemory();
    error("Not enough memory");
}

unsigned char *GetHeap(int size) {
    int need = (size + PAGESIZE - 1) / PAGESIZE;
    if (need == 0) need = 1;
    int run = 0;
    for (int page = PageCount() - 1; page >= FirstHeapPage(); page--) {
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

}  // namespace

void InitHeap(void) {
    std::memset(mmap, 0, sizeof(mmap));
    std::memset(StrTmp, 0, sizeof(StrTmp));
    std::memset(StrTmpLocalIndex, 0, sizeof(StrTmpLocalIndex));
    int stop = PageCount();
    if (stop < MAXPAGES) SetPageState(stop, PAGE_LAST);  // the stop mark at RAMEND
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
    for (int page = PageOf(p); page < PageCount(); page++) {
        unsigned state = PageState(page);
        SetPageState(page, PAGE_FREE);
        if (state == PAGE_LAST) break;
    }
}

void m_alloc(int size) {
    vartbl = RAMBase;
    VarTableTop = RAMBase + ((size + PAGESIZE - 1) / PAGESIZE) * PAGESIZE;
    int top = PageOf(VarTableTop);
    if (top >= PageCount() || PageState(top) != PAGE_FREE) OutOfMemory();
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
    while (StrTmpIndex > 0 && StrTmpLocalIndex[StrTmpIndex - 1] >= LocalIndex) {
        StrTmpIndex--;
        FreeMemory(StrTmp[StrTmpIndex]);
        StrTmp[StrTmpIndex] = nullptr;
        TempMemoryIsChanged = 0;
    }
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

void cmd_memory(void) { NotBuilt("MEMORY"); }
