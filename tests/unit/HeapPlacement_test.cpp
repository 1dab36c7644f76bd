// Heap placement over long random runs: every block lands where a page-by-page scan of the
// map from the top finds the highest run of free pages, whatever the map looks like, and
// pages are found again after they come free, whichever way they do (a plain release, the
// release of a statement's temporary blocks, of one of them, the clean-up after "Not enough
// memory", a fresh heap), with the variable table growing and shrinking in between.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "FirmwareTest.h"
#include "Memory.h"
#include "Tarvik.h"

namespace {

class HeapPlacementTest : public FirmwareTest {
protected:
    static int size;
    static void *block;

    static unsigned State(int page) { return (mmap[page / 16] >> (2 * (page % 16))) & 3u; }

    // The block a size should get by the map as it is now, or null when none fits.
    static unsigned char *Expected(int bytes) {
        int need = bytes <= PAGESIZE ? 1 : (bytes + PAGESIZE - 1) / PAGESIZE;
        int first = static_cast<int>((VarTableTop - RAMBase) / PAGESIZE) + 1;
        int run = 0;
        for (int page = static_cast<int>((RAMEND - RAMBase) / PAGESIZE) - 1; page >= first; page--) {
            run = State(page) == 0 ? run + 1 : 0;
            if (run == need) return RAMBase + page * PAGESIZE;
        }
        return nullptr;
    }
    static void *Get(int bytes) {
        size = bytes;
        block = nullptr;
        if (!Guarded([](void *) { block = GetMemory(size); }, nullptr)) return nullptr;
        return block;
    }
    static void *Temp(int bytes) {
        size = bytes;
        block = nullptr;
        if (!Guarded([](void *) { block = GetTempMemory(size); }, nullptr)) return nullptr;
        return block;
    }
    static bool Table(int pages) {
        size = pages * PAGESIZE;
        return Guarded([](void *) { m_alloc(size); }, nullptr);
    }
    // Takes single pages, each where the scan says, until none is left; adds them to pages.
    static void FillWithPages(std::vector<void *> &pages) {
        for (;;) {
            unsigned char *want = Expected(10);
            void *got = Get(10);
            ASSERT_EQ(got, want);
            if (!got) return;
            pages.push_back(got);
        }
    }
};

int HeapPlacementTest::size;
void *HeapPlacementTest::block;

TEST_F(HeapPlacementTest, BlocksTakeTheHighestFreeRun) {
    std::mt19937 rng(7);
    // Variable tables of several sizes move the lowest usable page off a word boundary.
    for (int table : {0, 1, 5, 17, 40}) {
        SCOPED_TRACE(table);
        Run("CLEAR");
        Guarded([](void *arg) { m_alloc(*static_cast<int *>(arg) * PAGESIZE); }, &table);
        std::vector<void *> live;
        for (int n = 0; n < 3000; n++) {
            if (!live.empty() && rng() % 5 < 2) {
                size_t k = rng() % live.size();
                FreeMemory(live[k]);
                live.erase(live.begin() + static_cast<long>(k));
                continue;
            }
            // Mostly one page, sometimes runs longer than a map word.
            int bytes = rng() % 4 ? 1 + static_cast<int>(rng() % PAGESIZE)
                                  : 1 + static_cast<int>(rng() % (24 * PAGESIZE));
            unsigned char *want = Expected(bytes);
            SCOPED_TRACE(n);
            void *got = Get(bytes);
            ASSERT_EQ(got, want) << bytes << " bytes";
            if (got) live.push_back(got);
        }
        Run("CLEAR");
    }
}

TEST_F(HeapPlacementTest, FreedPagesAreFoundAgainHoweverTheyCameFree) {
    std::mt19937 rng(11);
    std::vector<void *> owned;  // blocks from GetMemory
    // One of the owned blocks, no longer owned.
    auto takeAny = [&]() {
        size_t k = rng() % owned.size();
        void *b = owned[k];
        owned.erase(owned.begin() + static_cast<long>(k));
        return b;
    };
    int refused = 0;
    for (int n = 0; n < 20000; n++) {
        SCOPED_TRACE(n);
        switch (rng() % 16) {
        case 0: case 1: case 2: case 3: case 4: {
            // Temporary blocks, mostly of one page, at one of three levels.
            LocalIndex = static_cast<int>(rng() % 3);
            int bytes = rng() % 8 ? 1 + static_cast<int>(rng() % PAGESIZE)
                                  : 1 + static_cast<int>(rng() % (3 * PAGESIZE));
            bool stackFull = StrTmpIndex == MAXTEMPSTRINGS;
            unsigned char *want = stackFull ? nullptr : Expected(bytes);
            void *got = Temp(bytes);
            ASSERT_EQ(got, want) << bytes << " bytes";
            if (!got) {
                refused++;
                // Refused for want of pages, the clean-up took them all.
                if (!stackFull) {
                    ASSERT_EQ(StrTmpIndex, 0);
                }
            }
            break;
        }
        case 5: case 6: case 7: {
            int bytes = rng() % 3 ? 1 + static_cast<int>(rng() % PAGESIZE)
                                  : 1 + static_cast<int>(rng() % (40 * PAGESIZE));
            unsigned char *want = Expected(bytes);
            void *got = Get(bytes);
            ASSERT_EQ(got, want) << bytes << " bytes";
            if (got) {
                owned.push_back(got);
            } else {
                refused++;
                // A little room again, anywhere.
                for (int i = 0; i < 3 && !owned.empty(); i++) FreeMemory(takeAny());
            }
            break;
        }
        case 8:
            if (!owned.empty()) FreeMemory(takeAny());
            break;
        case 9: case 10: case 11:
            LocalIndex = static_cast<int>(rng() % 3);
            ClearTempMemory();
            break;
        case 12:
            if (StrTmpIndex > 0) ClearSpecificTempMemory(StrTmp[rng() % StrTmpIndex]);
            break;
        case 13:
            // Refused (and cleaning up) when a block is in the way.
            Table(static_cast<int>(rng() % 30));
            break;
        case 14:
            // A second release of the same address is harmless.
            if (!owned.empty()) {
                void *b = takeAny();
                FreeMemory(b);
                FreeMemory(b);
            }
            break;
        case 15:
            if (rng() % 20 == 0) {
                InitHeap();  // as CLEAR and RUN start afresh
                owned.clear();
                ASSERT_EQ(UsedHeap(), 0);
            } else if (rng() % 4 == 0) {
                // Every page taken, down to the one above the table.
                FillWithPages(owned);
                if (HasFatalFailure()) return;
                refused++;
            }
            break;
        }
    }
    EXPECT_GT(refused, 100) << refused;  // the heap was full often enough to matter
    LocalIndex = 0;
    ClearTempMemory();
    for (void *p : owned) FreeMemory(p);
    EXPECT_EQ(UsedHeap(), 0);
    Run("CLEAR");
}

// Filled to the last page, a page released anywhere is the next one taken.
TEST_F(HeapPlacementTest, AFullHeapGivesOutThePageJustReleased) {
    std::vector<void *> pages;
    ASSERT_NO_FATAL_FAILURE(FillWithPages(pages));
    ASSERT_EQ(FreeSpaceOnHeap(), 0);
    ASSERT_GT(pages.size(), 40u);
    for (size_t k : {pages.size() / 2, pages.size() - 1, size_t{0}, size_t{17}}) {
        SCOPED_TRACE(k);
        FreeMemory(pages[k]);
        EXPECT_EQ(FreeSpaceOnHeap(), PAGESIZE);
        EXPECT_EQ(Get(10), pages[k]);
        EXPECT_EQ(Get(10), nullptr);
    }
    // Released from the bottom up, the pages come back from the top down.
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) FreeMemory(*it);
    for (void *p : pages) ASSERT_EQ(Get(10), p);
    for (void *p : pages) FreeMemory(p);
    EXPECT_EQ(UsedHeap(), 0);
    Drain();
    Output();
}

}  // namespace
