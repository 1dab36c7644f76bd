// The page heap: where blocks land, how their pages are marked in the two-bit map, what a
// new block holds, and the stack of temporary blocks with its levels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FirmwareTest.h"
#include "Memory.h"
#include "Tarvik.h"

namespace {

constexpr unsigned FREE = 0, CONTINUES = 1, LAST = 3;

class HeapTest : public FirmwareTest {
protected:
    static int size;
    static void *block;

    // The two map bits of the page that starts at addr.
    static unsigned Mark(const void *addr) {
        long page = (static_cast<const unsigned char *>(addr) - RAMBase) / PAGESIZE;
        return (mmap[page / 16] >> (2 * (page % 16))) & 3u;
    }
    static unsigned char *Top(int pagesDown) { return RAMEND - PAGESIZE * pagesDown; }

    // GetMemory with the prompt's recovery point set; null when it raised an error.
    void *Get(int bytes) {
        size = bytes;
        block = nullptr;
        if (!Guarded([](void *) { block = GetMemory(size); }, nullptr)) return nullptr;
        return block;
    }
    void *Temp(int bytes) {
        size = bytes;
        block = nullptr;
        if (!Guarded([](void *) { block = GetTempMemory(size); }, nullptr)) return nullptr;
        return block;
    }
    std::string ErrorPrinted() {
        Drain();
        return Output();
    }
};
int HeapTest::size;
void *HeapTest::block;

TEST_F(HeapTest, AnEmptyHeapIsEveryPageAboveTheTableWithTheStopMarkAtTheEnd) {
    EXPECT_EQ(UsedHeap(), 0);
    EXPECT_EQ(VarTableTop, RAMBase);
    // The page at VarTableTop stays free, so one page fewer than the region holds.
    EXPECT_EQ(FreeSpaceOnHeap(), RAMEND - RAMBase - PAGESIZE);
    EXPECT_EQ(Mark(RAMEND), LAST);
    EXPECT_EQ(Mark(Top(1)), FREE);
}

TEST_F(HeapTest, SmallBlocksTakeWholePagesFromTheTopDown) {
    void *upper = Get(10), *lower = Get(10);
    EXPECT_EQ(upper, Top(1));
    EXPECT_EQ(lower, Top(2));
    EXPECT_EQ(Mark(upper), LAST);
    EXPECT_EQ(Mark(lower), LAST);
    EXPECT_EQ(UsedHeap(), 2 * PAGESIZE);

    // With the lower page free again, 300 bytes need two pages: that one and the next below.
    FreeMemory(lower);
    EXPECT_EQ(Mark(lower), FREE);
    void *two = Get(300);
    EXPECT_EQ(two, Top(3));
    EXPECT_EQ(Mark(Top(3)), CONTINUES);
    EXPECT_EQ(Mark(Top(2)), LAST);
    EXPECT_EQ(UsedHeap(), 3 * PAGESIZE);

    FreeMemory(two);
    EXPECT_EQ(Mark(Top(3)), FREE);
    EXPECT_EQ(Mark(Top(2)), FREE);
    EXPECT_EQ(Mark(upper), LAST);  // the release stopped at the block's last page
    FreeMemory(upper);
    EXPECT_EQ(UsedHeap(), 0);
}

TEST_F(HeapTest, ABlockTakesAsManyPagesAsItsSizeNeeds) {
    struct Case {
        int bytes, pages;
    } cases[] = {{1, 1}, {255, 1}, {256, 1}, {257, 2}, {512, 2}, {513, 3}, {2000, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        unsigned char *p = static_cast<unsigned char *>(Get(c.bytes));
        ASSERT_EQ(p, Top(c.pages));
        for (int i = 0; i < c.pages - 1; i++) EXPECT_EQ(Mark(p + PAGESIZE * i), CONTINUES) << i;
        EXPECT_EQ(Mark(p + PAGESIZE * (c.pages - 1)), LAST);
        EXPECT_EQ(UsedHeap(), c.pages * PAGESIZE);
        FreeMemory(p);
        EXPECT_EQ(UsedHeap(), 0);
        for (int i = 0; i < c.pages; i++) EXPECT_EQ(Mark(p + PAGESIZE * i), FREE) << i;
    }
}

TEST_F(HeapTest, ANewBlockReadsAsZerosWhereAnOldOneHeldData) {
    unsigned char *old = static_cast<unsigned char *>(Get(700));
    ASSERT_NE(old, nullptr);
    std::memset(old, 0xA5, 700);
    FreeMemory(old);
    unsigned char *fresh = static_cast<unsigned char *>(Get(700));
    ASSERT_EQ(fresh, old);
    for (int i = 0; i < 700; i++) ASSERT_EQ(fresh[i], 0) << "byte " << i;
    FreeMemory(fresh);
}

TEST_F(HeapTest, ABlockTooLargeForAnyRunIsRefusedAndTemporaryMemoryIsDropped) {
    // Two pages free at the bottom and at the top, one allocated between: no run of three.
    int pages = FreeSpaceOnHeap() / PAGESIZE;
    void *all = Get(pages * PAGESIZE);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(FreeSpaceOnHeap(), 0);
    FreeMemory(all);
    void *top = Get(2 * PAGESIZE), *middle = Get(PAGESIZE), *rest = Get((pages - 5) * PAGESIZE);
    ASSERT_NE(rest, nullptr);
    FreeMemory(top);
    EXPECT_EQ(FreeSpaceOnHeap(), 4 * PAGESIZE);

    ASSERT_NE(Temp(10), nullptr);  // takes one of the two free pages at the top
    LocalIndex = 3;
    EXPECT_EQ(Get(3 * PAGESIZE), nullptr);
    EXPECT_EQ(ErrorPrinted(), "Error: Not enough memory\r\n");
    EXPECT_EQ(LocalIndex, 0);
    EXPECT_EQ(StrTmpIndex, 0);
    EXPECT_EQ(FreeSpaceOnHeap(), 4 * PAGESIZE);
    // Two pages still fit, in the run at the top.
    void *fits = Get(2 * PAGESIZE);
    EXPECT_EQ(fits, Top(2));
    FreeMemory(fits);
    FreeMemory(middle);
    FreeMemory(rest);
    EXPECT_EQ(UsedHeap(), 0);
}

TEST_F(HeapTest, SixtyFourTemporaryBlocksAreTheMost) {
    for (int i = 0; i < MAXTEMPSTRINGS; i++) ASSERT_NE(Temp(10), nullptr) << "block " << i + 1;
    EXPECT_EQ(StrTmpIndex, MAXTEMPSTRINGS);
    EXPECT_EQ(TempMemoryIsChanged, 1);
    EXPECT_EQ(UsedHeap(), MAXTEMPSTRINGS * PAGESIZE);
    EXPECT_EQ(Temp(10), nullptr);
    EXPECT_EQ(ErrorPrinted(), "Error: Not enough memory\r\n");
    EXPECT_EQ(UsedHeap(), MAXTEMPSTRINGS * PAGESIZE);  // the 65th took no page
    ClearTempMemory();
    EXPECT_EQ(StrTmpIndex, 0);
    EXPECT_EQ(UsedHeap(), 0);
    EXPECT_EQ(TempMemoryIsChanged, 0);
    ASSERT_NE(Temp(10), nullptr);  // usable again
    ClearTempMemory();
}

TEST_F(HeapTest, ReleasingTemporaryMemoryStopsAtTheFirstBlockOfAnOuterLevel) {
    LocalIndex = 0;
    void *outer = Temp(10);
    LocalIndex = 1;
    void *first = Temp(10);
    LocalIndex = 2;
    void *deeper = Temp(300);
    LocalIndex = 1;
    void *second = Temp(10);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(StrTmpLocalIndex[0], 0);
    EXPECT_EQ(StrTmpLocalIndex[1], 1);
    EXPECT_EQ(StrTmpLocalIndex[2], 2);
    EXPECT_EQ(StrTmpLocalIndex[3], 1);

    // At level 1 the blocks of levels 1 and 2 go; the level 0 block stays.
    ClearTempMemory();
    EXPECT_EQ(StrTmpIndex, 1);
    EXPECT_EQ(StrTmp[0], outer);
    EXPECT_EQ(Mark(outer), LAST);
    for (void *gone : {first, deeper, second}) EXPECT_EQ(Mark(gone), FREE);
    EXPECT_EQ(UsedHeap(), PAGESIZE);

    LocalIndex = 0;
    ClearTempMemory();
    EXPECT_EQ(StrTmpIndex, 0);
    EXPECT_EQ(UsedHeap(), 0);
}

TEST_F(HeapTest, ReleasingOneTemporaryBlockClosesTheGap) {
    LocalIndex = 0;
    void *a = Temp(10);
    LocalIndex = 1;
    void *b = Temp(10);
    void *c = Temp(10);
    ASSERT_NE(c, nullptr);
    ClearSpecificTempMemory(b);
    EXPECT_EQ(StrTmpIndex, 2);
    EXPECT_EQ(StrTmp[0], a);
    EXPECT_EQ(StrTmp[1], c);
    EXPECT_EQ(StrTmpLocalIndex[1], 1);
    EXPECT_EQ(Mark(b), FREE);

    // An address that is not a temporary block is left alone, and so is the heap.
    void *owned = Get(10);
    ClearSpecificTempMemory(owned);
    EXPECT_EQ(StrTmpIndex, 2);
    EXPECT_EQ(Mark(owned), LAST);
    // Nor does freeing an address outside the heap change anything.
    int used = UsedHeap();
    FreeMemory(RAMEND);
    FreeMemory(RAMBase - PAGESIZE);
    EXPECT_EQ(UsedHeap(), used);
    EXPECT_EQ(Mark(RAMEND), LAST);
    FreeMemory(owned);
    LocalIndex = 0;
    ClearTempMemory();
    EXPECT_EQ(UsedHeap(), 0);
}

}  // namespace
