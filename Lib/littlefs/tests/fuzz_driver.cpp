/*
 * Loads input bytes as a littlefs image, runs operations on it and aborts on a result the library
 * should not give. FuzzRun mounts the image, formatting it if that fails, and passes the rest of
 * the input to RunScript. Script hands that input out byte by byte: one byte picks an operation,
 * the following ones its names, sizes and options. PowerCut calls RunScript again with a cut
 * armed, then remounts and, if the image was healthy before, has DecodeImage judge the result.
 */
#include "fuzz_driver.h"

#include <stdlib.h>
#include <string.h>

#include "image_check.h"
#include "lfs.h"
#include "ramdisk.h"

namespace {

const char *const kNames[] = {"a", "b", "bootcount", "d", "d/x", "d/y", "e", "e/z", "/", "d/../b"};
constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

// Every result is a count, a position or one of the lfs_error codes (the
// RAM disk itself only ever fails with -5).
void Check(long res) {
    if (res >= 0) {
        return;
    }
    switch (res) {
        case LFS_ERR_IO:
        case LFS_ERR_CORRUPT:
        case LFS_ERR_NOENT:
        case LFS_ERR_EXIST:
        case LFS_ERR_NOTDIR:
        case LFS_ERR_ISDIR:
        case LFS_ERR_NOTEMPTY:
        case LFS_ERR_BADF:
        case LFS_ERR_FBIG:
        case LFS_ERR_INVAL:
        case LFS_ERR_NOSPC:
        case LFS_ERR_NOMEM: return;
        default: abort();
    }
}

class Script {
public:
    Script(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return pos_ >= size_; }
    // Past the end this yields 0 instead of failing, so an operation whose arguments are cut off
    // still runs to completion; Done is checked only between steps.
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

uint8_t g_buf[4096];

void ListAll(lfs_t *lfs, const char *path, int depth) {
    lfs_dir_t dir{};
    int err = lfs_dir_open(lfs, &dir, path);
    Check(err);
    if (err) {
        return;
    }
    lfs_info info{};
    char sub[8][LFS_NAME_MAX + 2];
    int subs = 0;
    // The bound ends the listing even if a damaged directory chain loops back on itself.
    for (int i = 0; i < 200; i++) {
        int res = lfs_dir_read(lfs, &dir, &info);
        Check(res);
        if (res <= 0) {
            break;
        }
        if (strlen(info.name) > LFS_NAME_MAX) {
            abort();
        }
        if (info.type == LFS_TYPE_DIR && depth < 3 && subs < 8 && strcmp(info.name, ".") &&
            strcmp(info.name, "..")) {
            strcpy(sub[subs++], info.name);
        }
        // info.name has no directory part, so it works as a path only for entries of the root,
        // listed at depth 0.
        if (info.type == LFS_TYPE_REG && depth == 0) {
            lfs_file_t f{};
            if (lfs_file_open(lfs, &f, info.name, LFS_O_RDONLY) == 0) {
                for (int k = 0; k < 8; k++) {
                    lfs_ssize_t n = lfs_file_read(lfs, &f, g_buf, sizeof(g_buf));
                    Check(n);
                    if (n <= 0) {
                        break;
                    }
                }
                Check(lfs_file_close(lfs, &f));
            }
        }
    }
    Check(lfs_dir_close(lfs, &dir));
    for (int i = 0; i < subs; i++) {
        char full[2 * LFS_NAME_MAX + 4];
        strcpy(full, path);
        strcat(full, "/");
        strcat(full, sub[i]);
        ListAll(lfs, full, depth + 1);
    }
}

int CountCb(void *p, lfs_block_t) {
    ++*static_cast<uint32_t *>(p);
    return 0;
}

void WriteOp(lfs_t *lfs, Script &s, int flags) {
    lfs_file_t f{};
    int err = lfs_file_open(lfs, &f, kNames[s.Byte() % kNameCount], flags);
    Check(err);
    if (err) {
        return;
    }
    // At most 255 * 16 + 15 = 4095 bytes, which fits in g_buf, so unless how asks for single bytes
    // one write covers everything.
    size_t n = size_t(s.Byte()) * 16 + s.Byte() % 16;
    uint8_t fill = s.Byte();
    uint8_t how = s.Byte();
    // how is a bit set: 1 seeks first, 2 or 4 make that seek relative to the end, 8 writes one
    // byte per call, 16 truncates and 32 reads back. Offsets are never negative, so a seek from
    // the end can land beyond it.
    if (how & 1) {
        Check(lfs_file_seek(lfs, &f, lfs_soff_t(s.Byte()) * 8,
                            how & 6 ? LFS_SEEK_END : LFS_SEEK_SET));
    }
    memset(g_buf, fill, sizeof(g_buf));
    for (size_t done = 0; done < n;) {
        size_t k = (how & 8) ? 1 : (n - done < sizeof(g_buf) ? n - done : sizeof(g_buf));
        lfs_ssize_t res = lfs_file_write(lfs, &f, g_buf, lfs_size_t(k));
        Check(res);
        if (res < 0) {
            // Leaving the loop instead of the function keeps the close below: f lives on this
            // stack frame and lfs holds a link to it while it is open.
            break;
        }
        done += k;
    }
    if (how & 16) {
        Check(lfs_file_truncate(lfs, &f, lfs_off_t(s.Byte()) * 20));
    }
    if (how & 32) {
        Check(lfs_file_rewind(lfs, &f));
        Check(lfs_file_read(lfs, &f, g_buf, 100));
    }
    Check(lfs_file_size(lfs, &f));
    Check(lfs_file_close(lfs, &f));
}

void Bootcount(lfs_t *lfs) {
    lfs_file_t f{};
    int err = lfs_file_open(lfs, &f, "bootcount", LFS_O_RDWR | LFS_O_CREAT);
    Check(err);
    if (err) {
        return;
    }
    // Zeros cover the bytes that a new or shorter file does not supply, so the first run stores 1.
    // The read moves the position, hence the rewind before writing.
    uint8_t b[4] = {0, 0, 0, 0};
    Check(lfs_file_read(lfs, &f, b, 4));
    b[0]++;
    Check(lfs_file_rewind(lfs, &f));
    Check(lfs_file_write(lfs, &f, b, 4));
    Check(lfs_file_close(lfs, &f));
}

// Decoded by RunScript: 10 runs Bootcount, the next 0 writes to "a", and so on. Near the end, 12
// starts PowerCut with 0x85 = 133, giving CutAfter(5, true) and 1 + 133 % 3 = 2 steps: 3, 0, 1
// renames "a" to "b" and 5 lists the tree.
const uint8_t kDefaultScript[] = {10, 0, 0, 1,  200, 7, 0, 1, 0, 3, 0, 1,  4,    3, 5, 4, 2,
                                  1,  5, 0, 12, 9,   0, 1, 2, 3, 4, 5, 12, 0x85, 3, 0, 1, 5};

void RunScript(lfs_t *lfs, RamDisk &disk, Script &s, int steps, bool cuts);

// Power cut in the middle of a few operations on an image that is known to
// be healthy: afterwards it must mount and read as a valid image.
void PowerCut(lfs_t *lfs, RamDisk &disk, Script &s) {
    FsTree tree;
    // The strict check decides what may be demanded afterwards: an image that was already damaged
    // may fail to mount and is then reformatted.
    const bool healthy =
        DecodeImage(disk.image, kFuzzBlockSize, kFuzzBlockCount, true, &tree).empty();
    uint8_t at = s.Byte();
    disk.CutAfter(at % 64, at & 0x80);
    // Passing false for cuts limits the operation to 0..11, so cuts never nest.
    RunScript(lfs, disk, s, 1 + at % 3, false);
    disk.PowerOn();
    // Unmounting drops the state held in RAM, so the mount sees only what reached the disk.
    Check(lfs_unmount(lfs));
    int err = lfs_mount(lfs, &disk.cfg);
    if (!healthy) {
        Check(err);
        if (err) {
            Check(lfs_format(lfs, &disk.cfg));
            Check(lfs_mount(lfs, &disk.cfg));
        }
        return;
    }
    // Decoded with clean false, because an interrupted rename may leave a moved flag or an orphan
    // pair behind.
    if (err != 0 ||
        !DecodeImage(disk.image, kFuzzBlockSize, kFuzzBlockCount, false, &tree).empty()) {
        abort();
    }
}

void RunScript(lfs_t *lfs, RamDisk &disk, Script &s, int steps, bool cuts) {
    for (int step = 0; step < steps && !s.Done(); step++) {
        uint8_t op = s.Byte() % (cuts ? 13 : 12);
        lfs_info info{};
        switch (op) {
            case 0: WriteOp(lfs, s, LFS_O_WRONLY | LFS_O_CREAT); break;
            case 1: WriteOp(lfs, s, LFS_O_RDWR | LFS_O_CREAT | LFS_O_TRUNC); break;
            case 2: Check(lfs_remove(lfs, kNames[s.Byte() % kNameCount])); break;
            case 3: {
                // Drawn in its own statement because C++ leaves the evaluation order of arguments
                // open, and the script names the source first.
                const char *from = kNames[s.Byte() % kNameCount];
                Check(lfs_rename(lfs, from, kNames[s.Byte() % kNameCount]));
                break;
            }
            case 4: Check(lfs_mkdir(lfs, kNames[s.Byte() % kNameCount])); break;
            case 5: ListAll(lfs, "/", 0); break;
            case 6: Check(lfs_stat(lfs, kNames[s.Byte() % kNameCount], &info)); break;
            case 7: WriteOp(lfs, s, LFS_O_WRONLY | LFS_O_CREAT | LFS_O_APPEND); break;
            case 8: {
                lfs_dir_t dir{};
                if (lfs_dir_open(lfs, &dir, kNames[s.Byte() % kNameCount]) == 0) {
                    Check(lfs_dir_read(lfs, &dir, &info));
                    Check(lfs_dir_seek(lfs, &dir, lfs_off_t(s.Byte())));
                    Check(lfs_dir_read(lfs, &dir, &info));
                    Check(lfs_dir_tell(lfs, &dir));
                    Check(lfs_dir_close(lfs, &dir));
                }
                break;
            }
            case 9: {
                uint32_t n = 0;
                Check(lfs_traverse(lfs, CountCb, &n));
                break;
            }
            case 10: Bootcount(lfs); break;
            case 11:
                Check(lfs_unmount(lfs));
                if (lfs_mount(lfs, &disk.cfg) != 0) {
                    return;
                }
                break;
            case 12: PowerCut(lfs, disk, s); break;
        }
    }
}

}  // namespace

void FuzzRun(const uint8_t *data, size_t size) {
    RamDisk disk(kFuzzBlockCount, kFuzzBlockSize, 16, 64, 32);
    disk.abort_on_violation = true;
    disk.call_limit = 2000000;
    size_t n = size < kFuzzImageSize ? size : kFuzzImageSize;
    memcpy(disk.image.data(), data, n);

    lfs_t lfs{};
    int err = lfs_mount(&lfs, &disk.cfg);
    Check(err);
    if (err) {
        // What the firmware does at start-up.
        Check(lfs_format(&lfs, &disk.cfg));
        if (lfs_mount(&lfs, &disk.cfg) != 0) {
            return;
        }
    }
    // An input of exactly 16384 bytes has no script either and takes the default one.
    if (size > kFuzzImageSize) {
        Script s(data + kFuzzImageSize, size - kFuzzImageSize);
        RunScript(&lfs, disk, s, 64, true);
    } else {
        ListAll(&lfs, "/", 0);
        Script s(kDefaultScript, sizeof(kDefaultScript));
        RunScript(&lfs, disk, s, 64, true);
    }
    uint32_t count = 0;
    Check(lfs_traverse(&lfs, CountCb, &count));
    Check(lfs_unmount(&lfs));
}
