// Shorthands for the littlefs tests: whole-file reads and writes, listings
// through the library, and a fixture owning a RAM disk and a mounted lfs.
#ifndef TARVIK_LFS_TESTS_HELPERS_H
#define TARVIK_LFS_TESTS_HELPERS_H

#include <gtest/gtest.h>

#include <string>

#include "image_check.h"
#include "lfs.h"
#include "ramdisk.h"

// Writes data through one handle in pieces of `chunk` bytes and closes.
inline int WriteFile(lfs_t *lfs, const std::string &path, const std::string &data,
                     int flags = LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC, size_t chunk = 0) {
    lfs_file_t f{};
    int err = lfs_file_open(lfs, &f, path.c_str(), flags);
    if (err) {
        return err;
    }
    // A chunk of 0 means one write for everything. It must become nonzero because it is the loop's
    // step: 10 bytes with chunk 4 go out as 4, 4 and 2.
    if (chunk == 0) {
        chunk = data.size() ? data.size() : 1;
    }
    for (size_t i = 0; i < data.size(); i += chunk) {
        size_t n = std::min(chunk, data.size() - i);
        lfs_ssize_t res = lfs_file_write(lfs, &f, data.data() + i, lfs_size_t(n));
        // A short write without an error code is reported as LFS_ERR_IO; the handle is closed
        // either way.
        if (res != lfs_ssize_t(n)) {
            lfs_file_close(lfs, &f);
            return res < 0 ? int(res) : LFS_ERR_IO;
        }
    }
    // littlefs may flush cached data and commit the new size only here, so the close result counts
    // as part of the write.
    return lfs_file_close(lfs, &f);
}

// The whole content, or "<error N>".
inline std::string ReadFile(lfs_t *lfs, const std::string &path, size_t chunk = 1000) {
    lfs_file_t f{};
    int err = lfs_file_open(lfs, &f, path.c_str(), LFS_O_RDONLY);
    if (err) {
        return "<error " + std::to_string(err) + ">";
    }
    std::string out;
    std::string buf(chunk, '\0');
    while (true) {
        lfs_ssize_t n = lfs_file_read(lfs, &f, buf.data(), lfs_size_t(chunk));
        if (n < 0) {
            lfs_file_close(lfs, &f);
            return "<error " + std::to_string(n) + ">";
        }
        if (n == 0) {
            break;
        }
        out.append(buf.data(), size_t(n));
    }
    lfs_file_close(lfs, &f);
    return out;
}

// The tree as the library lists it (file contents read back), or an error.
inline int ListTree(lfs_t *lfs, const std::string &path, FsTree *out, int depth = 0) {
    // Bounds the recursion if damaged directories contain each other; the first call is level 0.
    if (depth > 16) {
        return LFS_ERR_CORRUPT;
    }
    lfs_dir_t dir{};
    // The root is passed as "" so that its children are keyed "/a" and not "//a", matching the
    // keys DecodeImage produces.
    int err = lfs_dir_open(lfs, &dir, path.empty() ? "/" : path.c_str());
    if (err) {
        return err;
    }
    // Entries are gathered and the directory closed before recursing or reading files, so at most
    // one directory handle is open here.
    std::vector<std::pair<std::string, lfs_info>> found;
    lfs_info info{};
    int res = 0;
    while ((res = lfs_dir_read(lfs, &dir, &info)) > 0) {
        if (strcmp(info.name, ".") != 0 && strcmp(info.name, "..") != 0) {
            found.push_back({path + "/" + info.name, info});
        }
    }
    lfs_dir_close(lfs, &dir);
    if (res < 0) {
        return res;
    }
    for (auto &[full, i] : found) {
        FsNode node;
        node.dir = i.type == LFS_TYPE_DIR;
        if (node.dir) {
            err = ListTree(lfs, full, out, depth + 1);
            if (err) {
                return err;
            }
        } else {
            node.data = ReadFile(lfs, full);
            if (node.data.size() != i.size) {
                return LFS_ERR_CORRUPT;
            }
        }
        (*out)[full] = node;
    }
    return 0;
}

// A repeatable byte sequence: the same seed gives the same bytes, and a shorter pattern is a
// prefix of a longer one. Bits 16 to 23 are taken because the low bits of such a generator repeat
// after short cycles.
inline std::string Pattern(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

inline int CountBlock(void *p, lfs_block_t) {
    ++*static_cast<int *>(p);
    return 0;
}

// Yields the count or a negative error; a block that lfs_traverse reports twice counts twice.
inline int BlocksInUse(lfs_t *lfs) {
    int n = 0;
    int err = lfs_traverse(lfs, CountBlock, &n);
    return err ? err : n;
}

// A formatted and mounted RAM disk.
class LfsTest : public ::testing::Test {
protected:
    explicit LfsTest(lfs_size_t blocks = 1024) : disk(blocks) {}
    void SetUp() override {
        ASSERT_EQ(lfs_format(&lfs, &disk.cfg), 0);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    }
    void TearDown() override { EXPECT_EQ(disk.violations, 0u); }
    // Discards the library's cached state, so later checks see what is on the disk. A failed
    // ASSERT leaves only this function, not the calling test.
    void Remount() {
        lfs_unmount(&lfs);
        ASSERT_EQ(lfs_mount(&lfs, &disk.cfg), 0);
    }
    // The independent reader and the library must see the same tree.
    FsTree CheckedTree(bool clean = true) {
        FsTree ref, mine;
        std::string err =
            DecodeImage(disk.image, disk.cfg.block_size, disk.cfg.block_count, clean, &ref);
        EXPECT_EQ(err, "");
        EXPECT_EQ(ListTree(&lfs, "", &mine), 0);
        EXPECT_TRUE(ref == mine);
        return mine;
    }

    // lfs keeps a pointer to disk.cfg, so the disk has to outlive the mount.
    RamDisk disk;
    lfs_t lfs{};
};

#endif  // TARVIK_LFS_TESTS_HELPERS_H
