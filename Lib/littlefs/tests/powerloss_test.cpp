// Power loss after every single program or erase of a sequence of updates,
// clean and torn, and blocks that go bad: the image must always mount and
// show either the state before the update or the state after it.
#include <gtest/gtest.h>

#include <functional>

#include "helpers.h"

namespace {

// The firmware's start-up counter; returns the new count or an error.
int Bootcount(lfs_t *lfs) {
    lfs_file_t f{};
    int err = lfs_file_open(lfs, &f, "bootcount", LFS_O_RDWR | LFS_O_CREAT);
    if (err) {
        return err;
    }
    uint8_t b[4] = {0, 0, 0, 0};
    lfs_ssize_t n = lfs_file_read(lfs, &f, b, 4);
    uint32_t count =
        uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    count++;
    for (int i = 0; i < 4; i++) {
        b[i] = uint8_t(count >> (8 * i));
    }
    if (n < 0 || lfs_file_rewind(lfs, &f) < 0 || lfs_file_write(lfs, &f, b, 4) != 4) {
        lfs_file_close(lfs, &f);
        return LFS_ERR_IO;
    }
    err = lfs_file_close(lfs, &f);
    return err ? err : int(count);
}

std::string CountBytes(uint32_t c) {
    return std::string{char(c), char(c >> 8), char(c >> 16), char(c >> 24)};
}

struct Step {
    const char *what;
    std::function<void(lfs_t *)> run;
    std::function<void(FsTree &)> apply;  // the state after
    const char *may_be_empty;             // a file created first, filled after
};

void WriteBytewise(lfs_t *lfs, const char *name, const std::string &data, int flags) {
    lfs_file_t f{};
    if (lfs_file_open(lfs, &f, name, flags)) {
        return;
    }
    for (char c : data) {
        if (lfs_file_write(lfs, &f, &c, 1) != 1) {
            break;
        }
    }
    lfs_file_close(lfs, &f);
}

std::vector<Step> Scenario() {
    const std::string a1 = Pattern(5000, 1), a2 = Pattern(300, 2), a3 = Pattern(6000, 3);
    const std::string head = Pattern(10, 4), b = Pattern(100, 5), save = Pattern(700, 6);
    return {
        {"first start-up", [](lfs_t *l) { Bootcount(l); },
         [](FsTree &t) {
             t["/bootcount"] = {false, CountBytes(1)};
         },
         "/bootcount"},
        {"create a", [=](lfs_t *l) { WriteFile(l, "a", a1); },
         [=](FsTree &t) {
             t["/a"] = {false, a1};
         },
         "/a"},
        {"truncate a", [=](lfs_t *l) { WriteFile(l, "a", a2); },
         [=](FsTree &t) {
             t["/a"] = {false, a2};
         },
         nullptr},
        {"append a", [=](lfs_t *l) { WriteFile(l, "a", a3, LFS_O_WRONLY | LFS_O_APPEND, 1000); },
         [=](FsTree &t) { t["/a"].data += a3; }, nullptr},
        {"overwrite head of a", [=](lfs_t *l) { WriteFile(l, "a", head, LFS_O_WRONLY); },
         [=](FsTree &t) { t["/a"].data.replace(0, 10, head); }, nullptr},
        {"start-up", [](lfs_t *l) { Bootcount(l); },
         [](FsTree &t) {
             t["/bootcount"] = {false, CountBytes(2)};
         },
         nullptr},
        {"create b", [=](lfs_t *l) { WriteFile(l, "b", b); },
         [=](FsTree &t) {
             t["/b"] = {false, b};
         },
         "/b"},
        {"rename b to c", [](lfs_t *l) { lfs_rename(l, "b", "c"); },
         [](FsTree &t) {
             t["/c"] = t["/b"];
             t.erase("/b");
         },
         nullptr},
        {"rename c over a", [](lfs_t *l) { lfs_rename(l, "c", "a"); },
         [](FsTree &t) {
             t["/a"] = t["/c"];
             t.erase("/c");
         },
         nullptr},
        {"save over a, byte by byte",
         [=](lfs_t *l) { WriteBytewise(l, "a", save, LFS_O_WRONLY | LFS_O_CREAT); },
         [=](FsTree &t) { t["/a"].data.replace(0, save.size(), save); }, nullptr},
        {"mkdir d", [](lfs_t *l) { lfs_mkdir(l, "d"); },
         [](FsTree &t) {
             t["/d"] = {true, ""};
         },
         nullptr},
        {"create d/x", [](lfs_t *l) { WriteFile(l, "d/x", "in d"); },
         [](FsTree &t) {
             t["/d/x"] = {false, "in d"};
         },
         "/d/x"},
        {"mkdir e", [](lfs_t *l) { lfs_mkdir(l, "e"); },
         [](FsTree &t) {
             t["/e"] = {true, ""};
         },
         nullptr},
        {"rename d over e", [](lfs_t *l) { lfs_rename(l, "d", "e"); },
         [](FsTree &t) {
             t.erase("/d");
             t.erase("/d/x");
             t["/e/x"] = {false, "in d"};
         },
         nullptr},
        {"remove e/x", [](lfs_t *l) { lfs_remove(l, "e/x"); }, [](FsTree &t) { t.erase("/e/x"); },
         nullptr},
        {"remove e", [](lfs_t *l) { lfs_remove(l, "e"); }, [](FsTree &t) { t.erase("/e"); },
         nullptr},
        {"remove a", [](lfs_t *l) { lfs_remove(l, "a"); }, [](FsTree &t) { t.erase("/a"); },
         nullptr},
        {"start-up", [](lfs_t *l) { Bootcount(l); },
         [](FsTree &t) {
             t["/bootcount"] = {false, CountBytes(3)};
         },
         nullptr},
    };
}

TEST(PowerLoss, EveryCutLeavesOldOrNewState) {
    RamDisk ref(1024);
    lfs_t lfs{};
    ASSERT_EQ(lfs_format(&lfs, &ref.cfg), 0);
    FsTree model;
    RamDisk cut(1024);
    int trials = 0;
    for (const Step &step : Scenario()) {
        SCOPED_TRACE(step.what);
        const std::vector<uint8_t> base = ref.image;
        const FsTree before = model;
        FsTree after = model;
        step.apply(after);
        FsTree partial = before;
        if (step.may_be_empty) {
            partial[step.may_be_empty] = {false, ""};
        }

        // Uninterrupted, to count the device calls and get the next image.
        ASSERT_EQ(lfs_mount(&lfs, &ref.cfg), 0);
        ref.ResetCounters();
        step.run(&lfs);
        const int64_t ops = int64_t(ref.progs + ref.erases);
        FsTree done;
        ASSERT_EQ(ListTree(&lfs, "", &done), 0);
        ASSERT_TRUE(done == after);
        ASSERT_EQ(lfs_unmount(&lfs), 0);

        for (int64_t k = 0; k < ops; k++) {
            for (bool torn : {false, true}) {
                SCOPED_TRACE("cut after " + std::to_string(k) + (torn ? " torn" : " clean"));
                trials++;
                cut.image = base;
                cut.PowerOn();
                ASSERT_EQ(lfs_mount(&lfs, &cut.cfg), 0);
                cut.CutAfter(k, torn);
                step.run(&lfs);
                cut.PowerOn();

                ASSERT_EQ(lfs_mount(&lfs, &cut.cfg), 0);
                FsTree got, decoded;
                ASSERT_EQ(ListTree(&lfs, "", &got), 0);
                ASSERT_TRUE(got == before || got == after || got == partial);
                // Names the listing hides (a moved entry's stale copy) are
                // hidden from lookups too.
                for (auto &[name, node] : before) {
                    lfs_info info{};
                    EXPECT_EQ(lfs_stat(&lfs, name.c_str(), &info),
                              got.count(name) ? 0 : LFS_ERR_NOENT);
                }
                ASSERT_EQ(DecodeImage(cut.image, 4096, 1024, false, &decoded), "");
                ASSERT_TRUE(decoded == got);

                // Keep writing: the first write runs the repair pass. One
                // mount per leftover (at most an orphan and a flag) cleans up.
                for (int mount = 0; mount < 2; mount++) {
                    int count = Bootcount(&lfs);
                    ASSERT_GT(count, 0);
                    got["/bootcount"] = {false, CountBytes(uint32_t(count))};
                    ASSERT_EQ(lfs_unmount(&lfs), 0);
                    ASSERT_EQ(lfs_mount(&lfs, &cut.cfg), 0);
                }
                FsTree later;
                ASSERT_EQ(ListTree(&lfs, "", &later), 0);
                ASSERT_TRUE(later == got);
                ASSERT_EQ(DecodeImage(cut.image, 4096, 1024, true, &decoded), "");
                // And the step itself still works afterwards.
                step.run(&lfs);
                ASSERT_EQ(lfs_unmount(&lfs), 0);
                ASSERT_EQ(cut.violations, 0u);
            }
        }
        model = after;
    }
    EXPECT_GT(trials, 300);
    EXPECT_EQ(ref.violations, 0u);
}

// Blocks that report -52 on erase or program: data and directories move,
// references follow, and the superblock pair cannot move at all.
TEST(BadBlocks, DataAndMetadataRelocate) {
    struct {
        const char *what;
        std::vector<lfs_block_t> bad;
    } cases[] = {
        {"root's other block", {2}},       {"first data block", {4}},
        {"data and root", {2, 4, 5}},      {"directory block", {7}},
        {"new root block too", {2, 6, 8}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        RamDisk disk(1024);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mkdir(&lfs, "d"), 0);  // (5, 4)
        disk.bad.insert(c.bad.begin(), c.bad.end());
        const std::string data = Pattern(9000, 1);
        ASSERT_EQ(WriteFile(&lfs, "f", data), 0);
        ASSERT_EQ(WriteFile(&lfs, "d/g", "in d"), 0);
        ASSERT_EQ(WriteFile(&lfs, "d/h", data, LFS_O_WRONLY | LFS_O_CREAT, 1), 0);
        EXPECT_EQ(ReadFile(&lfs, "f"), data);  // the moved pairs are used at once
        EXPECT_EQ(ReadFile(&lfs, "d/h"), data);
        ASSERT_EQ(lfs_unmount(&lfs), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        EXPECT_EQ(ReadFile(&lfs, "f"), data);
        EXPECT_EQ(ReadFile(&lfs, "d/g"), "in d");
        EXPECT_EQ(ReadFile(&lfs, "d/h"), data);
        FsTree tree;
        EXPECT_EQ(DecodeImage(disk.image, 4096, 1024, true, &tree), "");
        EXPECT_EQ(tree.size(), 4u);
        // Nothing in use sits on a bad block (bad blocks are not remembered,
        // so a later allocation may pick them again and move on).
        auto check = [](void *p, lfs_block_t b) {
            return static_cast<std::set<lfs_block_t> *>(p)->count(b) ? LFS_ERR_IO : 0;
        };
        std::set<lfs_block_t> bad(c.bad.begin(), c.bad.end());
        EXPECT_EQ(lfs_traverse(&lfs, check, &bad), 0);
        EXPECT_EQ(disk.violations, 0u);
    }
}

// Programs that claim success but store wrong bits are caught by reading
// back (file data) and by the commit's checksum check (metadata).
TEST(BadBlocks, SilentCorruptionIsCaught) {
    struct {
        const char *what;
        std::vector<lfs_block_t> silent;
    } cases[] = {{"data block", {4}}, {"root block", {2}}, {"several", {2, 5, 6, 8}}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        RamDisk disk(1024);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        disk.silent.insert(c.silent.begin(), c.silent.end());
        const std::string data = Pattern(9000, 3);
        ASSERT_EQ(WriteFile(&lfs, "f", data, LFS_O_WRONLY | LFS_O_CREAT, 100), 0);
        ASSERT_EQ(lfs_mkdir(&lfs, "d"), 0);
        ASSERT_EQ(lfs_unmount(&lfs), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        EXPECT_EQ(ReadFile(&lfs, "f"), data);
        FsTree tree;
        EXPECT_EQ(DecodeImage(disk.image, 4096, 1024, true, &tree), "");
        EXPECT_EQ(tree["/f"].data, data);
    }
}

TEST(BadBlocks, SuperblockCannotMove) {
    RamDisk disk(1024);
    lfs_t lfs{};
    disk.bad = {0, 1};
    EXPECT_EQ(lfs_format(&lfs, &disk.cfg), LFS_ERR_CORRUPT);
    disk.bad = {1};  // one good copy is enough
    ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    EXPECT_EQ(WriteFile(&lfs, "f", "x"), 0);
    // Moving the root needs a superblock commit, which must go to block 1.
    disk.bad = {1, 2, 3};
    EXPECT_EQ(WriteFile(&lfs, "g", "y"), LFS_ERR_CORRUPT);
    disk.bad.clear();
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    EXPECT_EQ(ReadFile(&lfs, "f"), "x");
}

}  // namespace
