// File contents: sizes around every skip-list boundary, appends, overwrites,
// seeks, truncation, the start-up counter, a full device, many entries and
// random operation sequences checked against a model.
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "helpers.h"

namespace {

const size_t kSizes[] = {0,    1,    255,  256,  257,  300,   4095, 4096,
                         4097, 5000, 8187, 8188, 8189, 12276, 70000};

class Files : public LfsTest {};

// One-byte writes through the file cache and single large writes must
// leave identical images, and both read back right.
TEST_F(Files, SizesAcrossBlockBoundaries) {
    RamDisk bytewise(1024);
    lfs_t lfs2{};
    ASSERT_EQ(lfs_format(&lfs2, &bytewise.cfg), 0);
    ASSERT_EQ(lfs_mount(&lfs2, &bytewise.cfg), 0);
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        const std::string name = "f" + std::to_string(size);
        const std::string data = Pattern(size, uint32_t(size));
        ASSERT_EQ(WriteFile(&lfs, name, data), 0);
        ASSERT_EQ(WriteFile(&lfs2, name, data, LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC, 1), 0);
        EXPECT_TRUE(disk.image == bytewise.image);
        EXPECT_EQ(ReadFile(&lfs, name, 1), data);
        lfs_info info{};
        ASSERT_EQ(lfs_stat(&lfs, name.c_str(), &info), 0);
        EXPECT_EQ(info.size, size);
        EXPECT_EQ(info.type, LFS_TYPE_REG);
        EXPECT_STREQ(info.name, name.c_str());
    }
    Remount();
    FsTree tree = CheckedTree();
    for (size_t size : kSizes) {
        EXPECT_EQ(tree["/f" + std::to_string(size)].data, Pattern(size, uint32_t(size)));
    }
    EXPECT_EQ(bytewise.violations, 0u);
}

TEST_F(Files, AppendAcrossBlocks) {
    std::string model;
    const size_t pieces[] = {100, 3996, 5000, 1, 8188, 4088, 300};
    for (size_t i = 0; i < std::size(pieces); i++) {
        SCOPED_TRACE(i);
        std::string piece = Pattern(pieces[i], uint32_t(i + 100));
        ASSERT_EQ(WriteFile(&lfs, "log", piece, LFS_O_WRONLY | LFS_O_CREAT | LFS_O_APPEND), 0);
        model += piece;
        EXPECT_EQ(ReadFile(&lfs, "log"), model);
    }
    // Append also wins over an explicit seek.
    lfs_file_t f{};
    ASSERT_EQ(lfs_file_open(&lfs, &f, "log", LFS_O_RDWR | LFS_O_APPEND), 0);
    ASSERT_EQ(lfs_file_seek(&lfs, &f, 10, LFS_SEEK_SET), 10);
    ASSERT_EQ(lfs_file_write(&lfs, &f, "END", 3), 3);
    EXPECT_EQ(lfs_file_tell(&lfs, &f), lfs_soff_t(model.size() + 3));
    ASSERT_EQ(lfs_file_close(&lfs, &f), 0);
    model += "END";
    Remount();
    EXPECT_EQ(CheckedTree()["/log"].data, model);
}

// Without truncate, writing replaces bytes from the write position and keeps
// the old bytes behind them.
TEST_F(Files, OverwriteKeepsOldTail) {
    std::string model = Pattern(20000, 1);
    ASSERT_EQ(WriteFile(&lfs, "f", model), 0);
    struct {
        lfs_soff_t at;
        size_t len;
    } cases[] = {{0, 10}, {1, 3}, {5000, 100}, {4095, 2}, {19990, 30}, {8188, 5000}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.at);
        std::string piece = Pattern(c.len, uint32_t(c.at) + 7);
        lfs_file_t f{};
        ASSERT_EQ(lfs_file_open(&lfs, &f, "f", LFS_O_WRONLY), 0);
        ASSERT_EQ(lfs_file_seek(&lfs, &f, c.at, LFS_SEEK_SET), c.at);
        ASSERT_EQ(lfs_file_write(&lfs, &f, piece.data(), lfs_size_t(c.len)), lfs_ssize_t(c.len));
        ASSERT_EQ(lfs_file_close(&lfs, &f), 0);
        if (model.size() < size_t(c.at) + c.len) {
            model.resize(size_t(c.at) + c.len);
        }
        model.replace(size_t(c.at), c.len, piece);
        EXPECT_EQ(ReadFile(&lfs, "f"), model);
    }
    CheckedTree();
}

TEST_F(Files, SeekTellSize) {
    lfs_file_t f{};
    ASSERT_EQ(lfs_file_open(&lfs, &f, "s", LFS_O_RDWR | LFS_O_CREAT), 0);
    ASSERT_EQ(lfs_file_write(&lfs, &f, "hello", 5), 5);
    EXPECT_EQ(lfs_file_size(&lfs, &f), 5);
    // Seek returns the new position; bad positions leave it unchanged.
    EXPECT_EQ(lfs_file_seek(&lfs, &f, 2, LFS_SEEK_SET), 2);
    EXPECT_EQ(lfs_file_seek(&lfs, &f, 1, LFS_SEEK_CUR), 3);
    EXPECT_EQ(lfs_file_seek(&lfs, &f, -1, LFS_SEEK_END), 4);
    struct {
        lfs_soff_t off;
        int whence;
    } bad[] = {
        {-1, LFS_SEEK_SET}, {-5, LFS_SEEK_CUR}, {-6, LFS_SEEK_END}, {LFS_FILE_MAX, LFS_SEEK_END}};
    for (auto &b : bad) {
        EXPECT_EQ(lfs_file_seek(&lfs, &f, b.off, b.whence), LFS_ERR_INVAL);
        EXPECT_EQ(lfs_file_tell(&lfs, &f), 4);
    }
    EXPECT_EQ(lfs_file_seek(&lfs, &f, LFS_FILE_MAX, LFS_SEEK_SET), LFS_FILE_MAX);
    EXPECT_EQ(lfs_file_write(&lfs, &f, "x", 1), LFS_ERR_FBIG);
    // Past the end: reads give nothing, a write fills the gap with zeros.
    EXPECT_EQ(lfs_file_seek(&lfs, &f, 5000, LFS_SEEK_SET), 5000);
    char buf[8];
    EXPECT_EQ(lfs_file_read(&lfs, &f, buf, 8), 0);
    EXPECT_EQ(lfs_file_write(&lfs, &f, "!", 1), 1);
    EXPECT_EQ(lfs_file_size(&lfs, &f), 5001);
    EXPECT_EQ(lfs_file_rewind(&lfs, &f), 0);
    EXPECT_EQ(lfs_file_read(&lfs, &f, buf, 5), 5);
    EXPECT_EQ(memcmp(buf, "hello", 5), 0);
    ASSERT_EQ(lfs_file_close(&lfs, &f), 0);
    std::string want = "hello" + std::string(4995, '\0') + "!";
    EXPECT_EQ(ReadFile(&lfs, "s"), want);
}

TEST_F(Files, HandleRules) {
    ASSERT_EQ(WriteFile(&lfs, "exists", "data"), 0);
    ASSERT_EQ(lfs_mkdir(&lfs, "dir"), 0);
    struct {
        const char *path;
        int flags;
        int want;
    } opens[] = {
        {"missing", LFS_O_RDONLY, LFS_ERR_NOENT},
        {"missing/x", LFS_O_WRONLY | LFS_O_CREAT, LFS_ERR_NOENT},
        {"exists/x", LFS_O_WRONLY | LFS_O_CREAT, LFS_ERR_NOTDIR},
        {"dir", LFS_O_RDONLY, LFS_ERR_ISDIR},
        {"/", LFS_O_RDONLY, LFS_ERR_ISDIR},
        {"exists", LFS_O_WRONLY | LFS_O_CREAT | LFS_O_EXCL, LFS_ERR_EXIST},
        {"exists", LFS_O_WRONLY | LFS_O_EXCL, LFS_ERR_EXIST},
        {"exists", 0, LFS_ERR_INVAL},
    };
    for (auto &o : opens) {
        SCOPED_TRACE(o.path);
        lfs_file_t f{};
        EXPECT_EQ(lfs_file_open(&lfs, &f, o.path, o.flags), o.want);
    }
    // Names: 255 bytes is the limit.
    EXPECT_EQ(WriteFile(&lfs, std::string(255, 'n'), "x"), 0);
    EXPECT_EQ(WriteFile(&lfs, std::string(256, 'n'), "x"), LFS_ERR_INVAL);
    EXPECT_EQ(ReadFile(&lfs, std::string(255, 'n')), "x");

    lfs_file_t f{}, g{};
    char c;
    ASSERT_EQ(lfs_file_open(&lfs, &f, "exists", LFS_O_RDONLY), 0);
    EXPECT_EQ(lfs_file_write(&lfs, &f, "x", 1), LFS_ERR_BADF);
    EXPECT_EQ(lfs_file_truncate(&lfs, &f, 0), LFS_ERR_BADF);
    // One file buffer: a second open fails, after creating its file.
    EXPECT_EQ(lfs_file_open(&lfs, &g, "second", LFS_O_WRONLY | LFS_O_CREAT), LFS_ERR_NOMEM);
    ASSERT_EQ(lfs_file_close(&lfs, &f), 0);
    EXPECT_EQ(ReadFile(&lfs, "second"), "");
    ASSERT_EQ(lfs_file_open(&lfs, &f, "exists", LFS_O_WRONLY), 0);
    EXPECT_EQ(lfs_file_read(&lfs, &f, &c, 1), LFS_ERR_BADF);
    ASSERT_EQ(lfs_file_close(&lfs, &f), 0);
    EXPECT_EQ(ReadFile(&lfs, "exists"), "data");
}

// Unsynced data does not reach the entry: unmount drops it, sync commits it.
TEST_F(Files, SyncAndUnmount) {
    ASSERT_EQ(WriteFile(&lfs, "f", "old"), 0);
    lfs_file_t f{};
    ASSERT_EQ(lfs_file_open(&lfs, &f, "f", LFS_O_WRONLY | LFS_O_TRUNC), 0);
    ASSERT_EQ(lfs_file_write(&lfs, &f, "new!", 4), 4);
    Remount();  // never closed
    EXPECT_EQ(ReadFile(&lfs, "f"), "old");
    ASSERT_EQ(lfs_file_open(&lfs, &f, "f", LFS_O_WRONLY | LFS_O_TRUNC), 0);
    ASSERT_EQ(lfs_file_write(&lfs, &f, "new!", 4), 4);
    ASSERT_EQ(lfs_file_sync(&lfs, &f), 0);
    Remount();
    EXPECT_EQ(ReadFile(&lfs, "f"), "new!");
}

TEST_F(Files, Truncate) {
    const std::string data = Pattern(20000, 3);
    // Shrinking to a block's first data position is where 1.7.2 goes wrong.
    const lfs_off_t sizes[] = {12276, 8188, 4096, 4095, 1, 0, 30000};
    for (lfs_off_t size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_EQ(WriteFile(&lfs, "t", data), 0);
        lfs_file_t f{};
        ASSERT_EQ(lfs_file_open(&lfs, &f, "t", LFS_O_RDWR), 0);
        ASSERT_EQ(lfs_file_seek(&lfs, &f, 100, LFS_SEEK_SET), 100);
        ASSERT_EQ(lfs_file_truncate(&lfs, &f, size), 0);
        EXPECT_EQ(lfs_file_size(&lfs, &f), lfs_soff_t(size));
        EXPECT_EQ(lfs_file_tell(&lfs, &f), 100);
        ASSERT_EQ(lfs_file_close(&lfs, &f), 0);
        std::string want = data.substr(0, size);
        want.resize(size, '\0');
        Remount();
        EXPECT_EQ(ReadFile(&lfs, "t"), want);
        CheckedTree();
    }
}

// The firmware's read-modify-write of "bootcount" at every start-up: the
// count survives and the space used stays the same.
TEST_F(Files, StartupCounterHundredTimes) {
    int used = -1;
    for (uint32_t i = 0; i < 100; i++) {
        lfs_file_t f{};
        ASSERT_EQ(lfs_file_open(&lfs, &f, "bootcount", LFS_O_RDWR | LFS_O_CREAT), 0);
        uint8_t b[4] = {0, 0, 0, 0};
        ASSERT_EQ(lfs_file_read(&lfs, &f, b, 4), i == 0 ? 0 : 4);
        uint32_t count = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
        ASSERT_EQ(count, i);
        count++;
        b[0] = uint8_t(count);
        b[1] = uint8_t(count >> 8);
        ASSERT_EQ(lfs_file_rewind(&lfs, &f), 0);
        ASSERT_EQ(lfs_file_write(&lfs, &f, b, 4), 4);
        ASSERT_EQ(lfs_file_close(&lfs, &f), 0);
        Remount();
        if (used < 0) {
            used = BlocksInUse(&lfs);
        }
        ASSERT_EQ(BlocksInUse(&lfs), used);
    }
    EXPECT_EQ(used, 5);
}

// Filling the device: the failing file keeps what was last synced, mkdir
// fails too, and removing a file gives the space back.
TEST_F(Files, FullDeviceAndRecovery) {
    ASSERT_EQ(WriteFile(&lfs, "keep", Pattern(3000, 9)), 0);
    lfs_file_t f{};
    ASSERT_EQ(lfs_file_open(&lfs, &f, "big", LFS_O_WRONLY | LFS_O_CREAT), 0);
    const std::string chunk = Pattern(65536, 4);
    size_t synced = 0;
    lfs_ssize_t res = 0;
    for (int i = 0; i < 100; i++) {
        res = lfs_file_write(&lfs, &f, chunk.data(), lfs_size_t(chunk.size()));
        if (res < 0) {
            break;
        }
        ASSERT_EQ(lfs_file_sync(&lfs, &f), 0);
        synced += chunk.size();
    }
    EXPECT_EQ(res, LFS_ERR_NOSPC);
    EXPECT_GT(synced, size_t(3 << 20));
    // The open handle's unsynced blocks still count as used.
    EXPECT_EQ(lfs_mkdir(&lfs, "d"), LFS_ERR_NOSPC);
    EXPECT_EQ(lfs_file_close(&lfs, &f), 0);

    Remount();
    std::string want;
    for (size_t i = 0; i < synced; i += chunk.size()) {
        want += chunk;
    }
    EXPECT_EQ(ReadFile(&lfs, "big", 65536), want);
    EXPECT_EQ(ReadFile(&lfs, "keep"), Pattern(3000, 9));

    ASSERT_EQ(lfs_remove(&lfs, "big"), 0);
    EXPECT_EQ(lfs_mkdir(&lfs, "d"), 0);
    EXPECT_EQ(WriteFile(&lfs, "again", Pattern(1 << 20, 5)), 0);
    EXPECT_EQ(ReadFile(&lfs, "again", 65536), Pattern(1 << 20, 5));
    CheckedTree();
}

// 32-character names: 92 fit in one pair, so 250 make the root three pairs
// long. Emptying the middle pair drops it from the directory.
TEST_F(Files, ManyEntriesGrowAndShrinkTheRoot) {
    auto name = [](int i) {
        std::string s = "entry_" + std::to_string(1000 + i);
        s.resize(32, 'x');
        return s;
    };
    const int n = 250;
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(WriteFile(&lfs, name(i), std::to_string(i)), 0);
    }
    EXPECT_EQ(BlocksInUse(&lfs), 4 + 4 + n);  // three root pairs
    // Listing keeps creation order.
    lfs_dir_t dir{};
    ASSERT_EQ(lfs_dir_open(&lfs, &dir, "/"), 0);
    lfs_info info{};
    std::vector<std::string> listed;
    while (lfs_dir_read(&lfs, &dir, &info) > 0) {
        listed.push_back(info.name);
    }
    ASSERT_EQ(lfs_dir_close(&lfs, &dir), 0);
    ASSERT_EQ(listed.size(), size_t(n + 2));
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(listed[size_t(i) + 2], name(i));
    }
    for (int i = 92; i < 184; i++) {
        ASSERT_EQ(lfs_remove(&lfs, name(i).c_str()), 0);
    }
    EXPECT_EQ(BlocksInUse(&lfs), 4 + 2 + (n - 92));
    Remount();
    FsTree tree = CheckedTree();
    EXPECT_EQ(tree.size(), size_t(n - 92));
    for (int i = 92; i < 184; i++) {
        ASSERT_EQ(WriteFile(&lfs, name(i), "back"), 0);
    }
    EXPECT_EQ(CheckedTree().size(), size_t(n));
}

// Blocks of the open file's unsynced version count as used: mkdir until the
// small device is full, with the allocator window wrapping round it while
// the file is open.
TEST(FilesOpen, UnsyncedBlocksAreNotHandedOut) {
    for (bool flushed : {false, true}) {
        SCOPED_TRACE(flushed);
        RamDisk disk(64, 4096, 256, 256, 32);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        const std::string data = Pattern(40000, 8);  // 10 blocks
        lfs_file_t f{};
        ASSERT_EQ(lfs_file_open(&lfs, &f, "f", LFS_O_RDWR | LFS_O_CREAT), 0);
        ASSERT_EQ(lfs_file_write(&lfs, &f, data.data(), lfs_size_t(data.size())),
                  lfs_ssize_t(data.size()));
        if (flushed) {  // seeking flushes: the version is complete but not committed
            ASSERT_EQ(lfs_file_seek(&lfs, &f, 0, LFS_SEEK_SET), 0);
        }
        int dirs = 0;
        int err = 0;
        while ((err = lfs_mkdir(&lfs, ("d" + std::to_string(dirs)).c_str())) == 0) {
            dirs++;
        }
        EXPECT_EQ(err, LFS_ERR_NOSPC);
        EXPECT_EQ(dirs, (64 - 4 - 10) / 2);
        ASSERT_EQ(lfs_file_close(&lfs, &f), 0);
        EXPECT_EQ(ReadFile(&lfs, "f"), data);
        FsTree tree;
        EXPECT_EQ(DecodeImage(disk.image, 4096, 64, true, &tree), "");
        EXPECT_EQ(disk.violations, 0u);
    }
}

// An image written by one lfs state mounts in another, on a copy.
TEST_F(Files, MountCopiedImage) {
    ASSERT_EQ(WriteFile(&lfs, "a", Pattern(9000, 1)), 0);
    ASSERT_EQ(lfs_mkdir(&lfs, "d"), 0);
    ASSERT_EQ(WriteFile(&lfs, "d/b", Pattern(100, 2)), 0);
    FsTree before = CheckedTree();
    ASSERT_EQ(lfs_unmount(&lfs), 0);
    RamDisk copy(1024);
    copy.image = disk.image;
    lfs_t other{};
    ASSERT_EQ(lfs_mount(&other, &copy.cfg), 0);
    FsTree after;
    ASSERT_EQ(ListTree(&other, "", &after), 0);
    EXPECT_TRUE(before == after);
    EXPECT_EQ(WriteFile(&other, "d/b", "changed"), 0);
    EXPECT_EQ(ReadFile(&other, "d/b"), "changed");
    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    EXPECT_EQ(ReadFile(&lfs, "d/b"), Pattern(100, 2));  // the original is untouched
}

// Random operations on all three device sizes against a model, with enough
// churn for the allocator window to move round the whole device.
TEST(FilesRandom, MatchesModelOnAllSizes) {
    for (lfs_size_t blocks : {1024u, 2048u, 4096u}) {
        SCOPED_TRACE(blocks);
        RamDisk disk(blocks);
        lfs_t lfs{};
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
        std::mt19937 rng(blocks);
        FsTree model;
        lfs_block_t highest = 0;
        auto track = [](void *p, lfs_block_t b) {
            auto *h = static_cast<lfs_block_t *>(p);
            *h = std::max(*h, b);
            return 0;
        };
        for (int op = 0; op < 300; op++) {
            std::string name = "/f" + std::to_string(rng() % 12);
            switch (rng() % 6) {
                case 0:
                case 1: {
                    std::string data = Pattern(rng() % 30000, rng());
                    ASSERT_EQ(WriteFile(&lfs, name, data), 0);
                    model[name] = {false, data};
                    break;
                }
                case 2: {
                    std::string data = Pattern(rng() % 5000, rng());
                    ASSERT_EQ(WriteFile(&lfs, name, data, LFS_O_WRONLY | LFS_O_CREAT | LFS_O_APPEND,
                                        1 + rng() % 300),
                              0);
                    model[name].data += data;
                    break;
                }
                case 3: {
                    std::string to = "/f" + std::to_string(rng() % 12);
                    int want = model.count(name) ? 0 : LFS_ERR_NOENT;
                    ASSERT_EQ(lfs_rename(&lfs, name.c_str(), to.c_str()), want);
                    if (want == 0 && to != name) {
                        model[to] = model[name];
                        model.erase(name);
                    }
                    break;
                }
                case 4:
                    ASSERT_EQ(lfs_remove(&lfs, name.c_str()),
                              model.count(name) ? 0 : LFS_ERR_NOENT);
                    model.erase(name);
                    break;
                case 5:
                    lfs_unmount(&lfs);
                    ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
                    break;
            }
            ASSERT_EQ(lfs_traverse(&lfs, track, &highest), 0);
            if (op % 25 == 0 || op == 299) {
                FsTree ref, mine;
                ASSERT_EQ(DecodeImage(disk.image, 4096, blocks, true, &ref), "") << "op " << op;
                ASSERT_EQ(ListTree(&lfs, "", &mine), 0);
                ASSERT_TRUE(ref == model) << "op " << op;
                ASSERT_TRUE(mine == model) << "op " << op;
            }
        }
        // Churn within one mount: the window moves on to the end of the
        // device and wraps round to its start.
        for (lfs_size_t i = 0; i < blocks / 25 + 20; i++) {
            std::string data = Pattern(100000, rng());
            ASSERT_EQ(WriteFile(&lfs, "/churn", data), 0);
            model["/churn"] = {false, data};
            ASSERT_EQ(lfs_traverse(&lfs, track, &highest), 0);
        }
        EXPECT_GT(highest, blocks * 3 / 4);
        FsTree ref;
        ASSERT_EQ(DecodeImage(disk.image, 4096, blocks, true, &ref), "");
        ASSERT_TRUE(ref == model);
        EXPECT_EQ(disk.violations, 0u);
    }
}

}  // namespace
