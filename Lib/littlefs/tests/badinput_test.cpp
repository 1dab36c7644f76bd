// Blank, random, damaged and hostile images: every operation returns a
// result or an error code, never crashes, hangs or strays off the device.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>

#include "fuzz_driver.h"
#include "helpers.h"

namespace {

bool KnownResult(long r) {
    const long codes[] = {LFS_ERR_IO,     LFS_ERR_CORRUPT, LFS_ERR_NOENT,    LFS_ERR_EXIST,
                          LFS_ERR_NOTDIR, LFS_ERR_ISDIR,   LFS_ERR_NOTEMPTY, LFS_ERR_BADF,
                          LFS_ERR_FBIG,   LFS_ERR_INVAL,   LFS_ERR_NOSPC,    LFS_ERR_NOMEM};
    return r >= 0 || std::find(std::begin(codes), std::end(codes), r) != std::end(codes);
}

void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

// Recomputes the checksum of a hand-edited metadata block.
void FixCrc(RamDisk &disk, lfs_block_t b) {
    uint32_t len = disk.Word(b, 4) & 0x7FFFFFFF;
    Put32(disk.Block(b) + len - 4, RefCrc(0xFFFFFFFF, disk.Block(b), len - 4));
}

lfs_block_t CurrentRoot(RamDisk &disk) {
    return int32_t(disk.Word(2, 0) - disk.Word(3, 0)) > 0 ? 2 : 3;
}

// Runs a mix of reads and writes; every result must be a known one.
void Exercise(lfs_t *lfs) {
    FsTree tree;
    EXPECT_TRUE(KnownResult(ListTree(lfs, "", &tree)));
    const char *names[] = {"a", "b", "d/x", "bootcount", "new"};
    for (const char *n : names) {
        lfs_info info{};
        EXPECT_TRUE(KnownResult(lfs_stat(lfs, n, &info)));
        std::string got = ReadFile(lfs, n);
        EXPECT_TRUE(got.rfind("<error", 0) != 0 || KnownResult(std::stol(got.substr(7))));
    }
    EXPECT_TRUE(KnownResult(WriteFile(lfs, "new", Pattern(6000, 1))));
    EXPECT_TRUE(KnownResult(WriteFile(lfs, "a", "xyz", LFS_O_WRONLY | LFS_O_APPEND)));
    EXPECT_TRUE(KnownResult(lfs_rename(lfs, "new", "b")));
    EXPECT_TRUE(KnownResult(lfs_mkdir(lfs, "e")));
    EXPECT_TRUE(KnownResult(lfs_remove(lfs, "d/x")));
    EXPECT_TRUE(KnownResult(lfs_remove(lfs, "a")));
    EXPECT_TRUE(KnownResult(BlocksInUse(lfs)));
}

TEST(BadInput, BlankAndRandomImagesDoNotMount) {
    for (lfs_size_t blocks : {1024u, 2048u, 4096u}) {
        SCOPED_TRACE(blocks);
        RamDisk disk(blocks);
        lfs_t lfs{};
        EXPECT_EQ(lfs_mount(&lfs, &disk.cfg), LFS_ERR_CORRUPT);
        std::mt19937 rng(blocks);
        for (size_t i = 0; i < 64 * 4096; i++) {
            disk.image[i] = uint8_t(rng());
        }
        EXPECT_EQ(lfs_mount(&lfs, &disk.cfg), LFS_ERR_CORRUPT);
        // The firmware then formats: that must work over any old content.
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        EXPECT_EQ(WriteFile(&lfs, "f", "ok"), 0);
        EXPECT_EQ(ReadFile(&lfs, "f"), "ok");
        EXPECT_EQ(disk.violations, 0u);
    }
}

TEST(BadInput, SuperblockChecks) {
    struct {
        const char *what;
        uint32_t off, value;
        int want;
    } cases[] = {
        {"magic", 40, 0x7474696C, LFS_ERR_CORRUPT},  // "litt" where "littlefs" was
        {"major version 2", 36, 0x00020001, LFS_ERR_INVAL},
        {"minor version 2", 36, 0x00010002, LFS_ERR_INVAL},
        {"minor version 0", 36, 0x00010000, 0},
        {"other block count", 32, 77, 0},  // recorded geometry is not checked
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        RamDisk disk(1024);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        for (lfs_block_t b : {0u, 1u}) {
            Put32(disk.Block(b) + c.off, c.value);
            if (c.off == 40) {
                disk.Block(b)[44] = 'X';
            }
            FixCrc(disk, b);
        }
        EXPECT_EQ(lfs_mount(&lfs, &disk.cfg), c.want);
    }
}

// A damaged block of a pair falls back to the other one; both damaged is -52.
TEST(BadInput, DamagedPairs) {
    RamDisk disk(1024);
    lfs_t lfs{};
    ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    ASSERT_EQ(WriteFile(&lfs, "a", "first"), 0);
    ASSERT_EQ(lfs_unmount(&lfs), 0);

    // Either superblock copy alone is enough.
    for (lfs_block_t b : {0u, 1u}) {
        RamDisk copy(1024);
        copy.image = disk.image;
        memset(copy.Block(b), 0xFF, 4096);
        ASSERT_EQ(lfs_mount(&lfs, &copy.cfg), 0);
        EXPECT_EQ(ReadFile(&lfs, "a"), "first");
        memset(copy.Block(1 - b), 0, 4096);
        EXPECT_EQ(lfs_mount(&lfs, &copy.cfg), LFS_ERR_CORRUPT);
    }
    // A broken current root block: the older version (the empty file) shows.
    RamDisk copy(1024);
    copy.image = disk.image;
    lfs_block_t root = CurrentRoot(copy);
    copy.Block(root)[20] ^= 0x01;
    ASSERT_EQ(lfs_mount(&lfs, &copy.cfg), 0);
    EXPECT_EQ(ReadFile(&lfs, "a"), "");
    // Both broken: whatever touches the root fails with -52.
    copy.Block(5 - root)[5] ^= 0x40;
    ASSERT_EQ(lfs_mount(&lfs, &copy.cfg), 0);
    lfs_info info{};
    EXPECT_EQ(lfs_stat(&lfs, "a", &info), LFS_ERR_CORRUPT);
    EXPECT_EQ(WriteFile(&lfs, "b", "x"), LFS_ERR_CORRUPT);
    lfs_dir_t dir{};
    EXPECT_EQ(lfs_dir_open(&lfs, &dir, "/"), LFS_ERR_CORRUPT);
    EXPECT_EQ(BlocksInUse(&lfs), LFS_ERR_CORRUPT);
    EXPECT_EQ(copy.violations, 0u);
}

// On equal revisions the second block of the pair, as the reference names
// it, is the current one.
TEST(BadInput, EqualRevisionsSecondBlockWins) {
    RamDisk disk(1024);
    lfs_t lfs{};
    ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);  // root (3, 2): block 3 holds revision 1
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    ASSERT_EQ(WriteFile(&lfs, "x", ""), 0);  // into block 2, revision 2
    ASSERT_EQ(lfs_unmount(&lfs), 0);
    for (lfs_block_t b : {2u, 3u}) {
        Put32(disk.Block(b), 7);
        FixCrc(disk, b);
    }
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    lfs_info info{};
    EXPECT_EQ(lfs_stat(&lfs, "x", &info), 0);  // block 2 is second in (3, 2)
}

// Entries with attributes, which neither side writes, still read right.
TEST(BadInput, EntriesWithAttributes) {
    RamDisk disk(1024);
    lfs_t lfs{};
    ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    ASSERT_EQ(WriteFile(&lfs, "plain", Pattern(5000, 1)), 0);
    ASSERT_EQ(lfs_unmount(&lfs), 0);
    // Rebuild the current root block with an attribute-carrying copy of the
    // entry ("attr", 3 attribute bytes) after the plain one.
    lfs_block_t root = CurrentRoot(disk);
    uint8_t *blk = disk.Block(root);
    uint32_t len = disk.Word(root, 4);
    std::vector<uint8_t> extra = {0x11, 8, 3, 4};
    extra.insert(extra.end(), blk + 20, blk + 28);  // head and size of "plain"
    extra.insert(extra.end(), {0xAA, 0xBB, 0xCC});  // attributes
    extra.insert(extra.end(), {'a', 't', 't', 'r'});
    memcpy(blk + len - 4, extra.data(), extra.size());
    Put32(blk + 4, len + uint32_t(extra.size()));
    FixCrc(disk, root);
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    lfs_info info{};
    ASSERT_EQ(lfs_stat(&lfs, "attr", &info), 0);
    EXPECT_STREQ(info.name, "attr");
    EXPECT_EQ(info.size, 5000u);
    EXPECT_EQ(ReadFile(&lfs, "attr"), Pattern(5000, 1));
    FsTree tree;
    ASSERT_EQ(ListTree(&lfs, "", &tree), 0);
    EXPECT_EQ(tree.size(), 2u);
}

// Hand-made cycles: a directory continuing into itself, and a threaded list
// that loops. Walks must stop with -52.
TEST(BadInput, CyclesAreCut) {
    for (int variant = 0; variant < 3; variant++) {
        SCOPED_TRACE(variant);
        RamDisk disk(1024);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        ASSERT_EQ(WriteFile(&lfs, "f", "x"), 0);
        ASSERT_EQ(lfs_unmount(&lfs), 0);
        lfs_block_t root = CurrentRoot(disk);
        uint8_t *blk = disk.Block(root);
        if (variant == 0) {  // root continues into itself
            Put32(blk + 4, disk.Word(root, 4) | 0x80000000u);
            Put32(blk + 8, 2);
            Put32(blk + 12, 3);
        } else if (variant == 1) {  // root's list link goes back to the superblock
            Put32(blk + 8, 0);
            Put32(blk + 12, 1);
        } else {  // file head pointing past the device
            Put32(blk + 20, 5000);
            Put32(blk + 24, 9000);
        }
        FixCrc(disk, root);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        FsTree tree;
        if (variant == 0) {
            EXPECT_EQ(ListTree(&lfs, "", &tree), LFS_ERR_CORRUPT);
        } else if (variant == 1) {
            EXPECT_EQ(BlocksInUse(&lfs), LFS_ERR_CORRUPT);
            EXPECT_EQ(WriteFile(&lfs, "g", Pattern(10000, 1)), LFS_ERR_CORRUPT);
        } else {
            EXPECT_EQ(ReadFile(&lfs, "f"), "<error -52>");
        }
        Exercise(&lfs);
        EXPECT_EQ(disk.violations, 0u);
    }
}

// A cycle of continuation pairs ends with -52 after a few pairs, not after
// as many hops as the device has blocks: each entry is listed at most twice,
// and the walks read little.
TEST(BadInput, CyclesEndSoon) {
    for (int length : {1, 2}) {
        SCOPED_TRACE(length);
        RamDisk disk(1024);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        for (const char *n : {"a", "b", "c"}) {
            ASSERT_EQ(WriteFile(&lfs, n, n), 0);
        }
        ASSERT_EQ(lfs_mkdir(&lfs, "d"), 0);
        lfs_dir_t d{};
        ASSERT_EQ(lfs_dir_open(&lfs, &d, "d"), 0);
        const lfs_block_t dblock = d.pair[0];
        ASSERT_EQ(lfs_unmount(&lfs), 0);
        // The root continues into itself, or into d, which continues back into it.
        lfs_block_t root = CurrentRoot(disk);
        uint8_t *blk = disk.Block(root);
        Put32(blk + 4, disk.Word(root, 4) | 0x80000000u);
        Put32(blk + 8, length == 1 ? root : dblock);
        Put32(blk + 12, length == 1 ? 5 - root : dblock);
        FixCrc(disk, root);
        if (length == 2) {
            Put32(disk.Block(dblock) + 4, disk.Word(dblock, 4) | 0x80000000u);
            Put32(disk.Block(dblock) + 8, root);
            Put32(disk.Block(dblock) + 12, root);
            FixCrc(disk, dblock);
        }
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        disk.ResetCounters();
        lfs_dir_t dir{};
        ASSERT_EQ(lfs_dir_open(&lfs, &dir, "/"), 0);
        lfs_info info{};
        int res = 0, listed = 0;
        while ((res = lfs_dir_read(&lfs, &dir, &info)) > 0 && listed < 100) {
            listed++;
        }
        EXPECT_EQ(res, LFS_ERR_CORRUPT);
        EXPECT_LE(listed, 2 + 2 * 4);  // ".", "..", the four entries twice
        EXPECT_EQ(BlocksInUse(&lfs), LFS_ERR_CORRUPT);
        EXPECT_EQ(WriteFile(&lfs, "e", "x"), LFS_ERR_CORRUPT);
        EXPECT_LT(disk.reads, 500u);
        EXPECT_EQ(disk.violations, 0u);
    }
}

// A file entry whose size needs more blocks than the device has cannot be
// opened (past 2^31 its lfs_file_size would be negative, even read as an
// error code); it can be removed, and then made again.
TEST(BadInput, ImpossibleFileSizes) {
    for (uint32_t size : {0xFFFFFFCCu, 0x80000000u, 1100u * 4088u}) {
        SCOPED_TRACE(size);
        RamDisk disk(1024);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        ASSERT_EQ(WriteFile(&lfs, "f", Pattern(5000, 1)), 0);
        ASSERT_EQ(lfs_unmount(&lfs), 0);
        lfs_block_t root = CurrentRoot(disk);
        Put32(disk.Block(root) + 24, size);
        FixCrc(disk, root);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        lfs_file_t f{};
        EXPECT_EQ(lfs_file_open(&lfs, &f, "f", LFS_O_RDONLY), LFS_ERR_CORRUPT);
        EXPECT_EQ(lfs_file_open(&lfs, &f, "f", LFS_O_RDWR | LFS_O_APPEND), LFS_ERR_CORRUPT);
        EXPECT_EQ(lfs_remove(&lfs, "f"), 0);
        EXPECT_EQ(WriteFile(&lfs, "f", "new"), 0);
        EXPECT_EQ(ReadFile(&lfs, "f"), "new");
        EXPECT_EQ(disk.violations, 0u);
    }
}

// Skip-lists that stay inside the device but are not sound: one that goes
// round between two blocks ends at once; a full root block of entries that
// all share one long list ends after about four times the device's blocks
// (the most a sound image reports) instead of each walking the device.
TEST(BadInput, SkipListWalksEndSoon) {
    struct {
        const char *what;
        int entries;
        uint64_t most_reads;
    } cases[] = {{"cycle", 1, 100}, {"shared list", 339, 3 * 4 * 1024}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        RamDisk disk(1024);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        const bool cycle = c.entries == 1;
        lfs_block_t root = CurrentRoot(disk);
        uint8_t *blk = disk.Block(root);
        lfs_off_t off = 16;
        for (int i = 0; i < c.entries; i++, off += 12) {
            const uint8_t entry[4] = {0x11, 8, 0, 0};  // a file without a name
            memcpy(blk + off, entry, 4);
            Put32(blk + off + 4, cycle ? 7 : 1000);
            Put32(blk + off + 8, 4000000);  // 979 blocks
        }
        Put32(blk + 4, off + 4);
        FixCrc(disk, root);
        // The cycle: 7 and 8 name each other; the shared list: each block
        // from 1000 down to 10 names the one below it.
        for (lfs_block_t b = cycle ? 7 : 10; b <= (cycle ? 8u : 1000u); b++) {
            for (lfs_off_t i = 0; i < 64; i += 4) {
                Put32(disk.Block(b) + i, cycle ? 15 - b : b - 1);
            }
        }
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        disk.ResetCounters();
        EXPECT_EQ(BlocksInUse(&lfs), LFS_ERR_CORRUPT);
        EXPECT_EQ(WriteFile(&lfs, "g", "y"), LFS_ERR_CORRUPT);
        EXPECT_LT(disk.reads, c.most_reads);
        EXPECT_EQ(disk.violations, 0u);
    }
}

// A block collection cut short by damage must not leave the allocator a
// window in which the blocks it did not reach look free: later writes fail
// too, and the data of the files after the damage stays as it was.
TEST(BadInput, UnfinishedCollectionAllocatesNothing) {
    RamDisk disk(1024);
    lfs_t lfs{};
    ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    ASSERT_EQ(WriteFile(&lfs, "a", Pattern(9000, 1)), 0);
    ASSERT_EQ(WriteFile(&lfs, "b", Pattern(9000, 2)), 0);
    ASSERT_EQ(lfs_unmount(&lfs), 0);
    lfs_block_t root = CurrentRoot(disk);
    Put32(disk.Block(root) + 20, 5000);  // a's head: past the device
    FixCrc(disk, root);
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    for (int attempt = 0; attempt < 3; attempt++) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(WriteFile(&lfs, "g", Pattern(5000, 3)), LFS_ERR_CORRUPT);
        EXPECT_EQ(ReadFile(&lfs, "b"), Pattern(9000, 2));
    }
    EXPECT_EQ(disk.violations, 0u);
}

// A valid image with bytes flipped anywhere in the used blocks: mount may or
// may not work, but nothing may go wrong.
TEST(BadInput, FlippedBytes) {
    RamDisk good(1024);
    lfs_t lfs{};
    ASSERT_EQ(lfs_format(&lfs, &good.cfg), 0);
    ASSERT_EQ(lfs_mount(&lfs, &good.cfg), 0);
    ASSERT_EQ(WriteFile(&lfs, "a", Pattern(20000, 1)), 0);
    ASSERT_EQ(WriteFile(&lfs, "b", ""), 0);
    ASSERT_EQ(lfs_mkdir(&lfs, "d"), 0);
    ASSERT_EQ(WriteFile(&lfs, "d/x", Pattern(300, 2)), 0);
    ASSERT_EQ(lfs_unmount(&lfs), 0);
    std::mt19937 rng(42);
    RamDisk disk(1024);
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        disk.image = good.image;
        for (int i = 0; i < 1 + trial % 4; i++) {
            lfs_block_t b = rng() % 16;
            // Mostly metadata: headers, entries, checksums, pointers.
            uint32_t off = (rng() % 3) ? rng() % 64 : rng() % 4096;
            disk.Block(b)[off] ^= uint8_t(1u << (rng() % 8));
            if (rng() % 2 && b < 8) {
                uint32_t len = disk.Word(b, 4) & 0x7FFFFFFF;
                if (len >= 20 && len <= 4096) {
                    FixCrc(disk, b);  // make the damage pass the checksum
                }
            }
        }
        int err = lfs_mount(&lfs, &disk.cfg);
        ASSERT_TRUE(KnownResult(err));
        if (err == 0) {
            Exercise(&lfs);
        }
        ASSERT_EQ(disk.violations, 0u);
    }
}

// The fuzzer's seed corpus and every crash it found, replayed.
TEST(BadInput, FuzzCorpusReplays) {
    DIR *d = opendir(LFS_CORPUS_DIR);
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        SCOPED_TRACE(e->d_name);
        std::ifstream in(std::string(LFS_CORPUS_DIR) + "/" + e->d_name, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        FuzzRun(data.data(), data.size());
        files++;
    }
    closedir(d);
    EXPECT_GE(files, 5);
}

}  // namespace
