// littlefs, on-disk format 1.1, behaving as littlefs 1.7.2 does.
//
// A small fail-safe file system for NOR flash: metadata lives in pairs of
// blocks written alternately, file data in copy-on-write skip-lists of whole
// blocks. The same operations on the same image produce the same bytes on
// flash as littlefs 1.7.2, so images move freely between the two.
//
// The library never allocates memory: the caller supplies every buffer in
// the configuration and owns the lfs_t, lfs_file_t and lfs_dir_t records.
// There is one file buffer, so at most one file is open at a time; any
// number of directory handles may be open. Nothing is printed.
#ifndef TARVIK_LFS_H
#define TARVIK_LFS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t lfs_size_t;
typedef uint32_t lfs_off_t;
typedef int32_t lfs_ssize_t;
typedef int32_t lfs_soff_t;
typedef uint32_t lfs_block_t;

#define LFS_DISK_VERSION 0x00010001u
#define LFS_NAME_MAX 255
#define LFS_FILE_MAX 2147483647

// Results: 0 or a non-negative count on success, one of these on failure.
// Any other negative value is passed up unchanged from the block device.
enum lfs_error {
    LFS_ERR_OK = 0,
    LFS_ERR_IO = -5,         // error during a device operation
    LFS_ERR_CORRUPT = -52,   // corrupted image, or a block went bad where it cannot move
    LFS_ERR_NOENT = -2,      // no such entry
    LFS_ERR_EXIST = -17,     // entry already exists
    LFS_ERR_NOTDIR = -20,    // entry is not a directory
    LFS_ERR_ISDIR = -21,     // entry is a directory
    LFS_ERR_NOTEMPTY = -39,  // directory is not empty
    LFS_ERR_BADF = -9,       // wrong access mode for this handle
    LFS_ERR_FBIG = -27,      // file would grow past LFS_FILE_MAX
    LFS_ERR_INVAL = -22,     // invalid parameter
    LFS_ERR_NOSPC = -28,     // no free block left
    LFS_ERR_NOMEM = -12,     // the single file buffer is already in use
};

// Entry types as reported by lfs_stat and lfs_dir_read.
enum lfs_type {
    LFS_TYPE_REG = 0x11,
    LFS_TYPE_DIR = 0x22,
};

enum lfs_open_flags {
    LFS_O_RDONLY = 1,
    LFS_O_WRONLY = 2,
    LFS_O_RDWR = 3,
    LFS_O_CREAT = 0x0100,
    LFS_O_EXCL = 0x0200,
    LFS_O_TRUNC = 0x0400,
    LFS_O_APPEND = 0x0800,
};

enum lfs_whence_flags {
    LFS_SEEK_SET = 0,
    LFS_SEEK_CUR = 1,
    LFS_SEEK_END = 2,
};

struct lfs_config {
    // Passed back untouched to the callbacks.
    void *context;

    // Block device. Offsets and sizes are multiples of read_size (read) or
    // prog_size (prog) and stay inside the block. Each returns 0 or a
    // negative code; LFS_ERR_CORRUPT from prog or erase marks the block bad.
    int (*read)(const struct lfs_config *c, lfs_block_t block, lfs_off_t off, void *buffer,
                lfs_size_t size);
    int (*prog)(const struct lfs_config *c, lfs_block_t block, lfs_off_t off, const void *buffer,
                lfs_size_t size);
    int (*erase)(const struct lfs_config *c, lfs_block_t block);
    int (*sync)(const struct lfs_config *c);

    lfs_size_t read_size;    // > 0
    lfs_size_t prog_size;    // a multiple of read_size
    lfs_size_t block_size;   // a multiple of prog_size, large enough for skip-list pointers
    lfs_size_t block_count;  // at least 4
    lfs_size_t lookahead;    // blocks tracked per allocator scan, a multiple of 32

    // Caller-supplied buffers.
    void *read_buffer;       // read_size bytes
    void *prog_buffer;       // prog_size bytes
    void *lookahead_buffer;  // lookahead / 8 bytes
    void *file_buffer;       // prog_size bytes, the cache of the one open file
};

struct lfs_info {
    uint8_t type;                 // LFS_TYPE_REG or LFS_TYPE_DIR
    lfs_size_t size;              // file size, 0 for a directory
    char name[LFS_NAME_MAX + 1];  // NUL-terminated
};

// Internal records; callers allocate them and only pass pointers.
typedef struct lfs_cache {
    lfs_block_t block;  // 0xFFFFFFFF when empty
    lfs_off_t off;
    uint8_t *buffer;
} lfs_cache_t;

typedef struct lfs_entry {
    lfs_off_t off;  // offset of the entry in the current block of its pair; 0 for the root
    uint8_t type;
    uint8_t elen;
    uint8_t alen;
    uint8_t nlen;
    uint32_t data[2];  // file: head, size; directory: pair
} lfs_entry_t;

typedef struct lfs_dir {
    struct lfs_dir *next;  // list of open directory handles
    lfs_block_t pair[2];   // current block first
    lfs_off_t off;
    lfs_off_t pos;
    lfs_size_t hops;      // pairs followed in this walk, to stop at cycles
    lfs_block_t mark[2];  // where the walk stood after a power-of-two number of hops
    uint32_t rev;
    uint32_t size;  // length of the used part, bit 31 = continues in tail
    lfs_block_t tail[2];
    lfs_block_t head[2];
} lfs_dir_t;

typedef struct lfs_file {
    lfs_block_t pair[2];  // pair holding the entry; null once the entry is removed
    lfs_off_t poff;
    lfs_block_t head;
    lfs_size_t size;
    uint32_t flags;
    lfs_off_t pos;
    lfs_block_t block;
    lfs_off_t off;
    lfs_cache_t cache;
} lfs_file_t;

typedef struct lfs_free {
    lfs_block_t off;
    lfs_block_t size;
    lfs_block_t i;
    lfs_block_t ack;
    uint8_t *bits;
} lfs_free_t;

typedef struct lfs {
    const struct lfs_config *cfg;
    lfs_block_t root[2];
    lfs_dir_t *dirs;
    lfs_file_t *file;  // the open file, or null
    lfs_cache_t rcache;
    lfs_cache_t pcache;
    lfs_free_t free;
    uint8_t deorphaned;
    uint8_t moving;
    uint8_t depth;  // nesting of relocations
} lfs_t;

// Writes an empty file system. Leaves lfs unmounted.
int lfs_format(lfs_t *lfs, const struct lfs_config *config);
int lfs_mount(lfs_t *lfs, const struct lfs_config *config);
// Writes nothing: open files are not synced.
int lfs_unmount(lfs_t *lfs);

// Removes a file or an empty directory; the root cannot be removed (LFS_ERR_INVAL).
int lfs_remove(lfs_t *lfs, const char *path);
// Replaces an existing target of the same type (an empty directory only).
// Renaming an entry onto itself succeeds and changes nothing; a rename that
// fails writes nothing; a directory cannot move into itself (LFS_ERR_INVAL).
int lfs_rename(lfs_t *lfs, const char *oldpath, const char *newpath);
int lfs_mkdir(lfs_t *lfs, const char *path);
int lfs_stat(lfs_t *lfs, const char *path, struct lfs_info *info);

// Names are at most LFS_NAME_MAX bytes (LFS_ERR_INVAL). A second open while a
// file is open fails with LFS_ERR_NOMEM (after creating a missing file).
int lfs_file_open(lfs_t *lfs, lfs_file_t *file, const char *path, int flags);
int lfs_file_close(lfs_t *lfs, lfs_file_t *file);
int lfs_file_sync(lfs_t *lfs, lfs_file_t *file);
lfs_ssize_t lfs_file_read(lfs_t *lfs, lfs_file_t *file, void *buffer, lfs_size_t size);
lfs_ssize_t lfs_file_write(lfs_t *lfs, lfs_file_t *file, const void *buffer, lfs_size_t size);
// Returns the new position.
lfs_soff_t lfs_file_seek(lfs_t *lfs, lfs_file_t *file, lfs_soff_t off, int whence);
int lfs_file_truncate(lfs_t *lfs, lfs_file_t *file, lfs_off_t size);
lfs_soff_t lfs_file_tell(lfs_t *lfs, lfs_file_t *file);
int lfs_file_rewind(lfs_t *lfs, lfs_file_t *file);
lfs_soff_t lfs_file_size(lfs_t *lfs, lfs_file_t *file);

int lfs_dir_open(lfs_t *lfs, lfs_dir_t *dir, const char *path);
int lfs_dir_close(lfs_t *lfs, lfs_dir_t *dir);
// 1 with an entry in info, 0 at the end. Lists "." and ".." first.
int lfs_dir_read(lfs_t *lfs, lfs_dir_t *dir, struct lfs_info *info);
int lfs_dir_seek(lfs_t *lfs, lfs_dir_t *dir, lfs_off_t off);
lfs_soff_t lfs_dir_tell(lfs_t *lfs, lfs_dir_t *dir);
int lfs_dir_rewind(lfs_t *lfs, lfs_dir_t *dir);

// Calls cb for every block in use (both blocks of every metadata pair, every
// file block, and the blocks of the open file's unsynced version). A
// non-zero result from cb stops the walk and is returned.
int lfs_traverse(lfs_t *lfs, int (*cb)(void *data, lfs_block_t block), void *data);

// The checksum of metadata blocks: reflected CRC-32 (0xEDB88320) without the
// final inversion, continuing from crc (start with 0xFFFFFFFF).
uint32_t lfs_crc(uint32_t crc, const void *buffer, lfs_size_t size);

// Skip-list arithmetic: the block index holding file position pos, and the
// offset of pos inside that block (pointers included).
lfs_off_t lfs_ctz_index(lfs_size_t block_size, lfs_off_t pos, lfs_off_t *off);

#ifdef __cplusplus
}
#endif

#endif  // TARVIK_LFS_H
