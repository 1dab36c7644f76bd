// The on-flash format: checksum, skip-list arithmetic, and the known-answer
// images of littlefs 1.7.2, byte for byte.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts the low byte first by shifting, so the result does not depend on the host's byte order.
// Le(0x34) gives 34 00 00 00.
Bytes Le(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Joins the parts in the order given, which lets an expected block be written as a list of fields.
// An empty part adds nothing; Superblock relies on this when it is called without a checksum.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Leaves out the terminating zero, because names lie on flash without one and their length is held
// in the entry.
Bytes Str(const char *s) {
    return Bytes(s, s + strlen(s));
}

// Compares a whole block with the expected leading bytes, the rest 0xFF.
void ExpectBlock(RamDisk &disk, lfs_block_t b, const Bytes &head) {
    SCOPED_TRACE("block " + std::to_string(b));
    // Starting from a block full of 0xFF makes an empty head mean "still erased", and makes stray
    // bytes behind the expected ones fail too. The head must not be longer than the block, as the
    // copy below has no bound of its own.
    Bytes want(disk.cfg.block_size, 0xFF);
    std::copy(head.begin(), head.end(), want.begin());
    const uint8_t *got = disk.Block(b);
    for (size_t i = 0; i < want.size(); i++) {
        if (got[i] != want[i]) {
            // Stops at the first differing byte, so one shifted field does not report thousands of
            // lines. The failure is not fatal: the calling test goes on to its next check.
            ADD_FAILURE() << "first difference at offset " << i << ": got " << int(got[i])
                          << ", want " << int(want[i]);
            return;
        }
    }
}

// Callback for lfs_traverse; p is the vector that Traversal passes in. Returning 0 lets the walk
// go on, where another value would end it as an error.
int Collect(void *p, lfs_block_t b) {
    static_cast<std::vector<lfs_block_t> *>(p)->push_back(b);
    return 0;
}

// Keeps the order of the visits and any repeats, so callers can compare the exact walk and not
// just the set of blocks. EXPECT is needed here, since ASSERT works only in functions that return
// void.
std::vector<lfs_block_t> Traversal(lfs_t *lfs) {
    std::vector<lfs_block_t> out;
    EXPECT_EQ(lfs_traverse(lfs, Collect, &out), 0);
    return out;
}

// Expected superblock bytes. The second word is the total length with the checksum: 16 bytes of
// header, 4 of entry head, 20 for five words, 8 for the name and 4 of checksum make 52, or 0x34.
// With an empty crc it yields the 48 bytes that the checksum covers.
Bytes Superblock(uint32_t rev, uint32_t count, Bytes crc) {
    return Cat({Le(rev),
                Le(0x34),
                Le(3),
                Le(2),
                {0x2E, 0x14, 0x00, 0x08},
                Le(3),
                Le(2),
                Le(4096),
                Le(count),
                Le(0x00010001),
                Str("littlefs"),
                crc});
}

// A directory block without entries at revision 1: 16 bytes of header plus 4 of checksum give the
// length 0x14, and the two words of ones are a null tail. It fits a new root and a new
// subdirectory alike, since neither has a successor.
const Bytes kEmptyRoot1 =
    Cat({Le(1), Le(0x14), Le(0xFFFFFFFF), Le(0xFFFFFFFF), {0xCD, 0xF3, 0x54, 0xF6}});

TEST(Checksum, KnownValues) {
    // With length 0 the register comes back unchanged and the null pointer is not read.
    EXPECT_EQ(lfs_crc(0xFFFFFFFF, nullptr, 0), 0xFFFFFFFFu);
    // This is the bitwise inverse of the usual CRC-32 check value 0xCBF43926, because lfs_crc
    // leaves out the final inversion.
    EXPECT_EQ(lfs_crc(0xFFFFFFFF, "123456789", 9), 0x340BC6D9u);
    Bytes sb = Superblock(2, 1024, {});
    EXPECT_EQ(lfs_crc(0xFFFFFFFF, sb.data(), sb.size()), 0x927C474Fu);
    // Over the data and its stored value the register ends at 0.
    Bytes full = Superblock(2, 1024, Le(0x927C474F));
    EXPECT_EQ(lfs_crc(0xFFFFFFFF, full.data(), full.size()), 0u);
    EXPECT_EQ(RefCrc(0xFFFFFFFF, full.data(), full.size()), 0u);
}

// Each row gives a block index, the offset of its first data byte behind the pointers, and the
// file position of that byte. Block n > 0 starts with ctz(n) + 1 pointers of 4 bytes: block 2 has
// two, so data starts at offset 8, and block 3 begins at 8188 + 4096 - 8 = 12276.
TEST(SkipList, CapacityTable) {
    struct {
        uint32_t n, first_off, first_pos;
    } rows[] = {{0, 0, 0},      {1, 4, 4096},  {2, 8, 8188},   {3, 4, 12276},
                {4, 12, 16368}, {5, 4, 20452}, {6, 8, 24544},  {7, 4, 28632},
                {8, 16, 32724}, {9, 4, 36804}, {16, 20, 65432}};
    for (auto r : rows) {
        SCOPED_TRACE(r.n);
        lfs_off_t off = 0;
        EXPECT_EQ(lfs_ctz_index(4096, r.first_pos, &off), r.n);
        EXPECT_EQ(off, r.first_off);
        // Block 0 has no predecessor, and position 0 - 1 would wrap round to the largest offset.
        if (r.n > 0) {  // the byte before is the last one of the previous block
            EXPECT_EQ(lfs_ctz_index(4096, r.first_pos - 1, &off), r.n - 1);
            EXPECT_EQ(off, 4095u);
        }
    }
}

// Adds up block capacities one by one and expects lfs_ctz_index to find the same index and offset
// directly. With 4096-byte blocks the walk stays below 64 MiB, so positions fit in lfs_off_t.
TEST(SkipList, ClosedFormMatchesLayoutWalk) {
    for (uint32_t bs : {128u, 512u, 4096u}) {
        uint64_t start = 0;  // file position of block n's first data byte
        for (uint32_t n = 0; n < 4096 * 4; n++) {
            // Index 0 needs its own case: it has no pointers, and __builtin_ctz(0) is undefined.
            uint32_t ptrs = n == 0 ? 0 : uint32_t(__builtin_ctz(n)) + 1;
            uint64_t end = start + bs - 4 * ptrs;
            // end is exclusive, so the probes are the first two data bytes, one in the middle and
            // the last, where an error of one would show.
            const uint64_t probes[] = {start, start + 1, (start + end) / 2, end - 1};
            for (uint64_t p : probes) {
                lfs_off_t off = 0;
                ASSERT_EQ(lfs_ctz_index(bs, lfs_off_t(p), &off), n) << "bs " << bs << " pos " << p;
                ASSERT_EQ(off, 4 * ptrs + (p - start)) << "bs " << bs << " pos " << p;
            }
            start = end;
        }
    }
}

TEST(Format, FreshImagesMatchLittlefs172) {
    struct {
        uint32_t count;
        Bytes crc0, crc1;
    } cases[] = {
        {1024, {0x4F, 0x47, 0x7C, 0x92}, {0x2B, 0x72, 0xAE, 0xD4}},
        {2048, {0xAB, 0xEE, 0x89, 0xD7}, {0xCF, 0xDB, 0x5B, 0x91}},
        {4096, {0x63, 0xBD, 0x62, 0x5C}, {0x07, 0x88, 0xB0, 0x1A}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.count);
        RamDisk disk(c.count);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        // Block 0 has the higher revision because format writes the superblock to block 1 first
        // and then to block 0. The two checksums differ since the revision is part of the data
        // they cover.
        ExpectBlock(disk, 0, Superblock(2, c.count, c.crc0));
        ExpectBlock(disk, 1, Superblock(1, c.count, c.crc1));
        // An empty root takes a single commit, which goes to block 3; its partner stays erased
        // until the first change.
        ExpectBlock(disk, 2, {});
        ExpectBlock(disk, 3, kEmptyRoot1);
        for (lfs_block_t b = 4; b < c.count; b++) {
            ASSERT_EQ(disk.Word(b, 0), 0xFFFFFFFFu);
        }
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        // Superblock pair first, then the root pair in the order 3, 2 that the superblock's tail
        // words hold.
        EXPECT_EQ(Traversal(&lfs), (std::vector<lfs_block_t>{0, 1, 3, 2}));
        EXPECT_EQ(disk.violations, 0u);
    }
}

// The root after "bootcount" holds 01 00 00 00 in block 4, as a fresh
// image's first start-up leaves it, whichever way the 4 bytes are written.
TEST(Format, BootcountImageMatchesLittlefs172) {
    for (bool firmware_sequence : {false, true}) {
        SCOPED_TRACE(firmware_sequence);
        RamDisk disk(1024);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        // Drops the counts from format and mount, so the totals below belong to the file
        // operations alone.
        disk.ResetCounters();
        const uint8_t one[4] = {1, 0, 0, 0};
        lfs_file_t f{};
        if (firmware_sequence) {
            ASSERT_EQ(lfs_file_open(&lfs, &f, "bootcount", LFS_O_RDWR | LFS_O_CREAT), 0);
            uint8_t buf[4];
            // The file has just been created, so the read returns 0 bytes and leaves nothing to
            // skip; the rewind is there to follow the same calls as the firmware.
            ASSERT_EQ(lfs_file_read(&lfs, &f, buf, 4), 0);
            ASSERT_EQ(lfs_file_rewind(&lfs, &f), 0);
        } else {
            ASSERT_EQ(
                lfs_file_open(&lfs, &f, "bootcount", LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC), 0);
        }
        ASSERT_EQ(lfs_file_write(&lfs, &f, one, 4), 4);
        ASSERT_EQ(lfs_file_close(&lfs, &f), 0);
        // Three blocks are touched: block 2 for the root with the new empty entry, block 4 for the
        // data and block 3 for the root that points at it.
        EXPECT_EQ(disk.erases, 3u);
        EXPECT_EQ(disk.progs, 3u);

        // The entry as created, before close fills in head and size. It is 4 + 8 + 9 = 21 bytes
        // long, so the root's length is 16 + 21 + 4 = 41, or 0x29.
        const Bytes entry_null = Cat({{0x11, 0x08, 0x00, 0x09}, Le(0xFFFFFFFF), Le(0)});
        const Bytes entry_4 = Cat({{0x11, 0x08, 0x00, 0x09}, Le(4), Le(4)});
        ExpectBlock(disk, 2,
                    Cat({Le(2),
                         Le(0x29),
                         Le(0xFFFFFFFF),
                         Le(0xFFFFFFFF),
                         entry_null,
                         Str("bootcount"),
                         {0xBC, 0xF9, 0xCA, 0x83}}));
        ExpectBlock(disk, 3,
                    Cat({Le(3),
                         Le(0x29),
                         Le(0xFFFFFFFF),
                         Le(0xFFFFFFFF),
                         entry_4,
                         Str("bootcount"),
                         {0xB8, 0xAD, 0x9B, 0x86}}));
        ExpectBlock(disk, 4, {1, 0, 0, 0});
    }
}

TEST(Format, MkdirImageMatchesLittlefs172) {
    RamDisk disk(1024);
    lfs_t lfs{};
    ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    ASSERT_EQ(lfs_mkdir(&lfs, "sub"), 0);
    // The new pair is 5, 4. Its first commit goes to block 5, which leaves block 4 erased, just as
    // format does with blocks 3 and 2.
    ExpectBlock(disk, 4, {});
    ExpectBlock(disk, 5, kEmptyRoot1);
    // The pair 5, 4 appears twice: in the header as the root's tail, which chains the directories,
    // and in the entry for "sub". The length is 16 + 4 + 8 + 3 + 4 = 35, or 0x23.
    ExpectBlock(disk, 2,
                Cat({Le(2),
                     Le(0x23),
                     Le(5),
                     Le(4),
                     {0x22, 0x08, 0x00, 0x03},
                     Le(5),
                     Le(4),
                     Str("sub"),
                     {0x77, 0x2F, 0xDC, 0xB0}}));
    // The root is still visited as 3, 2 although block 2 is now the newer one: the order follows
    // the stored pair, not the revisions.
    EXPECT_EQ(Traversal(&lfs), (std::vector<lfs_block_t>{0, 1, 3, 2, 5, 4}));
}

TEST(Format, SkipListImageMatchesLittlefs172) {
    RamDisk disk(1024);
    lfs_t lfs{};
    ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    // 70000 bytes need 18 blocks, index 0 to 17, which land in blocks 4 to 21. That is long enough
    // to include index 16 with its five pointers.
    const std::string data = Pattern(70000, 7);
    ASSERT_EQ(WriteFile(&lfs, "f70000", data), 0);

    // Root: created into block 2 (rev 2), closed into block 3 (rev 3).
    EXPECT_EQ(disk.Word(2, 0), 2u);
    EXPECT_EQ(disk.Word(3, 0), 3u);
    Bytes root = Cat({Le(3),
                      Le(16 + 18 + 4),
                      Le(0xFFFFFFFF),
                      Le(0xFFFFFFFF),
                      {0x11, 0x08, 0x00, 0x06},
                      Le(21),
                      Le(70000),
                      Str("f70000")});
    // The sum covers the 34 bytes built so far, while the length field of 38 already counts the
    // checksum. Using RefCrc keeps lfs_crc from confirming its own result.
    root = Cat({root, Le(RefCrc(0xFFFFFFFF, root.data(), root.size()))});
    ExpectBlock(disk, 3, root);

    // Block 4 + k holds index k; its pointers name index k - 2^i.
    struct {
        lfs_block_t block;
        std::vector<uint32_t> ptrs;
    } blocks[] = {{20, {19, 18, 16, 12, 4}}, {12, {11, 10, 8, 4}}, {5, {4}}, {21, {20}}};
    for (auto &b : blocks) {
        SCOPED_TRACE(b.block);
        for (size_t i = 0; i < b.ptrs.size(); i++) {
            EXPECT_EQ(disk.Word(b.block, lfs_off_t(4 * i)), b.ptrs[i]);
        }
    }
    // Data: block 4 holds the first 4096 bytes, the head the tail end padded
    // with 0xFF to the end of its program unit.
    EXPECT_EQ(memcmp(disk.Block(4), data.data(), 4096), 0);
    lfs_off_t off = 0;
    // Index 16 starts at 65432 and holds 4096 - 20 bytes, so index 17 begins at 69508. The last
    // 492 bytes of the file go there.
    ASSERT_EQ(lfs_ctz_index(4096, 69508, &off), 17u);  // index 17 starts after one pointer
    ASSERT_EQ(off, 4u);
    EXPECT_EQ(memcmp(disk.Block(21) + 4, data.data() + 69508, 70000 - 69508), 0);
    // The data ends at offset 4 + 492 = 496, so the 16 bytes up to 512 must be padding.
    for (lfs_off_t i = 4 + 70000 - 69508; i < 512; i++) {
        ASSERT_EQ(disk.Block(21)[i], 0xFF);
    }

    std::vector<lfs_block_t> want = {0, 1, 3, 2};
    // File blocks follow the directory pairs, from the head in block 21 back to index 0 in block
    // 4.
    for (lfs_block_t b = 21; b >= 4; b--) {
        want.push_back(b);
    }
    EXPECT_EQ(Traversal(&lfs), want);
    FsTree ref;
    EXPECT_EQ(DecodeImage(disk.image, 4096, 1024, true, &ref), "");
    EXPECT_EQ(ref["/f70000"].data, data);
}

// The firmware's start-up counter: each start-up writes the lowest free block
// and commits the root into its other block.
TEST(Format, StartupCounterSequence) {
    RamDisk disk(1024);
    lfs_t lfs{};
    ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
    // The first start-up ends at revision 3 because creating the entry and closing the file commit
    // once each; later ones commit once. Data alternates between blocks 4 and 5, as the old block
    // stays in use until the new root is committed.
    struct {
        uint32_t counter;
        lfs_block_t data_block, root_block;
        uint32_t root_rev;
    } rows[] = {{1, 4, 3, 3}, {2, 5, 2, 4}, {3, 4, 3, 5}, {4, 5, 2, 6}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.counter);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        lfs_file_t f{};
        ASSERT_EQ(lfs_file_open(&lfs, &f, "bootcount", LFS_O_RDWR | LFS_O_CREAT), 0);
        uint8_t b[4] = {0, 0, 0, 0};
        lfs_ssize_t n = lfs_file_read(&lfs, &f, b, 4);
        ASSERT_EQ(n, r.counter == 1 ? 0 : 4);
        uint32_t count = uint32_t(b[0]) | uint32_t(b[1]) << 8;
        EXPECT_EQ(count, r.counter - 1);
        count++;
        b[0] = uint8_t(count);
        ASSERT_EQ(lfs_file_rewind(&lfs, &f), 0);
        ASSERT_EQ(lfs_file_write(&lfs, &f, b, 4), 4);
        ASSERT_EQ(lfs_file_close(&lfs, &f), 0);
        ASSERT_EQ(lfs_unmount(&lfs), 0);
        EXPECT_EQ(disk.Word(r.data_block, 0), r.counter);
        EXPECT_EQ(disk.Word(r.root_block, 0), r.root_rev);
        // Offset 20 is the 16-byte header plus the entry's 4 leading bytes.
        EXPECT_EQ(disk.Word(r.root_block, 16 + 4), r.data_block);  // entry head
    }
}

// Format never trusts old contents: revisions continue from the first words
// of blocks 0 and 2, across the 2^32 wrap too.
TEST(Format, RevisionsContinueFromOldContents) {
    struct {
        // The third case puts 0xFFFFFFFF in block 1 and 0 in block 0, so mounting must cope with a
        // wrap inside the superblock pair.
        uint32_t word0, word2;
    } cases[] = {{0x12345678, 0xABCDEF00}, {0xFFFFFFFE, 0xFFFFFFFE}, {0xFFFFFFFD, 0x7FFFFFFF}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.word0);
        RamDisk disk(1024);
        // The junk has to go in before the two chosen words, or it would overwrite them.
        std::string junk = Pattern(disk.image.size(), c.word0);
        memcpy(disk.image.data(), junk.data(), junk.size());
        memcpy(disk.Block(0), Le(c.word0).data(), 4);
        memcpy(disk.Block(2), Le(c.word2).data(), 4);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        // Unsigned addition wraps as the revisions do: 0xFFFFFFFE + 2 is 0. An erased first word,
        // 0xFFFFFFFF, gives 1 and 2, the revisions of a fresh image.
        EXPECT_EQ(disk.Word(1, 0), c.word0 + 2);
        EXPECT_EQ(disk.Word(0, 0), c.word0 + 3);
        EXPECT_EQ(disk.Word(3, 0), c.word2 + 2);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        // Keep committing across the wrap; each version must win the fetch.
        for (int i = 0; i < 6; i++) {
            // Length and seed change with i, so content left from an earlier round cannot pass for
            // the current one.
            std::string content = Pattern(10 + i, i);
            ASSERT_EQ(WriteFile(&lfs, "f", content), 0);
            ASSERT_EQ(lfs_mkdir(&lfs, ("d" + std::to_string(i)).c_str()), 0);
            ASSERT_EQ(lfs_unmount(&lfs), 0);
            ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
            EXPECT_EQ(ReadFile(&lfs, "f"), content);
        }
        FsTree tree;
        EXPECT_EQ(DecodeImage(disk.image, 4096, 1024, true, &tree), "");
        // One file, rewritten in place, and six directories.
        EXPECT_EQ(tree.size(), 7u);
        EXPECT_EQ(disk.violations, 0u);
    }
}

// Field by field: the superblock records the geometry, every metadata block
// checks, and file entries carry head and size.
TEST(Format, FieldsOfAWrittenImage) {
    RamDisk disk(2048);
    lfs_t lfs{};
    ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    ASSERT_EQ(WriteFile(&lfs, "a", Pattern(5000, 1)), 0);
    ASSERT_EQ(WriteFile(&lfs, "b", ""), 0);
    ASSERT_EQ(lfs_mkdir(&lfs, "d"), 0);

    EXPECT_EQ(disk.Word(0, 28), 4096u);
    EXPECT_EQ(disk.Word(0, 32), 2048u);
    EXPECT_EQ(disk.Word(0, 36), 0x00010001u);
    // Current root block: the one with the higher revision.
    lfs_block_t root = int32_t(disk.Word(2, 0) - disk.Word(3, 0)) > 0 ? 2 : 3;
    uint32_t len = disk.Word(root, 4);
    // Must hold before the checksum is taken, which reads len bytes from the block.
    ASSERT_LT(len, 4096u);
    EXPECT_EQ(RefCrc(0xFFFFFFFF, disk.Block(root), len), 0u);
    const uint8_t *p = disk.Block(root) + 16;
    // "a": file, head = index 1 block, size 5000.
    EXPECT_EQ(Bytes(p, p + 4), (Bytes{0x11, 8, 0, 1}));
    lfs_block_t head = disk.Word(root, 20);
    EXPECT_EQ(disk.Word(root, 24), 5000u);
    EXPECT_EQ(disk.Word(head, 0), 4u);  // index 1 points at index 0
    // Index 1 starts at file position 4096 and keeps its data behind one pointer, which leaves
    // 5000 - 4096 = 904 bytes.
    EXPECT_EQ(memcmp(disk.Block(head) + 4, Pattern(5000, 1).data() + 4096, 904), 0);
    // "b": never written, head null, size 0.
    p += 13;
    // An entry with a one-letter name takes 4 + 8 + 1 = 13 bytes, hence the step of p. Entries lie
    // in the order of creation, so these offsets depend on the order of the calls above.
    EXPECT_EQ(Bytes(p, p + 12), Cat({{0x11, 8, 0, 1}, Le(0xFFFFFFFF), Le(0)}));
    // "d": directory entry whose pair is also the root's tail.
    p += 13;
    EXPECT_EQ(p[0], 0x22);
    // The entry for "d" starts at 16 + 13 + 13 = 42 and its pair 4 bytes later, at 46 and 50; the
    // root's tail is at 8 and 12.
    EXPECT_EQ(disk.Word(root, 8), disk.Word(root, 16 + 13 + 13 + 4));
    EXPECT_EQ(disk.Word(root, 12), disk.Word(root, 16 + 13 + 13 + 8));
}

}  // namespace
