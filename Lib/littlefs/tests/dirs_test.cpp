// Directories, path resolution, remove and rename.
#include <gtest/gtest.h>
#include <string.h>

#include "helpers.h"

namespace {

// Drives directory creation, listing, path lookup, remove and rename through the public calls,
// starting from the mounted, empty file system the fixture provides. List flattens a directory
// into ordered strings, so the tests pin the order of entries as well as their presence. Block
// counts taken before and after an operation show that storage was released, and copies of the
// disk image show that a call wrote nothing. Several tests finish by remounting and reading the
// whole tree, which proves the result is on flash and not just in lfs.
class Dirs : public LfsTest {};

// Uses EXPECT and not ASSERT because the fatal gtest macros return without a value and so do not
// compile in a function that returns a vector.
std::vector<std::string> List(lfs_t *lfs, const char *path) {
    std::vector<std::string> out;
    lfs_dir_t dir{};
    EXPECT_EQ(lfs_dir_open(lfs, &dir, path), 0);
    lfs_info info{};
    while (lfs_dir_read(lfs, &dir, &info) > 0) {
        out.push_back(std::string(info.type == LFS_TYPE_DIR ? "d:" : "f:") + info.name);
    }
    EXPECT_EQ(lfs_dir_close(lfs, &dir), 0);
    return out;
}

// Callback for lfs_traverse, with p pointing to the caller's vector. It must return 0, since a
// non-zero result stops the walk.
int Collect(void *p, lfs_block_t b) {
    static_cast<std::vector<lfs_block_t> *>(p)->push_back(b);
    return 0;
}

TEST_F(Dirs, NestedDirectoriesAndListing) {
    ASSERT_EQ(lfs_mkdir(&lfs, "a"), 0);
    ASSERT_EQ(lfs_mkdir(&lfs, "b"), 0);
    ASSERT_EQ(lfs_mkdir(&lfs, "a/c"), 0);
    ASSERT_EQ(WriteFile(&lfs, "a/c/f", "deep"), 0);
    ASSERT_EQ(WriteFile(&lfs, "a/g", Pattern(5000, 1)), 0);
    EXPECT_EQ(List(&lfs, "/"), (std::vector<std::string>{"d:.", "d:..", "d:a", "d:b"}));
    EXPECT_EQ(List(&lfs, "a"), (std::vector<std::string>{"d:.", "d:..", "d:c", "f:g"}));
    EXPECT_EQ(List(&lfs, "a/c"), (std::vector<std::string>{"d:.", "d:..", "f:f"}));
    // mkdir links each new directory right after its parent's last pair:
    // root, b, a, a/c (a/c went in after a, in front of nothing).
    std::vector<lfs_block_t> blocks;
    ASSERT_EQ(lfs_traverse(&lfs, Collect, &blocks), 0);
    // Superblock, root, b, a and a/c are five pairs, so at least ten blocks. This is fatal because
    // the checks below index into the vector.
    ASSERT_GE(blocks.size(), 10u);
    EXPECT_EQ(std::vector<lfs_block_t>(blocks.begin(), blocks.begin() + 4),
              (std::vector<lfs_block_t>{0, 1, 3, 2}));
    EXPECT_EQ(blocks[4], 7u);  // b = (7, 6), created second
    EXPECT_EQ(blocks[6], 5u);  // a = (5, 4)

    lfs_info info{};
    ASSERT_EQ(lfs_stat(&lfs, "/", &info), 0);
    EXPECT_STREQ(info.name, "/");
    EXPECT_EQ(info.type, LFS_TYPE_DIR);
    ASSERT_EQ(lfs_stat(&lfs, "a/c", &info), 0);
    EXPECT_STREQ(info.name, "c");
    EXPECT_EQ(info.type, LFS_TYPE_DIR);
    EXPECT_EQ(info.size, 0u);
    // A 2-byte file whose size equals a root block number is not "/".
    ASSERT_EQ(WriteFile(&lfs, "two", "xy"), 0);
    ASSERT_EQ(lfs_stat(&lfs, "two", &info), 0);
    EXPECT_STREQ(info.name, "two");
    Remount();
    FsTree tree = CheckedTree();
    // a, b, a/c, a/c/f, a/g and two.
    EXPECT_EQ(tree.size(), 6u);
    EXPECT_EQ(tree["/a/c/f"].data, "deep");
}

TEST_F(Dirs, PathResolution) {
    ASSERT_EQ(lfs_mkdir(&lfs, "a"), 0);
    ASSERT_EQ(WriteFile(&lfs, "a/tea", "cup"), 0);
    ASSERT_EQ(WriteFile(&lfs, "tea", "pot"), 0);
    // Names are cancelled by a following ".." without being looked up, so "missing/../tea" works
    // although nothing called missing exists. A ".." at the root stays there, repeated and
    // trailing slashes are ignored even after a file, and matching is case-sensitive. Going
    // through a file gives NOTDIR, not NOENT.
    struct {
        const char *path;
        int err;
        const char *name;
    } cases[] = {
        {"tea", 0, "tea"},
        {"/tea", 0, "tea"},
        {"//tea", 0, "tea"},
        {"tea/", 0, "tea"},
        {"./tea", 0, "tea"},
        {"../tea", 0, "tea"},
        {"a/tea", 0, "tea"},
        {"a//tea", 0, "tea"},
        {"a/./tea", 0, "tea"},
        {"a/../tea", 0, "tea"},
        {"missing/../tea", 0, "tea"},
        {"a/../a/tea", 0, "tea"},
        {"", 0, "/"},
        {"/", 0, "/"},
        {"a/..", 0, "/"},
        {"missing", LFS_ERR_NOENT, ""},
        {"a/missing", LFS_ERR_NOENT, ""},
        {"tea/x", LFS_ERR_NOTDIR, ""},
        {"Tea", LFS_ERR_NOENT, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        lfs_info info{};
        EXPECT_EQ(lfs_stat(&lfs, c.path, &info), c.err);
        if (c.err == 0) {
            EXPECT_STREQ(info.name, c.name);
        }
    }
    // Both files are called tea, so the names returned by lfs_stat cannot tell them apart; only
    // the contents show which one a path reached.
    EXPECT_EQ(ReadFile(&lfs, "a/../a/tea"), "cup");
    EXPECT_EQ(ReadFile(&lfs, "missing/../tea"), "pot");
}

TEST_F(Dirs, MkdirAndRemoveErrors) {
    ASSERT_EQ(lfs_mkdir(&lfs, "d"), 0);
    ASSERT_EQ(WriteFile(&lfs, "d/f", "x"), 0);
    ASSERT_EQ(WriteFile(&lfs, "file", "x"), 0);
    // Here a trailing slash matters: mkdir of "new/" fails with NOENT and creates nothing, so the
    // remove that follows finds nothing either.
    struct {
        const char *path;
        int mkdir, remove;
    } cases[] = {
        {"d", LFS_ERR_EXIST, LFS_ERR_NOTEMPTY}, {"file", LFS_ERR_EXIST, 0},
        {"new/", LFS_ERR_NOENT, LFS_ERR_NOENT}, {"x/y/z", LFS_ERR_NOENT, LFS_ERR_NOENT},
        {"/", LFS_ERR_EXIST, LFS_ERR_INVAL},    {"d/f/g", LFS_ERR_NOTDIR, LFS_ERR_NOTDIR},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        // mkdir has to come first: remove succeeds for "file", and a later mkdir would then create
        // a directory instead of returning EXIST.
        EXPECT_EQ(lfs_mkdir(&lfs, c.path), c.mkdir);
        EXPECT_EQ(lfs_remove(&lfs, c.path), c.remove);
    }
    // 256 characters is one more than LFS_NAME_MAX.
    EXPECT_EQ(lfs_mkdir(&lfs, std::string(256, 'n').c_str()), LFS_ERR_INVAL);
    lfs_dir_t dir{};
    EXPECT_EQ(lfs_dir_open(&lfs, &dir, "d/f"), LFS_ERR_NOTDIR);
    EXPECT_EQ(lfs_dir_open(&lfs, &dir, "nothing"), LFS_ERR_NOENT);

    // Removing an empty directory takes its pair out of the threaded list.
    int before = BlocksInUse(&lfs);
    ASSERT_EQ(lfs_remove(&lfs, "d/f"), 0);
    ASSERT_EQ(lfs_remove(&lfs, "d"), 0);
    // One data block for the one-byte d/f plus the two blocks of d's metadata pair.
    EXPECT_EQ(BlocksInUse(&lfs), before - 3);
    Remount();
    EXPECT_EQ(CheckedTree().size(), 0u);
}

TEST_F(Dirs, RenameFiles) {
    ASSERT_EQ(WriteFile(&lfs, "first", Pattern(9000, 1)), 0);
    ASSERT_EQ(WriteFile(&lfs, "second", Pattern(100, 2)), 0);
    ASSERT_EQ(WriteFile(&lfs, "third", Pattern(5, 3)), 0);
    // To a new name: the entry moves to the end of the listing.
    ASSERT_EQ(lfs_rename(&lfs, "first", "a_much_longer_name"), 0);
    ASSERT_EQ(lfs_rename(&lfs, "second", "s"), 0);
    EXPECT_EQ(List(&lfs, "/"),
              (std::vector<std::string>{"d:.", "d:..", "f:third", "f:a_much_longer_name", "f:s"}));
    // Over an existing file: it is replaced in place and its blocks freed.
    int before = BlocksInUse(&lfs);
    ASSERT_EQ(lfs_rename(&lfs, "s", "a_much_longer_name"), 0);
    // The replaced 9000-byte file held three blocks: with 4096-byte blocks and skip-list pointers
    // the first two carry 4096 + 4092 = 8188 bytes. The block of s stays in use under the new
    // name.
    EXPECT_EQ(BlocksInUse(&lfs), before - 3);
    EXPECT_EQ(List(&lfs, "/"),
              (std::vector<std::string>{"d:.", "d:..", "f:third", "f:a_much_longer_name"}));
    EXPECT_EQ(ReadFile(&lfs, "a_much_longer_name"), Pattern(100, 2));
    EXPECT_EQ(lfs_rename(&lfs, "gone", "x"), LFS_ERR_NOENT);
    EXPECT_EQ(lfs_rename(&lfs, "third", "nodir/x"), LFS_ERR_NOENT);
    EXPECT_EQ(lfs_rename(&lfs, "third", std::string(256, 'n').c_str()), LFS_ERR_INVAL);
    Remount();
    EXPECT_EQ(CheckedTree().size(), 2u);
}

// Renaming onto the same entry is a successful no-op that writes nothing
// (1.7.2 would delete the file).
TEST_F(Dirs, RenameOntoItselfDoesNothing) {
    ASSERT_EQ(WriteFile(&lfs, "x", "keep me"), 0);
    ASSERT_EQ(lfs_mkdir(&lfs, "d"), 0);
    const std::vector<uint8_t> image = disk.image;
    // The pairs spell one entry in different ways, so sameness has to be decided on the resolved
    // entry, not by comparing strings. d is empty, so without that check it would pass as a
    // replaceable target.
    struct {
        const char *from, *to;
    } cases[] = {{"x", "x"}, {"x", "./x"}, {"/x", "d/../x"}, {"d", "d"}, {"d", "/d/"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(lfs_rename(&lfs, c.from, c.to), 0);
        EXPECT_TRUE(disk.image == image);
    }
    EXPECT_EQ(ReadFile(&lfs, "x"), "keep me");
}

TEST_F(Dirs, RenameDirectories) {
    ASSERT_EQ(lfs_mkdir(&lfs, "full"), 0);
    ASSERT_EQ(WriteFile(&lfs, "full/f", "inside"), 0);
    ASSERT_EQ(lfs_mkdir(&lfs, "empty"), 0);
    ASSERT_EQ(WriteFile(&lfs, "file", "x"), 0);
    // A type mismatch gives ISDIR in both directions, whether the directory is the source or the
    // target.
    struct {
        const char *from, *to;
        int want;
    } errors[] = {
        {"file", "empty", LFS_ERR_ISDIR},    {"full", "file", LFS_ERR_ISDIR},
        {"empty", "full", LFS_ERR_NOTEMPTY}, {"full", "full/sub", LFS_ERR_INVAL},
        {"/", "x", LFS_ERR_INVAL},           {"file", "/", LFS_ERR_INVAL},
    };
    // A failing rename writes nothing (1.7.2 would leave a moved flag).
    const std::vector<uint8_t> image = disk.image;
    for (auto &e : errors) {
        SCOPED_TRACE(e.to);
        EXPECT_EQ(lfs_rename(&lfs, e.from, e.to), e.want);
        EXPECT_TRUE(disk.image == image);
    }

    // Over an empty directory: the replaced pair leaves the threaded list.
    int before = BlocksInUse(&lfs);
    ASSERT_EQ(lfs_rename(&lfs, "full", "empty"), 0);
    // Only the old pair of "empty" is freed; the pair of "full" lives on under the new name.
    EXPECT_EQ(BlocksInUse(&lfs), before - 2);
    EXPECT_EQ(ReadFile(&lfs, "empty/f"), "inside");
    ASSERT_EQ(lfs_rename(&lfs, "empty", "moved"), 0);
    ASSERT_EQ(lfs_mkdir(&lfs, "moved/sub"), 0);
    ASSERT_EQ(lfs_rename(&lfs, "file", "moved/sub/file"), 0);
    Remount();
    FsTree tree = CheckedTree();
    // moved, moved/f, moved/sub and moved/sub/file.
    EXPECT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree["/moved/sub/file"].data, "x");
    EXPECT_EQ(tree["/moved/f"].data, "inside");
}

// Directory positions survive reading on, and removals under an open handle.
TEST_F(Dirs, SeekTellAndRemoveUnderHandle) {
    // An entry takes 12 bytes plus its name, 35 to 37 here, so 150 of them need 5440 bytes and
    // cannot fit in one 4096-byte block.
    for (int i = 0; i < 150; i++) {  // two pairs
        std::string name = "file_with_a_long_name_" + std::to_string(i);
        ASSERT_EQ(WriteFile(&lfs, name, ""), 0);
    }
    lfs_dir_t dir{};
    ASSERT_EQ(lfs_dir_open(&lfs, &dir, "/"), 0);
    lfs_info info{};
    std::vector<lfs_soff_t> tells;
    std::vector<std::string> names;
    while (true) {
        // Taken before the read, so tells[i] is the position that yields names[i]. The last one
        // marks the end and has no name.
        tells.push_back(lfs_dir_tell(&lfs, &dir));
        if (lfs_dir_read(&lfs, &dir, &info) <= 0) {
            break;
        }
        names.push_back(info.name);
    }
    ASSERT_EQ(names.size(), 152u);
    // Covers ".", "..", the first file and entries on both sides of the pair boundary; 120 and 151
    // lie in the second pair, so seeking must follow the tail.
    for (size_t i : {0u, 1u, 2u, 50u, 100u, 120u, 151u}) {
        SCOPED_TRACE(i);
        ASSERT_EQ(lfs_dir_seek(&lfs, &dir, lfs_off_t(tells[i])), 0);
        ASSERT_EQ(lfs_dir_read(&lfs, &dir, &info), 1);
        EXPECT_EQ(names[i], info.name);
    }
    ASSERT_EQ(lfs_dir_rewind(&lfs, &dir), 0);
    ASSERT_EQ(lfs_dir_read(&lfs, &dir, &info), 1);
    EXPECT_STREQ(info.name, ".");
    // Remove the entries around the cursor: the next read still gives the
    // entry that followed.
    ASSERT_EQ(lfs_dir_seek(&lfs, &dir, lfs_off_t(tells[10])), 0);
    ASSERT_EQ(lfs_dir_read(&lfs, &dir, &info), 1);
    EXPECT_EQ(names[10], info.name);
    // Both removed entries lie before the cursor in the same block. Each is 35 bytes, so names[11]
    // moves down by 70 in total and the open handle must move back with it, or the next read would
    // miss it.
    ASSERT_EQ(lfs_remove(&lfs, names[10].c_str()), 0);
    ASSERT_EQ(lfs_remove(&lfs, names[5].c_str()), 0);
    ASSERT_EQ(lfs_dir_read(&lfs, &dir, &info), 1);
    EXPECT_EQ(names[11], info.name);
    ASSERT_EQ(lfs_dir_close(&lfs, &dir), 0);
}

}  // namespace
