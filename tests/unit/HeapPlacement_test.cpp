// Heap placement over long random runs: every block lands where a page-by-page scan of the
// map from the top finds the highest run of free pages, whatever the map looks like.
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

}  // namespace
