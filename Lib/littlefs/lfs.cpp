// littlefs 1.1 format: metadata pairs, CTZ skip-list files, the lookahead
// block allocator and the repair pass, with the choices littlefs 1.7.2 makes
// (allocation order, revision counts, padding, commit order) so that images
// come out byte for byte the same.
//
// Layering, bottom up: cached block-device access; metadata pairs (fetch,
// commit, relocation); directory walks and path lookup; the allocator and
// the block collection; skip-lists; the public operations.
//
// Every walk over on-flash structures is bounded, and every device access is
// checked against the geometry, so a damaged image gives LFS_ERR_CORRUPT
// rather than a hang or an access outside the device.
#include "lfs.h"

#include <string.h>

namespace {

constexpr lfs_block_t kNull = 0xFFFFFFFFu;
constexpr uint32_t kContinues = 0x80000000u;  // size word: directory goes on in the tail
constexpr uint32_t kLenMask = 0x7FFFFFFFu;
constexpr lfs_size_t kHeader = 16;      // revision, size word, tail pair
constexpr lfs_size_t kEntryFixed = 12;  // type, elen, alen, nlen, first 8 data bytes
constexpr lfs_size_t kEmptyDir = kHeader + 4;
constexpr uint8_t kMoved = 0x80;
constexpr uint8_t kTypeMask = 0x7F;
constexpr uint8_t kStructMask = 0x70;
constexpr uint8_t kStructFile = 0x10;
constexpr uint8_t kStructPair = 0x20;
constexpr uint8_t kTypeSuperblock = 0x2E;
constexpr lfs_size_t kSuperEntry = 32;  // superblock entry: 4 + 20 + "littlefs"
constexpr lfs_size_t kChunk = 32;       // stack buffer for copies and checksums
constexpr uint8_t kMaxRelocDepth = 8;

// File state bits, kept above the open flags.
constexpr uint32_t kOpenMask = 0x0FFF;
constexpr uint32_t kDirty = 0x10000;    // head/size differ from the entry on flash
constexpr uint32_t kWriting = 0x20000;  // a new version is being built in new blocks
constexpr uint32_t kReading = 0x40000;  // cache holds read data
constexpr uint32_t kErred = 0x80000;    // last write failed: sync commits nothing

const lfs_block_t kSuperPair[2] = {0, 1};

struct Region {
    lfs_off_t off;      // in the source block
    lfs_size_t oldlen;  // bytes replaced there
    const void *data;
    lfs_size_t newlen;
};

// ---- small helpers ----

uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t Min(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}
uint32_t Popc(uint32_t x) {
    return uint32_t(__builtin_popcount(x));
}
uint32_t Ctz(uint32_t x) {
    return uint32_t(__builtin_ctz(x));
}
uint32_t Log2(uint32_t x) {
    return 31u - uint32_t(__builtin_clz(x));
}

// Sequence comparison of revision counts, wrapping at 2^32.
int32_t Scmp(uint32_t a, uint32_t b) {
    return int32_t(a - b);
}

bool PairIsNull(const lfs_block_t p[2]) {
    return p[0] == kNull || p[1] == kNull;
}

// Pairs are the same metadata pair when they share any block: a relocated
// pair keeps one of its two blocks.
bool PairOverlap(const lfs_block_t a[2], const lfs_block_t b[2]) {
    return a[0] == b[0] || a[0] == b[1] || a[1] == b[0] || a[1] == b[1];
}

bool PairSame(const lfs_block_t a[2], const lfs_block_t b[2]) {
    return (a[0] == b[0] && a[1] == b[1]) || (a[0] == b[1] && a[1] == b[0]);
}

void PairCopy(lfs_block_t dst[2], const lfs_block_t src[2]) {
    dst[0] = src[0];
    dst[1] = src[1];
}

lfs_size_t EntrySize(const lfs_entry_t &e) {
    return 4u + e.elen + e.alen + e.nlen;
}

void EncodeEntry(const lfs_entry_t &e, uint8_t out[kEntryFixed]) {
    out[0] = e.type;
    out[1] = e.elen;
    out[2] = e.alen;
    out[3] = e.nlen;
    Put32(out + 4, e.data[0]);
    Put32(out + 8, e.data[1]);
}

int DevResult(int err) {
    return err < 0 ? err : 0;
}

// ---- block device through the caches ----

void CacheDrop(lfs_cache_t *c) {
    c->block = kNull;
}

void CacheZero(const lfs_t *lfs, lfs_cache_t *c) {
    memset(c->buffer, 0xFF, lfs->cfg->prog_size);
    c->block = kNull;
}

bool InBlock(const lfs_t *lfs, lfs_block_t block, lfs_off_t off, lfs_size_t size) {
    const lfs_size_t bs = lfs->cfg->block_size;
    return block < lfs->cfg->block_count && off <= bs && size <= bs - off;
}

// Reads through an optional pending program cache, then the read cache
// (which is always loaded one aligned read_size unit at a time).
int Read(lfs_t *lfs, const lfs_cache_t *pcache, lfs_cache_t *rcache, lfs_block_t block,
         lfs_off_t off, void *buffer, lfs_size_t size) {
    const struct lfs_config *cfg = lfs->cfg;
    if (!InBlock(lfs, block, off, size)) {
        return LFS_ERR_CORRUPT;
    }
    uint8_t *data = static_cast<uint8_t *>(buffer);
    while (size > 0) {
        if (pcache && pcache->block == block && off >= pcache->off &&
            off < pcache->off + cfg->prog_size) {
            lfs_size_t diff = Min(size, pcache->off + cfg->prog_size - off);
            memcpy(data, pcache->buffer + (off - pcache->off), diff);
            data += diff;
            off += diff;
            size -= diff;
            continue;
        }
        if (rcache->block == block && off >= rcache->off && off < rcache->off + cfg->read_size) {
            lfs_size_t diff = Min(size, rcache->off + cfg->read_size - off);
            memcpy(data, rcache->buffer + (off - rcache->off), diff);
            data += diff;
            off += diff;
            size -= diff;
            continue;
        }
        rcache->block = kNull;
        lfs_off_t unit = off - off % cfg->read_size;
        int err = DevResult(cfg->read(cfg, block, unit, rcache->buffer, cfg->read_size));
        if (err) {
            return err;
        }
        rcache->block = block;
        rcache->off = unit;
    }
    return 0;
}

// Programs the pending unit (padded with whatever the buffer holds, 0xFF by
// default). With verify, reads the unit back into that cache and compares:
// a mismatch means the block has gone bad.
int Flush(lfs_t *lfs, lfs_cache_t *pcache, lfs_cache_t *verify) {
    const struct lfs_config *cfg = lfs->cfg;
    if (pcache->block == kNull) {
        return 0;
    }
    if (lfs->rcache.block == pcache->block) {
        CacheDrop(&lfs->rcache);
    }
    int err = DevResult(cfg->prog(cfg, pcache->block, pcache->off, pcache->buffer, cfg->prog_size));
    if (err) {
        return err;
    }
    if (verify) {
        for (lfs_off_t o = 0; o < cfg->prog_size; o += cfg->read_size) {
            CacheDrop(verify);
            err = DevResult(
                cfg->read(cfg, pcache->block, pcache->off + o, verify->buffer, cfg->read_size));
            if (err) {
                return err;
            }
            verify->block = pcache->block;
            verify->off = pcache->off + o;
            if (memcmp(verify->buffer, pcache->buffer + o, cfg->read_size) != 0) {
                return LFS_ERR_CORRUPT;
            }
        }
    }
    CacheZero(lfs, pcache);
    return 0;
}

// Collects bytes into the program cache; each full unit goes to the device.
// Programs within a block always come in increasing order.
int Prog(lfs_t *lfs, lfs_cache_t *pcache, lfs_cache_t *verify, lfs_block_t block, lfs_off_t off,
         const void *buffer, lfs_size_t size) {
    const struct lfs_config *cfg = lfs->cfg;
    if (!InBlock(lfs, block, off, size)) {
        return LFS_ERR_CORRUPT;
    }
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    while (size > 0) {
        if (pcache->block == block && off >= pcache->off && off < pcache->off + cfg->prog_size) {
            lfs_size_t diff = Min(size, pcache->off + cfg->prog_size - off);
            memcpy(pcache->buffer + (off - pcache->off), data, diff);
            data += diff;
            off += diff;
            size -= diff;
            if (off % cfg->prog_size == 0) {
                int err = Flush(lfs, pcache, verify);
                if (err) {
                    return err;
                }
            }
            continue;
        }
        int err = Flush(lfs, pcache, verify);
        if (err) {
            return err;
        }
        pcache->block = block;
        pcache->off = off - off % cfg->prog_size;
    }
    return 0;
}

int Erase(lfs_t *lfs, lfs_block_t block) {
    if (block >= lfs->cfg->block_count) {
        return LFS_ERR_CORRUPT;
    }
    if (lfs->rcache.block == block) {
        CacheDrop(&lfs->rcache);
    }
    if (lfs->file && (lfs->file->flags & kReading) && lfs->file->cache.block == block) {
        CacheDrop(&lfs->file->cache);
    }
    return DevResult(lfs->cfg->erase(lfs->cfg, block));
}

int SyncDevice(lfs_t *lfs) {
    int err = Flush(lfs, &lfs->pcache, nullptr);
    if (err) {
        return err;
    }
    CacheDrop(&lfs->rcache);
    return DevResult(lfs->cfg->sync(lfs->cfg));
}

int CrcRange(lfs_t *lfs, lfs_block_t block, lfs_off_t off, lfs_size_t size, uint32_t *crc) {
    uint8_t buf[kChunk];
    while (size > 0) {
        lfs_size_t n = Min(size, kChunk);
        int err = Read(lfs, nullptr, &lfs->rcache, block, off, buf, n);
        if (err) {
            return err;
        }
        *crc = lfs_crc(*crc, buf, n);
        off += n;
        size -= n;
    }
    return 0;
}

// ---- metadata pairs ----

// Picks the newer block of the pair whose length and checksum are valid.
int Fetch(lfs_t *lfs, lfs_dir_t *dir, const lfs_block_t pair[2]) {
    const lfs_block_t tpair[2] = {pair[0], pair[1]};
    bool valid = false;
    for (int i = 0; i < 2; i++) {
        uint8_t h[kHeader];
        int err = Read(lfs, nullptr, &lfs->rcache, tpair[i], 0, h, kHeader);
        if (err == LFS_ERR_CORRUPT) {
            continue;
        }
        if (err) {
            return err;
        }
        uint32_t rev = Get32(h);
        uint32_t size = Get32(h + 4);
        if (valid && Scmp(rev, dir->rev) < 0) {
            continue;
        }
        lfs_size_t len = size & kLenMask;
        if (len < kEmptyDir || len > lfs->cfg->block_size) {
            continue;
        }
        uint32_t crc = lfs_crc(0xFFFFFFFFu, h, kHeader);
        err = CrcRange(lfs, tpair[i], kHeader, len - kHeader, &crc);
        if (err == LFS_ERR_CORRUPT) {
            continue;
        }
        if (err) {
            return err;
        }
        if (crc != 0) {
            continue;
        }
        valid = true;
        dir->pair[0] = tpair[i];
        dir->pair[1] = tpair[1 - i];
        dir->rev = rev;
        dir->size = size;
        dir->tail[0] = Get32(h + 8);
        dir->tail[1] = Get32(h + 12);
        dir->off = kHeader;
    }
    return valid ? 0 : LFS_ERR_CORRUPT;
}

// Moves a walk on to the pair named by the tail. A sound image never names
// a pair twice in one walk, so a cycle is corrupt; it is found by comparing
// each tail with the pair the walk stood on after 0, 1, 2, 4, 8... hops
// (Brent's method), within a few times the cycle's length. The hop limit
// stays as the last bound: a healthy image has fewer pairs than blocks.
int FollowTail(lfs_t *lfs, lfs_dir_t *dir) {
    if ((dir->hops & (dir->hops - 1)) == 0) {
        PairCopy(dir->mark, dir->pair);
    }
    if (PairSame(dir->tail, dir->mark) || ++dir->hops > lfs->cfg->block_count) {
        return LFS_ERR_CORRUPT;
    }
    const lfs_block_t tail[2] = {dir->tail[0], dir->tail[1]};
    return Fetch(lfs, dir, tail);
}

int ReadEntry(lfs_t *lfs, lfs_block_t block, lfs_off_t off, lfs_entry_t *e) {
    uint8_t b[kEntryFixed];
    int err = Read(lfs, nullptr, &lfs->rcache, block, off, b, kEntryFixed);
    if (err) {
        return err;
    }
    e->off = off;
    e->type = b[0];
    e->elen = b[1];
    e->alen = b[2];
    e->nlen = b[3];
    e->data[0] = Get32(b + 4);
    e->data[1] = Get32(b + 8);
    return 0;
}

// True while an entry starts at off in a block of length size: the walk
// stops when fewer than 12 bytes remain before the checksum.
bool EntryFits(lfs_off_t off, uint32_t size) {
    return off + kEntryFixed <= (size & kLenMask) - 4;
}

int Alloc(lfs_t *lfs, lfs_block_t *block);
int Relocate(lfs_t *lfs, const lfs_block_t oldpair[2], const lfs_block_t newpair[2]);

// Writes one complete new version of the pair into its non-current block.
// Returns 0, an error, or sets *bad when the block being written failed.
int CommitWrite(lfs_t *lfs, lfs_dir_t *dir, const Region *regions, int count, lfs_size_t len,
                bool *bad) {
    const lfs_block_t dst = dir->pair[0];
    const lfs_block_t src = dir->pair[1];
    int err = Erase(lfs, dst);
    if (err) {
        *bad = err == LFS_ERR_CORRUPT;
        return err;
    }
    uint8_t hdr[kHeader];
    Put32(hdr, dir->rev);
    Put32(hdr + 4, dir->size);
    Put32(hdr + 8, dir->tail[0]);
    Put32(hdr + 12, dir->tail[1]);
    uint32_t crc = lfs_crc(0xFFFFFFFFu, hdr, kHeader);
    err = Prog(lfs, &lfs->pcache, nullptr, dst, 0, hdr, kHeader);
    lfs_off_t oldoff = kHeader;
    lfs_off_t newoff = kHeader;
    int i = 0;
    while (!err && newoff < len - 4) {
        if (i < count && regions[i].off == oldoff) {
            crc = lfs_crc(crc, regions[i].data, regions[i].newlen);
            err = Prog(lfs, &lfs->pcache, nullptr, dst, newoff, regions[i].data, regions[i].newlen);
            oldoff += regions[i].oldlen;
            newoff += regions[i].newlen;
            i++;
            continue;
        }
        lfs_size_t n = Min(len - 4 - newoff, kChunk);
        if (i < count) {
            n = Min(n, regions[i].off - oldoff);
        }
        uint8_t buf[kChunk];
        int rerr = Read(lfs, nullptr, &lfs->rcache, src, oldoff, buf, n);
        if (rerr) {
            return rerr;
        }
        crc = lfs_crc(crc, buf, n);
        err = Prog(lfs, &lfs->pcache, nullptr, dst, newoff, buf, n);
        oldoff += n;
        newoff += n;
    }
    if (!err) {
        uint8_t c[4];
        Put32(c, crc);
        err = Prog(lfs, &lfs->pcache, nullptr, dst, newoff, c, 4);
    }
    if (!err) {
        err = SyncDevice(lfs);
    }
    if (!err) {
        uint32_t check = 0xFFFFFFFFu;
        err = CrcRange(lfs, dst, 0, len - 4, &check);
        if (!err && check != crc) {
            err = LFS_ERR_CORRUPT;
        }
    }
    *bad = err == LFS_ERR_CORRUPT;
    return err;
}

// Commits the pair with the given changes (sorted by offset in the current
// block). On a bad block the new version goes to a freshly allocated block
// and whatever refers to the pair is updated afterwards.
int Commit(lfs_t *lfs, lfs_dir_t *dir, const Region *regions, int count) {
    const lfs_size_t oldlen = dir->size & kLenMask;
    uint64_t newlen = oldlen;
    lfs_off_t prev = kHeader;
    for (int i = 0; i < count; i++) {
        if (regions[i].off < prev || regions[i].off > oldlen - 4 ||
            regions[i].oldlen > oldlen - 4 - regions[i].off) {
            return LFS_ERR_CORRUPT;
        }
        prev = regions[i].off + regions[i].oldlen;
        newlen = newlen + regions[i].newlen - regions[i].oldlen;
    }
    if (oldlen < kEmptyDir || newlen < kEmptyDir || newlen > lfs->cfg->block_size) {
        return LFS_ERR_CORRUPT;
    }

    const lfs_block_t oldpair[2] = {dir->pair[0], dir->pair[1]};
    dir->rev += 1;
    dir->pair[0] = oldpair[1];
    dir->pair[1] = oldpair[0];
    dir->size = (dir->size & kContinues) | uint32_t(newlen);

    bool relocated = false;
    while (true) {
        bool bad = false;
        int err = CommitWrite(lfs, dir, regions, count, lfs_size_t(newlen), &bad);
        if (!err) {
            break;
        }
        if (!bad) {
            return err;
        }
        relocated = true;
        CacheZero(lfs, &lfs->pcache);
        if (PairOverlap(oldpair, kSuperPair)) {
            return LFS_ERR_CORRUPT;  // the superblock cannot move
        }
        err = Alloc(lfs, &dir->pair[0]);
        if (err) {
            return err;
        }
    }

    for (lfs_dir_t *d = lfs->dirs; d; d = d->next) {
        if (d != dir && PairOverlap(d->pair, oldpair)) {
            PairCopy(d->pair, dir->pair);
            d->rev = dir->rev;
            d->size = dir->size;
            PairCopy(d->tail, dir->tail);
        }
    }
    if (lfs->file && PairOverlap(lfs->file->pair, oldpair)) {
        PairCopy(lfs->file->pair, dir->pair);
    }
    if (relocated) {
        return Relocate(lfs, oldpair, dir->pair);
    }
    return 0;
}

// Rewrites an entry in place: its 12 fixed bytes, and the name when given
// (same length).
int DirUpdate(lfs_t *lfs, lfs_dir_t *dir, const lfs_entry_t *e, const char *name) {
    uint8_t fixed[kEntryFixed];
    EncodeEntry(*e, fixed);
    const Region r[2] = {{e->off, kEntryFixed, fixed, kEntryFixed},
                         {e->off + kEntryFixed, e->nlen, name, e->nlen}};
    return Commit(lfs, dir, r, name ? 2 : 1);
}

// A new, not yet written pair: blocks A then B; A counts as current, so the
// first commit goes to B. The revision continues from whatever A holds, so
// stale content in A can never win a fetch.
int DirAlloc(lfs_t *lfs, lfs_dir_t *dir) {
    int err = Alloc(lfs, &dir->pair[0]);
    if (err) {
        return err;
    }
    err = Alloc(lfs, &dir->pair[1]);
    if (err) {
        return err;
    }
    uint8_t b[4] = {0, 0, 0, 0};
    err = Read(lfs, nullptr, &lfs->rcache, dir->pair[0], 0, b, 4);
    if (err && err != LFS_ERR_CORRUPT) {
        return err;
    }
    dir->rev = Get32(b) + 1;
    dir->size = kEmptyDir;
    dir->tail[0] = kNull;
    dir->tail[1] = kNull;
    dir->off = kHeader;
    return 0;
}

// Next entry of a directory, following its continuation pairs.
int DirNext(lfs_t *lfs, lfs_dir_t *dir, lfs_entry_t *e) {
    while (!EntryFits(dir->off, dir->size)) {
        if (!(dir->size & kContinues)) {
            e->off = dir->off;
            return LFS_ERR_NOENT;
        }
        int err = FollowTail(lfs, dir);
        if (err) {
            return err;
        }
        dir->off = kHeader;
        dir->pos += kHeader + 4;
    }
    int err = ReadEntry(lfs, dir->pair[0], dir->off, e);
    if (err) {
        return err;
    }
    dir->off += EntrySize(*e);
    dir->pos += EntrySize(*e);
    return 0;
}

// ---- searches over the threaded list ----

// Parent of a pair: the first directory-kind entry (the superblock entry
// included) whose pair overlaps it. Returns 1 when found.
int Parent(lfs_t *lfs, const lfs_block_t pair[2], lfs_dir_t *parent, lfs_entry_t *e) {
    if (PairIsNull(lfs->root)) {
        return 0;
    }
    parent->hops = 0;
    parent->pair[0] = kNull;  // the walk starts before the superblock
    parent->pair[1] = kNull;
    PairCopy(parent->tail, kSuperPair);
    while (!PairIsNull(parent->tail)) {
        int err = FollowTail(lfs, parent);
        if (err) {
            return err;
        }
        for (lfs_off_t off = kHeader; EntryFits(off, parent->size); off += EntrySize(*e)) {
            err = ReadEntry(lfs, parent->pair[0], off, e);
            if (err) {
                return err;
            }
            if ((e->type & kStructMask) == kStructPair && PairOverlap(e->data, pair)) {
                return 1;
            }
        }
    }
    return 0;
}

// The metadata block whose tail names the pair. Returns 1 when found.
int Pred(lfs_t *lfs, const lfs_block_t pair[2], lfs_dir_t *pdir) {
    if (PairIsNull(lfs->root)) {
        return 0;
    }
    pdir->hops = 0;
    int err = Fetch(lfs, pdir, kSuperPair);
    if (err) {
        return err;
    }
    while (!PairIsNull(pdir->tail)) {
        if (PairOverlap(pdir->tail, pair)) {
            return 1;
        }
        err = FollowTail(lfs, pdir);
        if (err) {
            return err;
        }
    }
    return 0;
}

// Does an unflagged entry with the same data bytes exist after the
// superblock? Then a flagged (moved) entry with these bytes is stale.
int Moved(lfs_t *lfs, const uint32_t data[2]) {
    lfs_dir_t cwd{};
    int err = Fetch(lfs, &cwd, kSuperPair);
    if (err) {
        return err;
    }
    while (!PairIsNull(cwd.tail)) {
        err = FollowTail(lfs, &cwd);
        if (err) {
            return err;
        }
        lfs_entry_t e{};
        for (lfs_off_t off = kHeader; EntryFits(off, cwd.size); off += EntrySize(e)) {
            err = ReadEntry(lfs, cwd.pair[0], off, &e);
            if (err) {
                return err;
            }
            if (!(e.type & kMoved) && e.data[0] == data[0] && e.data[1] == data[1]) {
                return 1;
            }
        }
    }
    return 0;
}

// ---- directory changes ----

// Appends an entry at the end of the directory whose last pair (or a pair
// before it) the cursor is on, growing the directory by a pair when full.
int DirAppend(lfs_t *lfs, lfs_dir_t *dir, lfs_entry_t *e, const char *name) {
    uint8_t fixed[kEntryFixed];
    const lfs_size_t esize = EntrySize(*e);
    while (true) {
        // The whole size word: a block whose directory continues never has room.
        if (dir->size + esize <= lfs->cfg->block_size) {
            e->off = dir->size - 4;
            EncodeEntry(*e, fixed);
            const Region r[2] = {{e->off, 0, fixed, kEntryFixed}, {e->off, 0, name, e->nlen}};
            return Commit(lfs, dir, r, 2);
        }
        if (!(dir->size & kContinues)) {
            lfs_dir_t old = *dir;
            int err = DirAlloc(lfs, dir);
            if (err) {
                return err;
            }
            PairCopy(dir->tail, old.tail);
            e->off = dir->size - 4;
            EncodeEntry(*e, fixed);
            const Region r[2] = {{e->off, 0, fixed, kEntryFixed}, {e->off, 0, name, e->nlen}};
            err = Commit(lfs, dir, r, 2);
            if (err) {
                return err;
            }
            // Only now does the new pair become reachable.
            old.size |= kContinues;
            PairCopy(old.tail, dir->pair);
            return Commit(lfs, &old, nullptr, 0);
        }
        int err = FollowTail(lfs, dir);
        if (err) {
            return err;
        }
    }
}

// Removes an entry from the block that holds it. A continuation pair left
// empty is dropped from its directory instead; a head pair always stays.
int DirRemove(lfs_t *lfs, lfs_dir_t *dir, const lfs_entry_t *e) {
    const lfs_size_t esize = EntrySize(*e);
    if ((dir->size & kLenMask) == kEmptyDir + esize) {
        lfs_dir_t pdir{};
        int res = Pred(lfs, dir->pair, &pdir);
        if (res < 0) {
            return res;
        }
        if (res && (pdir.size & kContinues)) {
            pdir.size &= dir->size | kLenMask;
            PairCopy(pdir.tail, dir->tail);
            int err = Commit(lfs, &pdir, nullptr, 0);
            if (err) {
                return err;
            }
            lfs_file_t *f = lfs->file;
            if (f && PairOverlap(f->pair, dir->pair) && f->poff == e->off) {
                f->pair[0] = kNull;
                f->pair[1] = kNull;
            }
            return 0;
        }
    }
    const Region r = {e->off, esize, nullptr, 0};
    int err = Commit(lfs, dir, &r, 1);
    if (err) {
        return err;
    }
    lfs_file_t *f = lfs->file;
    if (f && PairOverlap(f->pair, dir->pair)) {
        if (f->poff == e->off) {
            f->pair[0] = kNull;
            f->pair[1] = kNull;
        } else if (f->poff > e->off) {
            f->poff -= esize;
        }
    }
    for (lfs_dir_t *d = lfs->dirs; d; d = d->next) {
        if (PairOverlap(d->pair, dir->pair) && d->off > e->off) {
            d->off -= esize;
            d->pos -= esize;
        }
    }
    return 0;
}

// ---- the repair pass ----

// Fixes at most one orphan or desync, clears or removes moved entries on the
// way, and runs once per mount before the first write.
int Deorphan(lfs_t *lfs) {
    lfs->deorphaned = 1;
    if (PairIsNull(lfs->root)) {
        return 0;
    }
    lfs_dir_t pdir{};
    pdir.size = kContinues;  // the superblock itself has no parent to check
    lfs_dir_t cwd{};
    PairCopy(cwd.tail, kSuperPair);
    for (lfs_size_t i = 0; i < lfs->cfg->block_count; i++) {
        if (PairIsNull(cwd.tail)) {
            return 0;
        }
        int err = FollowTail(lfs, &cwd);
        if (err) {
            return err;
        }
        if (!(pdir.size & kContinues)) {
            lfs_dir_t parent{};
            lfs_entry_t e{};
            int res = Parent(lfs, pdir.tail, &parent, &e);
            if (res < 0) {
                return res;
            }
            if (res == 0) {  // orphan: unlink it
                PairCopy(pdir.tail, cwd.tail);
                return Commit(lfs, &pdir, nullptr, 0);
            }
            if (!PairSame(e.data, pdir.tail)) {  // desync after a relocation
                PairCopy(pdir.tail, e.data);
                return Commit(lfs, &pdir, nullptr, 0);
            }
        }
        while (true) {
            lfs_entry_t e{};
            err = DirNext(lfs, &cwd, &e);
            if (err == LFS_ERR_NOENT) {
                break;
            }
            if (err) {
                return err;
            }
            if (!(e.type & kMoved)) {
                continue;
            }
            int moved = Moved(lfs, e.data);
            if (moved < 0) {
                return moved;
            }
            if (moved) {
                err = DirRemove(lfs, &cwd, &e);
            } else {
                e.type &= kTypeMask;
                err = DirUpdate(lfs, &cwd, &e, nullptr);
            }
            if (err) {
                return err;
            }
        }
        pdir = cwd;
    }
    return LFS_ERR_CORRUPT;
}

int Relocate(lfs_t *lfs, const lfs_block_t oldpair[2], const lfs_block_t newpair[2]) {
    if (lfs->depth >= kMaxRelocDepth) {
        return LFS_ERR_CORRUPT;
    }
    lfs->depth++;
    lfs_dir_t parent{};
    lfs_entry_t e{};
    int res = Parent(lfs, oldpair, &parent, &e);
    if (res > 0) {
        // Point the parent entry at the new pair; the list link still names
        // the old one (a desync) until the repair pass fixes it.
        PairCopy(e.data, newpair);
        res = DirUpdate(lfs, &parent, &e, nullptr);
        if (!res) {
            if (PairOverlap(oldpair, lfs->root)) {
                PairCopy(lfs->root, newpair);
            }
            res = Deorphan(lfs);
        }
    } else if (res == 0) {
        res = Pred(lfs, oldpair, &parent);
        if (res > 0) {
            PairCopy(parent.tail, newpair);
            res = Commit(lfs, &parent, nullptr, 0);
        }
    }
    lfs->depth--;
    return res < 0 ? res : 0;
}

// ---- path lookup ----

struct FindResult {
    bool root;                 // the path names the root itself
    const lfs_block_t *watch;  // optional: report a lookup through this directory
    bool through;
};

// Length of the name at s (up to the next '/' or the end).
size_t NameLen(const char *s) {
    size_t n = 0;
    while (s[n] && s[n] != '/') {
        n++;
    }
    return n;
}

int NameCompare(lfs_t *lfs, lfs_block_t block, lfs_off_t off, const char *name, size_t len,
                bool *equal) {
    uint8_t buf[kChunk];
    *equal = false;
    for (size_t i = 0; i < len;) {
        lfs_size_t n = Min(lfs_size_t(len - i), kChunk);
        int err = Read(lfs, nullptr, &lfs->rcache, block, off + lfs_off_t(i), buf, n);
        if (err) {
            return err;
        }
        if (memcmp(buf, name + i, n) != 0) {
            return 0;
        }
        i += n;
    }
    *equal = true;
    return 0;
}

// True when the name at s is cancelled by a later "..": then *resume is
// where the lookup continues.
bool CancelledByDotDot(const char *s, const char **resume) {
    int depth = 1;
    while (true) {
        while (*s == '/') {
            s++;
        }
        size_t len = NameLen(s);
        if (len == 0) {
            return false;
        }
        if (len == 2 && s[0] == '.' && s[1] == '.') {
            if (--depth == 0) {
                *resume = s + len;
                return true;
            }
        } else {
            depth++;
        }
        s += len;
    }
}

// Resolves a path. On success e is the entry and dir the pair holding it
// (for the root only e is set). On LFS_ERR_NOENT dir is left where a new
// entry would go and *path points at the missing name.
int Find(lfs_t *lfs, lfs_dir_t *dir, lfs_entry_t *e, const char **path, FindResult *res) {
    const char *name = *path;
    e->off = 0;
    e->type = LFS_TYPE_DIR;
    e->elen = 8;
    e->alen = 0;
    e->nlen = 0;
    e->data[0] = lfs->root[0];
    e->data[1] = lfs->root[1];
    res->root = true;
    while (true) {
        while (*name == '/') {
            name++;
        }
        size_t len = NameLen(name);
        if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) {
            name += len;
            continue;
        }
        const char *resume = nullptr;
        if (CancelledByDotDot(name + len, &resume)) {
            name = resume;
            continue;
        }
        if (name[0] == '\0') {
            return 0;
        }
        *path = name;
        if (e->type != LFS_TYPE_DIR) {
            return LFS_ERR_NOTDIR;
        }
        const lfs_block_t pair[2] = {e->data[0], e->data[1]};
        dir->hops = 0;
        int err = Fetch(lfs, dir, pair);
        if (err) {
            return err;
        }
        if (res->watch && PairOverlap(dir->pair, res->watch)) {
            res->through = true;
        }
        while (true) {
            err = DirNext(lfs, dir, e);
            if (err) {
                return err;
            }
            uint8_t type = e->type & kTypeMask;
            if ((type != LFS_TYPE_REG && type != LFS_TYPE_DIR) || e->nlen != len) {
                continue;
            }
            bool equal = false;
            err = NameCompare(lfs, dir->pair[0], e->off + 4 + e->elen + e->alen, name, len, &equal);
            if (err) {
                return err;
            }
            if (equal) {
                break;
            }
        }
        res->root = false;
        if (!lfs->moving && (e->type & kMoved)) {
            int moved = Moved(lfs, e->data);
            if (moved < 0) {
                return moved;
            }
            if (moved) {
                return LFS_ERR_NOENT;
            }
            e->type &= kTypeMask;
        }
        name += len;
    }
}

int FindPath(lfs_t *lfs, lfs_dir_t *dir, lfs_entry_t *e, const char **path, bool *root) {
    FindResult res{false, nullptr, false};
    int err = Find(lfs, dir, e, path, &res);
    if (root) {
        *root = res.root && !err;
    }
    return err;
}

// The name may be created only when the missing part is the last name.
bool LastNameMissing(int err, const char *rest) {
    return err == LFS_ERR_NOENT && strchr(rest, '/') == nullptr;
}

int ReadName(lfs_t *lfs, lfs_block_t block, const lfs_entry_t &e, char *out) {
    int err = Read(lfs, nullptr, &lfs->rcache, block, e.off + 4 + e.elen + e.alen, out, e.nlen);
    out[err ? 0 : e.nlen] = '\0';
    return err;
}

// ---- allocator ----

int LookaheadMark(void *p, lfs_block_t block) {
    lfs_t *lfs = static_cast<lfs_t *>(p);
    const lfs_size_t count = lfs->cfg->block_count;
    lfs_block_t off = (block - lfs->free.off + count) % count;
    if (off < lfs->free.size) {
        lfs->free.bits[off / 8] |= uint8_t(1u << (off % 8));
    }
    return 0;
}

int Traverse(lfs_t *lfs, int (*cb)(void *, lfs_block_t), void *data);

// Hands out the next free block of the window, scanning a new window when
// this one is used up. Between acknowledgements each block position is
// examined at most once, so nothing is handed out twice.
int Alloc(lfs_t *lfs, lfs_block_t *block) {
    lfs_free_t &f = lfs->free;
    const lfs_size_t count = lfs->cfg->block_count;
    while (true) {
        while (f.i < f.size) {
            lfs_block_t p = f.i++;
            f.ack--;
            if (!(f.bits[p / 8] & (1u << (p % 8)))) {
                *block = (f.off + p) % count;
                while (f.i < f.size && (f.bits[f.i / 8] & (1u << (f.i % 8)))) {
                    f.i++;
                    f.ack--;
                }
                return 0;
            }
        }
        if (f.ack == 0) {
            return LFS_ERR_NOSPC;
        }
        f.off = (f.off + f.size) % count;
        f.size = Min(lfs->cfg->lookahead, f.ack);
        f.i = 0;
        memset(f.bits, 0, lfs->cfg->lookahead / 8);
        int err = Traverse(lfs, LookaheadMark, lfs);
        if (err) {
            // A window the collection did not finish would hand out blocks in
            // use: the next call scans it again.
            f.size = 0;
            return err;
        }
    }
}

void AllocAck(lfs_t *lfs) {
    lfs->free.ack = lfs->cfg->block_count;
}

// ---- skip-lists ----

lfs_off_t CtzIndex(const lfs_t *lfs, lfs_off_t pos, lfs_off_t *off) {
    return lfs_ctz_index(lfs->cfg->block_size, pos, off);
}

// Block and in-block offset of file position pos (< size).
int CtzFind(lfs_t *lfs, lfs_cache_t *rcache, lfs_block_t head, lfs_size_t size, lfs_off_t pos,
            lfs_block_t *block, lfs_off_t *off) {
    if (size == 0) {
        *block = kNull;
        *off = 0;
        return 0;
    }
    lfs_off_t unused = 0;
    lfs_off_t current = CtzIndex(lfs, size - 1, &unused);
    lfs_off_t target = CtzIndex(lfs, pos, off);
    while (current > target) {
        lfs_off_t skip = Min(Log2(current - target), Ctz(current));
        uint8_t b[4];
        int err = Read(lfs, nullptr, rcache, head, 4 * skip, b, 4);
        if (err) {
            return err;
        }
        head = Get32(b);
        current -= 1u << skip;
    }
    *block = head;
    return 0;
}

// Starts the block that continues a file version of `size` bytes whose last
// byte is in `head`: a copy of a partly filled head, or the next index with
// its back pointers. Existing blocks are never modified.
int CtzExtend(lfs_t *lfs, lfs_cache_t *pcache, lfs_block_t head, lfs_size_t size,
              lfs_block_t *block, lfs_off_t *off) {
    const lfs_size_t bs = lfs->cfg->block_size;
    while (true) {
        lfs_block_t nblock = kNull;
        int err = Alloc(lfs, &nblock);
        if (err) {
            return err;
        }
        err = Erase(lfs, nblock);
        if (err == LFS_ERR_CORRUPT) {
            continue;
        }
        if (err) {
            return err;
        }
        if (size == 0) {
            *block = nblock;
            *off = 0;
            return 0;
        }
        lfs_off_t last = 0;
        lfs_off_t index = CtzIndex(lfs, size - 1, &last);
        lfs_size_t used = last + 1;
        if (used != bs) {
            uint8_t buf[kChunk];
            for (lfs_off_t i = 0; i < used && !err;) {
                lfs_size_t n = Min(used - i, kChunk);
                err = Read(lfs, nullptr, &lfs->rcache, head, i, buf, n);
                if (err) {
                    return err;
                }
                err = Prog(lfs, pcache, &lfs->rcache, nblock, i, buf, n);
                i += n;
            }
            if (!err) {
                *block = nblock;
                *off = used;
                return 0;
            }
        } else {
            index += 1;
            const lfs_size_t skips = Ctz(index) + 1;
            lfs_block_t h = head;
            for (lfs_off_t i = 0; i < skips && !err; i++) {
                uint8_t b[4];
                Put32(b, h);
                err = Prog(lfs, pcache, &lfs->rcache, nblock, 4 * i, b, 4);
                if (!err && i != skips - 1) {
                    int rerr = Read(lfs, nullptr, &lfs->rcache, h, 4 * i, b, 4);
                    if (rerr) {
                        return rerr;
                    }
                    h = Get32(b);
                }
            }
            if (!err) {
                *block = nblock;
                *off = 4 * skips;
                return 0;
            }
        }
        if (err != LFS_ERR_CORRUPT) {
            return err;
        }
        CacheZero(lfs, pcache);  // the new block went bad: try another
    }
}

// Reports every block of a file version, each once.
int CtzTraverse(lfs_t *lfs, const lfs_cache_t *pcache, lfs_block_t head, lfs_size_t size,
                int (*cb)(void *, lfs_block_t), void *data) {
    if (size == 0) {
        return 0;
    }
    lfs_off_t unused = 0;
    lfs_off_t index = CtzIndex(lfs, size - 1, &unused);
    if (index >= lfs->cfg->block_count) {
        return LFS_ERR_CORRUPT;  // more blocks than the device has
    }
    // A sound skip-list holds each block once. After the first step every
    // head is the second pointer of the one before, so a list that comes
    // back to a block goes round a cycle, which the head kept at each
    // power-of-two step shows (as for directory tails).
    lfs_block_t mark = kNull;
    for (lfs_size_t step = 0;; step++) {
        int err = cb(data, head);
        if (err) {
            return err;
        }
        if (index == 0) {
            return 0;
        }
        if ((step & (step - 1)) == 0) {
            mark = head;
        }
        uint8_t b[8];
        lfs_size_t n = 2 - (index & 1);
        err = Read(lfs, pcache, &lfs->rcache, head, 0, b, 4 * n);
        if (err) {
            return err;
        }
        if (n == 2) {
            err = cb(data, Get32(b));
            if (err) {
                return err;
            }
        }
        head = Get32(b + 4 * (n - 1));
        if (head == mark) {
            return LFS_ERR_CORRUPT;
        }
        index -= n;
    }
}

// A sound image reports every block in use once, except that a file whose
// rename was cut short comes twice (the flagged entry and its copy) and the
// open file's two unsynced versions once more each: at most four times the
// device. Skip-list pointers that keep within the device but lead round in
// circles could otherwise have every file entry walk the whole device.
struct Budget {
    int (*cb)(void *, lfs_block_t);
    void *data;
    uint64_t left;
};

int Report(void *p, lfs_block_t block) {
    Budget *b = static_cast<Budget *>(p);
    if (b->left == 0) {
        return LFS_ERR_CORRUPT;
    }
    b->left--;
    return b->cb(b->data, block);
}

// The block collection: both blocks of every pair in the threaded list, the
// blocks of every file entry, and the unsynced blocks of the open file.
int Traverse(lfs_t *lfs, int (*report)(void *, lfs_block_t), void *reportData) {
    if (PairIsNull(lfs->root)) {
        return 0;
    }
    // Every report below goes through the budget.
    Budget budget = {report, reportData, 4ull * lfs->cfg->block_count};
    int (*const cb)(void *, lfs_block_t) = Report;
    void *const data = &budget;
    lfs_dir_t dir{};
    PairCopy(dir.tail, kSuperPair);
    while (true) {
        for (int i = 0; i < 2; i++) {
            int err = cb(data, dir.tail[i]);
            if (err) {
                return err;
            }
        }
        int err = FollowTail(lfs, &dir);
        if (err) {
            return err;
        }
        lfs_entry_t e{};
        for (lfs_off_t off = kHeader; EntryFits(off, dir.size); off += EntrySize(e)) {
            err = ReadEntry(lfs, dir.pair[0], off, &e);
            if (err) {
                return err;
            }
            if ((e.type & kStructMask) == kStructFile) {
                err = CtzTraverse(lfs, nullptr, e.data[0], e.data[1], cb, data);
                if (err) {
                    return err;
                }
            }
        }
        if (PairIsNull(dir.tail)) {
            break;
        }
    }
    lfs_file_t *f = lfs->file;
    if (f && (f->flags & kDirty)) {
        int err = CtzTraverse(lfs, &f->cache, f->head, f->size, cb, data);
        if (err) {
            return err;
        }
    }
    if (f && (f->flags & kWriting)) {
        int err = CtzTraverse(lfs, &f->cache, f->block, f->pos, cb, data);
        if (err) {
            return err;
        }
    }
    return 0;
}

// ---- files ----

// The block being written went bad: move what it holds so far to a new
// block, leaving the last partial unit pending in the file cache.
int FileRelocate(lfs_t *lfs, lfs_file_t *f) {
    while (true) {
        lfs_block_t nblock = kNull;
        int err = Alloc(lfs, &nblock);
        if (err) {
            return err;
        }
        err = Erase(lfs, nblock);
        if (err == LFS_ERR_CORRUPT) {
            continue;
        }
        if (err) {
            return err;
        }
        uint8_t buf[kChunk];
        for (lfs_off_t i = 0; i < f->off && !err;) {
            lfs_size_t n = Min(f->off - i, kChunk);
            int rerr = Read(lfs, &f->cache, &lfs->rcache, f->block, i, buf, n);
            if (rerr) {
                return rerr;
            }
            err = Prog(lfs, &lfs->pcache, &lfs->rcache, nblock, i, buf, n);
            i += n;
        }
        if (err == LFS_ERR_CORRUPT) {
            CacheZero(lfs, &lfs->pcache);
            continue;
        }
        if (err) {
            return err;
        }
        memcpy(f->cache.buffer, lfs->pcache.buffer, lfs->cfg->prog_size);
        f->cache.block = lfs->pcache.block;
        f->cache.off = lfs->pcache.off;
        CacheZero(lfs, &lfs->pcache);
        f->block = nblock;
        return 0;
    }
}

int FileFlush(lfs_t *lfs, lfs_file_t *f) {
    if (f->flags & kReading) {
        CacheDrop(&f->cache);
        f->flags &= ~kReading;
    }
    if (!(f->flags & kWriting)) {
        return 0;
    }
    const lfs_off_t pos = f->pos;
    // Copy the rest of the old version behind what was written.
    lfs_block_t rblock = kNull;
    lfs_off_t roff = lfs->cfg->block_size;
    while (f->pos < f->size) {
        if (roff == lfs->cfg->block_size) {
            int err = CtzFind(lfs, &lfs->rcache, f->head, f->size, f->pos, &rblock, &roff);
            if (err) {
                return err;
            }
        }
        uint8_t buf[kChunk];
        lfs_size_t n = Min(Min(f->size - f->pos, kChunk), lfs->cfg->block_size - roff);
        int err = Read(lfs, nullptr, &lfs->rcache, rblock, roff, buf, n);
        if (err) {
            return err;
        }
        roff += n;
        lfs_ssize_t res = lfs_file_write(lfs, f, buf, n);
        if (res < 0) {
            return int(res);
        }
    }
    while (true) {
        int err = Flush(lfs, &f->cache, &lfs->rcache);
        if (err == LFS_ERR_CORRUPT) {
            err = FileRelocate(lfs, f);
            if (err) {
                return err;
            }
            continue;
        }
        if (err) {
            return err;
        }
        break;
    }
    f->head = f->block;
    f->size = f->pos;
    f->flags &= ~kWriting;
    f->flags |= kDirty;
    f->pos = pos;
    return 0;
}

bool ConfigValid(const struct lfs_config *c) {
    if (!c || !c->read || !c->prog || !c->erase || !c->sync || !c->read_buffer || !c->prog_buffer ||
        !c->lookahead_buffer || !c->file_buffer) {
        return false;
    }
    if (c->read_size == 0 || c->prog_size == 0 || c->prog_size % c->read_size != 0 ||
        c->block_size == 0 || c->block_size % c->prog_size != 0 || c->block_size > kLenMask) {
        return false;
    }
    if (c->block_size <= 8) {
        return false;
    }
    // Room for the most skip-list pointers a block can need.
    uint32_t q = 0xFFFFFFFFu / (c->block_size - 8);
    uint32_t ceil_log2 = q <= 1 ? 0 : 32u - uint32_t(__builtin_clz(q - 1));
    if (4 * ceil_log2 > c->block_size) {
        return false;
    }
    return c->block_count >= 4 && c->lookahead > 0 && c->lookahead % 32 == 0;
}

int Init(lfs_t *lfs, const struct lfs_config *cfg) {
    if (!lfs || !ConfigValid(cfg)) {
        return LFS_ERR_INVAL;
    }
    lfs->cfg = cfg;
    lfs->rcache.buffer = static_cast<uint8_t *>(cfg->read_buffer);
    CacheDrop(&lfs->rcache);
    lfs->rcache.off = 0;
    lfs->pcache.buffer = static_cast<uint8_t *>(cfg->prog_buffer);
    lfs->pcache.off = 0;
    CacheZero(lfs, &lfs->pcache);
    lfs->free.bits = static_cast<uint8_t *>(cfg->lookahead_buffer);
    memset(lfs->free.bits, 0, cfg->lookahead / 8);
    lfs->free.off = 0;
    lfs->free.size = 0;
    lfs->free.i = 0;
    lfs->free.ack = cfg->block_count;
    lfs->root[0] = kNull;
    lfs->root[1] = kNull;
    lfs->dirs = nullptr;
    lfs->file = nullptr;
    lfs->deorphaned = 0;
    lfs->moving = 0;
    lfs->depth = 0;
    return 0;
}

int PrepareWrite(lfs_t *lfs) {
    return lfs->deorphaned ? 0 : Deorphan(lfs);
}

}  // namespace

// ---- public interface ----

uint32_t lfs_crc(uint32_t crc, const void *buffer, lfs_size_t size) {
    static const uint32_t table[16] = {
        0x00000000, 0x1db71064, 0x3b6e20c8, 0x26d930ac, 0x76dc4190, 0x6b6b51f4,
        0x4db26158, 0x5005713c, 0xedb88320, 0xf00f9344, 0xd6d6a3e8, 0xcb61b38c,
        0x9b64c2b0, 0x86d3d2d4, 0xa00ae278, 0xbdbdf21c,
    };
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    for (lfs_size_t i = 0; i < size; i++) {
        crc = (crc >> 4) ^ table[(crc ^ (data[i] >> 0)) & 0xf];
        crc = (crc >> 4) ^ table[(crc ^ (data[i] >> 4)) & 0xf];
    }
    return crc;
}

// Block n "starts" at the virtual position n*(B-8) + 4*popcount(n), counting
// its pointers as data; this inverts that.
lfs_off_t lfs_ctz_index(lfs_size_t block_size, lfs_off_t pos, lfs_off_t *off) {
    const lfs_off_t w = block_size - 8;
    lfs_off_t i = pos / w;
    if (i == 0) {
        *off = pos;
        return 0;
    }
    i = (pos - 4 * (Popc(i - 1) + 2)) / w;
    *off = pos - w * i - 4 * Popc(i);
    return i;
}

int lfs_format(lfs_t *lfs, const struct lfs_config *cfg) {
    int err = Init(lfs, cfg);
    if (err) {
        return err;
    }
    lfs->free.size = Min(cfg->lookahead, cfg->block_count);
    AllocAck(lfs);

    lfs_dir_t superdir{};
    err = DirAlloc(lfs, &superdir);
    if (err) {
        return err;
    }
    lfs_dir_t root{};
    err = DirAlloc(lfs, &root);
    if (err) {
        return err;
    }
    err = Commit(lfs, &root, nullptr, 0);
    if (err) {
        return err;
    }
    PairCopy(lfs->root, root.pair);

    uint8_t sb[kSuperEntry];
    sb[0] = kTypeSuperblock;
    sb[1] = 20;
    sb[2] = 0;
    sb[3] = 8;
    Put32(sb + 4, root.pair[0]);
    Put32(sb + 8, root.pair[1]);
    Put32(sb + 12, cfg->block_size);
    Put32(sb + 16, cfg->block_count);
    Put32(sb + 20, LFS_DISK_VERSION);
    memcpy(sb + 24, "littlefs", 8);
    PairCopy(superdir.tail, root.pair);
    superdir.size = kHeader + kSuperEntry + 4;

    // Both blocks of the superblock pair get a copy; one good copy suffices.
    bool valid = false;
    for (int i = 0; i < 2; i++) {
        const Region r = {kHeader, kSuperEntry, sb, kSuperEntry};
        err = Commit(lfs, &superdir, &r, 1);
        if (err && err != LFS_ERR_CORRUPT) {
            return err;
        }
        valid = valid || !err;
    }
    if (!valid) {
        return LFS_ERR_CORRUPT;
    }
    err = Fetch(lfs, &superdir, kSuperPair);
    if (err) {
        return err;
    }
    AllocAck(lfs);
    return 0;
}

int lfs_mount(lfs_t *lfs, const struct lfs_config *cfg) {
    int err = Init(lfs, cfg);
    if (err) {
        return err;
    }
    lfs_dir_t dir{};
    err = Fetch(lfs, &dir, kSuperPair);
    if (err && err != LFS_ERR_CORRUPT) {
        return err;
    }
    uint8_t sb[kSuperEntry];
    if (!err) {
        err = Read(lfs, nullptr, &lfs->rcache, dir.pair[0], kHeader, sb, kSuperEntry);
    }
    if (err == LFS_ERR_CORRUPT || (!err && memcmp(sb + 24, "littlefs", 8) != 0)) {
        return LFS_ERR_CORRUPT;
    }
    if (err) {
        return err;
    }
    const uint32_t version = Get32(sb + 20);
    if ((version >> 16) != (LFS_DISK_VERSION >> 16) ||
        (version & 0xFFFF) > (LFS_DISK_VERSION & 0xFFFF)) {
        return LFS_ERR_INVAL;
    }
    lfs->root[0] = Get32(sb + 4);
    lfs->root[1] = Get32(sb + 8);
    return 0;
}

int lfs_unmount(lfs_t *lfs) {
    lfs->dirs = nullptr;
    lfs->file = nullptr;
    return 0;
}

int lfs_mkdir(lfs_t *lfs, const char *path) {
    int err = PrepareWrite(lfs);
    if (err) {
        return err;
    }
    lfs_dir_t cwd{};
    lfs_entry_t e{};
    err = FindPath(lfs, &cwd, &e, &path, nullptr);
    if (!LastNameMissing(err, path)) {
        return err ? err : LFS_ERR_EXIST;
    }
    const size_t len = strlen(path);
    if (len > LFS_NAME_MAX) {
        return LFS_ERR_INVAL;
    }
    // Link the new directory after the parent's last pair, even when the
    // lookup stopped early on a hidden moved entry.
    while (cwd.size & kContinues) {
        err = FollowTail(lfs, &cwd);
        if (err) {
            return err;
        }
    }
    AllocAck(lfs);
    lfs_dir_t dir{};
    err = DirAlloc(lfs, &dir);
    if (err) {
        return err;
    }
    PairCopy(dir.tail, cwd.tail);
    err = Commit(lfs, &dir, nullptr, 0);
    if (err) {
        return err;
    }
    e.type = LFS_TYPE_DIR;
    e.elen = 8;
    e.alen = 0;
    e.nlen = uint8_t(len);
    e.data[0] = dir.pair[0];
    e.data[1] = dir.pair[1];
    PairCopy(cwd.tail, dir.pair);
    err = DirAppend(lfs, &cwd, &e, path);
    if (err) {
        return err;
    }
    AllocAck(lfs);
    return 0;
}

int lfs_remove(lfs_t *lfs, const char *path) {
    int err = PrepareWrite(lfs);
    if (err) {
        return err;
    }
    lfs_dir_t cwd{};
    lfs_entry_t e{};
    bool root = false;
    err = FindPath(lfs, &cwd, &e, &path, &root);
    if (err) {
        return err;
    }
    if (root) {
        return LFS_ERR_INVAL;
    }
    lfs_dir_t dir{};
    if (e.type == LFS_TYPE_DIR) {
        err = Fetch(lfs, &dir, e.data);
        if (err) {
            return err;
        }
        if (dir.size != kEmptyDir) {
            return LFS_ERR_NOTEMPTY;
        }
    }
    err = DirRemove(lfs, &cwd, &e);
    if (err) {
        return err;
    }
    if (e.type == LFS_TYPE_DIR) {
        // Take the removed directory out of the threaded list.
        int res = Pred(lfs, e.data, &cwd);
        if (res <= 0) {
            return res;
        }
        PairCopy(cwd.tail, dir.tail);
        return Commit(lfs, &cwd, nullptr, 0);
    }
    return 0;
}

int lfs_rename(lfs_t *lfs, const char *oldpath, const char *newpath) {
    int err = PrepareWrite(lfs);
    if (err) {
        return err;
    }
    lfs_dir_t oldcwd{};
    lfs_entry_t olde{};
    bool root = false;
    err = FindPath(lfs, &oldcwd, &olde, &oldpath, &root);
    if (err) {
        return err;
    }
    if (root) {
        return LFS_ERR_INVAL;
    }

    // Check the target before writing anything, so that a rename that
    // fails leaves no moved flag behind (1.7.2 leaves one until the next
    // repair pass, and a flagged empty file can then vanish). Renaming an
    // entry onto itself does nothing (1.7.2 would delete it), and a
    // directory cannot move into itself.
    {
        lfs_dir_t cwd{};
        lfs_entry_t e{};
        const char *rest = newpath;
        const lfs_block_t oldpair[2] = {olde.data[0], olde.data[1]};
        FindResult res{false, olde.type == LFS_TYPE_DIR ? oldpair : nullptr, false};
        err = Find(lfs, &cwd, &e, &rest, &res);
        if (err && !LastNameMissing(err, rest)) {
            return err;
        }
        if (!err) {
            if (res.root) {
                return LFS_ERR_INVAL;
            }
            if (PairOverlap(cwd.pair, oldcwd.pair) && e.off == olde.off) {
                return 0;
            }
            if ((e.type & kTypeMask) != (olde.type & kTypeMask)) {
                return LFS_ERR_ISDIR;
            }
            if (e.type == LFS_TYPE_DIR) {
                lfs_dir_t target{};
                err = Fetch(lfs, &target, e.data);
                if (err) {
                    return err;
                }
                if (target.size != kEmptyDir) {
                    return LFS_ERR_NOTEMPTY;
                }
            }
        } else if (strlen(rest) > LFS_NAME_MAX) {
            return LFS_ERR_INVAL;
        }
        if (res.through) {
            return LFS_ERR_INVAL;
        }
    }

    // 1: flag the source as moved.
    olde.type |= kMoved;
    err = DirUpdate(lfs, &oldcwd, &olde, nullptr);
    if (err) {
        return err;
    }

    // 2: write the target entry.
    lfs_dir_t newcwd{};
    lfs_entry_t preve{};
    err = FindPath(lfs, &newcwd, &preve, &newpath, nullptr);
    if (err && !LastNameMissing(err, newpath)) {
        return err;
    }
    const bool prevexists = err != LFS_ERR_NOENT;
    lfs_dir_t prevdir{};
    if (prevexists) {
        if ((preve.type & kTypeMask) != (olde.type & kTypeMask)) {
            return LFS_ERR_ISDIR;
        }
        if (preve.type == LFS_TYPE_DIR) {
            err = Fetch(lfs, &prevdir, preve.data);
            if (err) {
                return err;
            }
            if (prevdir.size != kEmptyDir) {
                return LFS_ERR_NOTEMPTY;
            }
        }
    }
    lfs_entry_t newe = olde;
    newe.type &= kTypeMask;
    newe.nlen = uint8_t(strlen(newpath));
    if (prevexists) {
        newe.off = preve.off;
        err = DirUpdate(lfs, &newcwd, &newe, newpath);
    } else {
        err = DirAppend(lfs, &newcwd, &newe, newpath);
    }
    if (err) {
        return err;
    }

    // 3: remove the flagged source, found again with the moved check off.
    lfs->moving = 1;
    err = FindPath(lfs, &oldcwd, &olde, &oldpath, nullptr);
    lfs->moving = 0;
    if (err) {
        return err;
    }
    err = DirRemove(lfs, &oldcwd, &olde);
    if (err) {
        return err;
    }

    // 4: a replaced directory leaves the threaded list.
    if (prevexists && preve.type == LFS_TYPE_DIR) {
        int res = Pred(lfs, preve.data, &newcwd);
        if (res <= 0) {
            return res;
        }
        PairCopy(newcwd.tail, prevdir.tail);
        return Commit(lfs, &newcwd, nullptr, 0);
    }
    return 0;
}

int lfs_stat(lfs_t *lfs, const char *path, struct lfs_info *info) {
    lfs_dir_t cwd{};
    lfs_entry_t e{};
    bool root = false;
    int err = FindPath(lfs, &cwd, &e, &path, &root);
    if (err) {
        return err;
    }
    memset(info, 0, sizeof(*info));
    info->type = e.type & kTypeMask;
    info->size = info->type == LFS_TYPE_REG ? e.data[1] : 0;
    if (root) {
        info->name[0] = '/';
        return 0;
    }
    return ReadName(lfs, cwd.pair[0], e, info->name);
}

int lfs_file_open(lfs_t *lfs, lfs_file_t *file, const char *path, int flags) {
    const uint32_t mode = uint32_t(flags) & 3;
    if (mode == 0) {
        return LFS_ERR_INVAL;
    }
    if (mode != LFS_O_RDONLY) {
        int err = PrepareWrite(lfs);
        if (err) {
            return err;
        }
    }
    lfs_dir_t cwd{};
    lfs_entry_t e{};
    int err = FindPath(lfs, &cwd, &e, &path, nullptr);
    if (err && !LastNameMissing(err, path)) {
        return err;
    }
    if (err) {
        if (!(flags & LFS_O_CREAT)) {
            return LFS_ERR_NOENT;
        }
        const size_t len = strlen(path);
        if (len > LFS_NAME_MAX) {
            return LFS_ERR_INVAL;
        }
        e.type = LFS_TYPE_REG;
        e.elen = 8;
        e.alen = 0;
        e.nlen = uint8_t(len);
        e.data[0] = kNull;
        e.data[1] = 0;
        err = DirAppend(lfs, &cwd, &e, path);
        if (err) {
            return err;
        }
    } else if (e.type == LFS_TYPE_DIR) {
        return LFS_ERR_ISDIR;
    } else if (flags & LFS_O_EXCL) {
        return LFS_ERR_EXIST;
    } else if (e.data[1] != 0) {
        // A size the device cannot hold is corrupt (as for the block collection); past
        // LFS_FILE_MAX it would also read as a negative lfs_file_size.
        lfs_off_t unused = 0;
        if (CtzIndex(lfs, e.data[1] - 1, &unused) >= lfs->cfg->block_count) {
            return LFS_ERR_CORRUPT;
        }
    }

    PairCopy(file->pair, cwd.pair);
    file->poff = e.off;
    file->head = e.data[0];
    file->size = e.data[1];
    file->flags = uint32_t(flags) & kOpenMask;
    file->pos = 0;
    file->block = kNull;
    file->off = 0;
    if (flags & LFS_O_TRUNC) {
        if (file->size != 0) {
            file->flags |= kDirty;
        }
        file->head = kNull;
        file->size = 0;
    }
    // Checked after creating, as 1.7.2 does.
    if (lfs->file) {
        return LFS_ERR_NOMEM;
    }
    file->cache.buffer = static_cast<uint8_t *>(lfs->cfg->file_buffer);
    file->cache.off = 0;
    if (mode == LFS_O_RDONLY) {
        CacheDrop(&file->cache);
    } else {
        CacheZero(lfs, &file->cache);
    }
    lfs->file = file;
    return 0;
}

int lfs_file_close(lfs_t *lfs, lfs_file_t *file) {
    int err = lfs_file_sync(lfs, file);
    if (lfs->file == file) {
        lfs->file = nullptr;
    }
    return err;
}

int lfs_file_sync(lfs_t *lfs, lfs_file_t *file) {
    int err = FileFlush(lfs, file);
    if (err) {
        return err;
    }
    if (!(file->flags & kDirty) || (file->flags & kErred) || PairIsNull(file->pair)) {
        return 0;
    }
    lfs_dir_t cwd{};
    err = Fetch(lfs, &cwd, file->pair);
    if (err) {
        return err;
    }
    lfs_entry_t e{};
    err = ReadEntry(lfs, cwd.pair[0], file->poff, &e);
    if (err) {
        return err;
    }
    if ((e.type & kTypeMask) != LFS_TYPE_REG) {
        return LFS_ERR_CORRUPT;
    }
    e.data[0] = file->head;
    e.data[1] = file->size;
    err = DirUpdate(lfs, &cwd, &e, nullptr);
    if (err) {
        return err;
    }
    file->flags &= ~kDirty;
    return 0;
}

lfs_ssize_t lfs_file_read(lfs_t *lfs, lfs_file_t *file, void *buffer, lfs_size_t size) {
    if ((file->flags & 3) == LFS_O_WRONLY) {
        return LFS_ERR_BADF;
    }
    if (file->flags & kWriting) {
        int err = FileFlush(lfs, file);
        if (err) {
            return err;
        }
    }
    if (file->pos >= file->size) {
        return 0;
    }
    size = Min(Min(size, file->size - file->pos), LFS_FILE_MAX);
    uint8_t *data = static_cast<uint8_t *>(buffer);
    lfs_size_t nsize = size;
    while (nsize > 0) {
        if (!(file->flags & kReading) || file->off == lfs->cfg->block_size) {
            int err = CtzFind(lfs, &lfs->rcache, file->head, file->size, file->pos, &file->block,
                              &file->off);
            if (err) {
                return err;
            }
            file->flags |= kReading;
        }
        lfs_size_t diff = Min(nsize, lfs->cfg->block_size - file->off);
        int err = Read(lfs, nullptr, &file->cache, file->block, file->off, data, diff);
        if (err) {
            return err;
        }
        file->pos += diff;
        file->off += diff;
        data += diff;
        nsize -= diff;
    }
    return lfs_ssize_t(size);
}

lfs_ssize_t lfs_file_write(lfs_t *lfs, lfs_file_t *file, const void *buffer, lfs_size_t size) {
    if ((file->flags & 3) == LFS_O_RDONLY) {
        return LFS_ERR_BADF;
    }
    if (file->flags & kReading) {
        int err = FileFlush(lfs, file);
        if (err) {
            return err;
        }
    }
    if ((file->flags & LFS_O_APPEND) && file->pos < file->size) {
        file->pos = file->size;
    }
    if (uint64_t(file->pos) + size > LFS_FILE_MAX) {
        return LFS_ERR_FBIG;
    }
    if (!(file->flags & kWriting) && file->pos > file->size) {
        // A seek went past the end: fill the gap with zeros.
        const lfs_off_t pos = file->pos;
        file->pos = file->size;
        static const uint8_t zeros[kChunk] = {};
        while (file->pos < pos) {
            lfs_ssize_t res = lfs_file_write(lfs, file, zeros, Min(pos - file->pos, kChunk));
            if (res < 0) {
                return res;
            }
        }
    }
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    lfs_size_t nsize = size;
    while (nsize > 0) {
        if (!(file->flags & kWriting) || file->off == lfs->cfg->block_size) {
            if (!(file->flags & kWriting) && file->pos > 0) {
                int err = CtzFind(lfs, &lfs->rcache, file->head, file->size, file->pos - 1,
                                  &file->block, &file->off);
                if (err) {
                    file->flags |= kErred;
                    return err;
                }
                CacheZero(lfs, &file->cache);
            }
            AllocAck(lfs);
            int err =
                CtzExtend(lfs, &file->cache, file->block, file->pos, &file->block, &file->off);
            if (err) {
                file->flags |= kErred;
                return err;
            }
            file->flags |= kWriting;
        }
        lfs_size_t diff = Min(nsize, lfs->cfg->block_size - file->off);
        while (true) {
            int err = Prog(lfs, &file->cache, &lfs->rcache, file->block, file->off, data, diff);
            if (err == LFS_ERR_CORRUPT) {
                err = FileRelocate(lfs, file);
                if (!err) {
                    continue;
                }
            }
            if (err) {
                file->flags |= kErred;
                return err;
            }
            break;
        }
        file->pos += diff;
        file->off += diff;
        data += diff;
        nsize -= diff;
        AllocAck(lfs);
    }
    file->flags &= ~kErred;
    return lfs_ssize_t(size);
}

lfs_soff_t lfs_file_seek(lfs_t *lfs, lfs_file_t *file, lfs_soff_t off, int whence) {
    int err = FileFlush(lfs, file);
    if (err) {
        return err;
    }
    int64_t npos = file->pos;
    if (whence == LFS_SEEK_SET) {
        npos = off;
    } else if (whence == LFS_SEEK_CUR) {
        npos = int64_t(file->pos) + off;
    } else if (whence == LFS_SEEK_END) {
        npos = int64_t(file->size) + off;
    }
    if (npos < 0 || npos > LFS_FILE_MAX) {
        return LFS_ERR_INVAL;
    }
    file->pos = lfs_off_t(npos);
    return lfs_soff_t(npos);
}

int lfs_file_truncate(lfs_t *lfs, lfs_file_t *file, lfs_off_t size) {
    if ((file->flags & 3) == LFS_O_RDONLY) {
        return LFS_ERR_BADF;
    }
    const lfs_off_t oldsize = lfs_off_t(lfs_file_size(lfs, file));
    if (size < oldsize) {
        int err = FileFlush(lfs, file);
        if (err) {
            return err;
        }
        // The new head holds the new last byte (1.7.2 looks up `size`
        // itself, which breaks at block boundaries); size 0 keeps the
        // index-0 block as head, as 1.7.2 does.
        lfs_off_t unused = 0;
        err = CtzFind(lfs, &lfs->rcache, file->head, file->size, size ? size - 1 : 0, &file->head,
                      &unused);
        if (err) {
            return err;
        }
        file->size = size;
        file->flags |= kDirty;
    } else if (size > oldsize) {
        const lfs_off_t pos = file->pos;
        if (file->pos != oldsize) {
            lfs_soff_t res = lfs_file_seek(lfs, file, 0, LFS_SEEK_END);
            if (res < 0) {
                return res;
            }
        }
        static const uint8_t zeros[kChunk] = {};
        while (file->pos < size) {
            lfs_ssize_t res = lfs_file_write(lfs, file, zeros, Min(size - file->pos, kChunk));
            if (res < 0) {
                return res;
            }
        }
        lfs_soff_t res = lfs_file_seek(lfs, file, lfs_soff_t(pos), LFS_SEEK_SET);
        if (res < 0) {
            return res;
        }
    }
    return 0;
}

lfs_soff_t lfs_file_tell(lfs_t *lfs, lfs_file_t *file) {
    (void)lfs;
    return lfs_soff_t(file->pos);
}

int lfs_file_rewind(lfs_t *lfs, lfs_file_t *file) {
    lfs_soff_t res = lfs_file_seek(lfs, file, 0, LFS_SEEK_SET);
    return res < 0 ? res : 0;
}

lfs_soff_t lfs_file_size(lfs_t *lfs, lfs_file_t *file) {
    (void)lfs;
    if (file->flags & kWriting) {
        return lfs_soff_t(file->pos > file->size ? file->pos : file->size);
    }
    return lfs_soff_t(file->size);
}

int lfs_dir_open(lfs_t *lfs, lfs_dir_t *dir, const char *path) {
    lfs_entry_t e{};
    int err = FindPath(lfs, dir, &e, &path, nullptr);
    if (err) {
        return err;
    }
    if (e.type != LFS_TYPE_DIR) {
        return LFS_ERR_NOTDIR;
    }
    dir->hops = 0;
    err = Fetch(lfs, dir, e.data);
    if (err) {
        return err;
    }
    PairCopy(dir->head, dir->pair);
    dir->pos = kHeader - 2;  // "." and ".." come first
    dir->off = kHeader;
    dir->next = lfs->dirs;
    lfs->dirs = dir;
    return 0;
}

int lfs_dir_close(lfs_t *lfs, lfs_dir_t *dir) {
    for (lfs_dir_t **p = &lfs->dirs; *p; p = &(*p)->next) {
        if (*p == dir) {
            *p = dir->next;
            break;
        }
    }
    return 0;
}

int lfs_dir_read(lfs_t *lfs, lfs_dir_t *dir, struct lfs_info *info) {
    memset(info, 0, sizeof(*info));
    if (dir->pos == kHeader - 2 || dir->pos == kHeader - 1) {
        info->type = LFS_TYPE_DIR;
        info->name[0] = '.';
        info->name[1] = dir->pos == kHeader - 1 ? '.' : '\0';
        dir->pos += 1;
        return 1;
    }
    lfs_entry_t e{};
    while (true) {
        int err = DirNext(lfs, dir, &e);
        if (err == LFS_ERR_NOENT) {
            return 0;
        }
        if (err) {
            return err;
        }
        uint8_t type = e.type & kTypeMask;
        if (type != LFS_TYPE_REG && type != LFS_TYPE_DIR) {
            continue;
        }
        if (e.type & kMoved) {
            int moved = Moved(lfs, e.data);
            if (moved < 0) {
                return moved;
            }
            if (moved) {
                continue;
            }
        }
        info->type = type;
        info->size = type == LFS_TYPE_REG ? e.data[1] : 0;
        err = ReadName(lfs, dir->pair[0], e, info->name);
        return err ? err : 1;
    }
}

int lfs_dir_seek(lfs_t *lfs, lfs_dir_t *dir, lfs_off_t off) {
    int err = lfs_dir_rewind(lfs, dir);
    if (err) {
        return err;
    }
    dir->pos = off;
    while (off > (dir->size & kLenMask)) {
        off -= dir->size & kLenMask;
        if (!(dir->size & kContinues)) {
            return LFS_ERR_INVAL;
        }
        err = FollowTail(lfs, dir);
        if (err) {
            return err;
        }
    }
    dir->off = off;
    return 0;
}

lfs_soff_t lfs_dir_tell(lfs_t *lfs, lfs_dir_t *dir) {
    (void)lfs;
    return lfs_soff_t(dir->pos);
}

int lfs_dir_rewind(lfs_t *lfs, lfs_dir_t *dir) {
    const lfs_block_t head[2] = {dir->head[0], dir->head[1]};
    dir->hops = 0;
    int err = Fetch(lfs, dir, head);
    if (err) {
        return err;
    }
    dir->pos = kHeader - 2;
    dir->off = kHeader;
    return 0;
}

int lfs_traverse(lfs_t *lfs, int (*cb)(void *data, lfs_block_t block), void *data) {
    return Traverse(lfs, cb, data);
}
