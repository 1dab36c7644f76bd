/*
 * Backs the littlefs device callbacks with a plain byte vector. The constructor stores the
 * object's own address in cfg.context and each callback recovers it there, so all of them share
 * one set of counters, power state and block lists. A program or erase passes the call limit, the
 * geometry check and the power budget before it changes any byte. CutAfter and PowerOn touch only
 * the power state, so the image survives a cut and can be mounted again.
 */
#include "ramdisk.h"

#include <stdlib.h>
#include <string.h>

namespace {

RamDisk *Disk(const lfs_config *c) {
    return static_cast<RamDisk *>(c->context);
}

// With a limit of 100, the first 100 counted calls pass and the next read, program or erase
// aborts. ResetCounters restarts this budget too.
void CountCall(RamDisk *d) {
    if (d->call_limit && d->reads + d->progs + d->erases + d->syncs >= d->call_limit) {
        abort();
    }
}

void Violation(RamDisk *d) {
    d->violations++;
    if (d->abort_on_violation) {
        abort();
    }
}

// Counts a program or erase against the power budget. Returns false when
// the power is (now) off; *partial says the call may still be half done.
bool Powered(RamDisk *d, bool *partial) {
    *partial = false;
    if (d->dead) {
        return false;
    }
    // After CutAfter(2, true) two calls pass, and the third finds 0 and alone gets *partial; later
    // ones stop at dead. A negative budget is never used up.
    if (d->ops_left == 0) {
        d->dead = true;
        *partial = d->torn;
        return false;
    }
    if (d->ops_left > 0) {
        d->ops_left--;
    }
    return true;
}

int Read(const lfs_config *c, lfs_block_t block, lfs_off_t off, void *buffer, lfs_size_t size) {
    RamDisk *d = Disk(c);
    CountCall(d);
    // Checked before the power state, so a malformed call counts as a violation even with the
    // power off.
    if (block >= c->block_count || off % c->read_size || size % c->read_size ||
        off + size > c->block_size) {
        Violation(d);
        return LFS_ERR_IO;
    }
    if (d->dead) {
        return LFS_ERR_IO;
    }
    d->reads++;
    d->read_bytes += size;
    memcpy(buffer, d->Block(block) + off, size);
    return 0;
}

int Prog(const lfs_config *c, lfs_block_t block, lfs_off_t off, const void *buffer,
         lfs_size_t size) {
    RamDisk *d = Disk(c);
    CountCall(d);
    if (block >= c->block_count || off % c->prog_size || size % c->prog_size ||
        off + size > c->block_size) {
        Violation(d);
        return LFS_ERR_IO;
    }
    uint8_t *dst = d->Block(block) + off;
    bool partial = false;
    if (Powered(d, &partial)) {
        // One violation per call is enough, hence the break; the data is still programmed below.
        for (lfs_size_t i = 0; i < size; i++) {
            if (dst[i] != 0xFF) {
                Violation(d);
                break;
            }
        }
    } else {
        if (partial) {
            // The first half of the page made it.
            const uint8_t *src = static_cast<const uint8_t *>(buffer);
            for (lfs_size_t i = 0; i < size / 2; i++) {
                dst[i] &= src[i];
            }
        }
        return LFS_ERR_IO;
    }
    d->progs++;
    d->prog_bytes += size;
    // The call is counted, but the image keeps its old bytes.
    if (d->bad.count(block)) {
        return LFS_ERR_CORRUPT;
    }
    const uint8_t *src = static_cast<const uint8_t *>(buffer);
    // On erased flash a silent block stores 0x41 as 0x51.
    const uint8_t flip = d->silent.count(block) ? 0x10 : 0x00;
    for (lfs_size_t i = 0; i < size; i++) {
        dst[i] &= src[i] ^ flip;  // NOR flash: programming only clears bits
    }
    return 0;
}

int Erase(const lfs_config *c, lfs_block_t block) {
    RamDisk *d = Disk(c);
    CountCall(d);
    if (block >= c->block_count) {
        Violation(d);
        return LFS_ERR_IO;
    }
    bool partial = false;
    if (!Powered(d, &partial)) {
        if (partial) {
            // An interrupted erase leaves a mess in the block.
            uint8_t *b = d->Block(block);
            for (lfs_size_t i = 0; i < c->block_size; i++) {
                // Depends only on the old byte and its offset, so a torn trial repeats exactly:
                // 0xFF at offset 0 becomes 0xE1.
                b[i] = uint8_t(b[i] * 31u + i);
            }
        }
        return LFS_ERR_IO;
    }
    d->erases++;
    if (d->bad.count(block)) {
        return LFS_ERR_CORRUPT;
    }
    memset(d->Block(block), 0xFF, c->block_size);
    return 0;
}

// Does not spend the power budget, so a cut falls only on a program or erase.
int Sync(const lfs_config *c) {
    RamDisk *d = Disk(c);
    if (d->dead) {
        return LFS_ERR_IO;
    }
    d->syncs++;
    return 0;
}

}  // namespace

// The config points into this object, so it must stay in place while littlefs uses it. The
// lookahead buffer holds one bit per block: 1024 needs 128 bytes.
RamDisk::RamDisk(lfs_size_t block_count, lfs_size_t block_size, lfs_size_t read_size,
                 lfs_size_t prog_size, lfs_size_t lookahead)
    : image(size_t(block_count) * block_size, 0xFF),
      read_buffer_(read_size),
      prog_buffer_(prog_size),
      lookahead_buffer_(lookahead / 8),
      file_buffer_(prog_size) {
    cfg.context = this;
    cfg.read = Read;
    cfg.prog = Prog;
    cfg.erase = Erase;
    cfg.sync = Sync;
    cfg.read_size = read_size;
    cfg.prog_size = prog_size;
    cfg.block_size = block_size;
    cfg.block_count = block_count;
    cfg.lookahead = lookahead;
    cfg.read_buffer = read_buffer_.data();
    cfg.prog_buffer = prog_buffer_.data();
    cfg.lookahead_buffer = lookahead_buffer_.data();
    cfg.file_buffer = file_buffer_.data();
}

void RamDisk::ResetCounters() {
    reads = progs = erases = syncs = 0;
    read_bytes = prog_bytes = 0;
}

void RamDisk::CutAfter(int64_t ops, bool torn_op) {
    ops_left = ops;
    torn = torn_op;
    dead = false;
}

void RamDisk::PowerOn() {
    ops_left = -1;
    torn = false;
    dead = false;
}

uint32_t RamDisk::Word(lfs_block_t b, lfs_off_t off) const {
    const uint8_t *p = image.data() + size_t(b) * cfg.block_size + off;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
