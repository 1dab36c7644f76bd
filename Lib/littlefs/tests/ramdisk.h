// In-memory NOR flash for the littlefs tests, benchmark and fuzzer: counts
// every device call, checks each one against the geometry and the
// erase-before-program rule, and can cut the power or fail chosen blocks.
#ifndef TARVIK_LFS_TESTS_RAMDISK_H
#define TARVIK_LFS_TESTS_RAMDISK_H

#include <stddef.h>
#include <stdint.h>

#include <set>
#include <vector>

#include "lfs.h"

struct RamDisk {
    explicit RamDisk(lfs_size_t block_count, lfs_size_t block_size = 4096,
                     lfs_size_t read_size = 256, lfs_size_t prog_size = 256,
                     lfs_size_t lookahead = 1024);
    RamDisk(const RamDisk &) = delete;
    RamDisk &operator=(const RamDisk &) = delete;

    lfs_config cfg{};
    std::vector<uint8_t> image;  // erased flash reads 0xFF

    // Counters of device calls and bytes moved.
    uint64_t reads = 0, progs = 0, erases = 0, syncs = 0;
    uint64_t read_bytes = 0, prog_bytes = 0;
    // Calls that broke the contract (misaligned, out of range, programming
    // flash that was not erased). Must stay 0.
    uint64_t violations = 0;
    bool abort_on_violation = false;
    // Aborts once this many calls have been made (0: no limit), so that a
    // walk that never ends shows up as a crash under the fuzzer.
    uint64_t call_limit = 0;

    // Power cut: after `ops_left` more programs or erases the device stops
    // accepting anything (-5). A torn cut leaves the interrupted call half done.
    int64_t ops_left = -1;
    bool torn = false;
    bool dead = false;

    // Blocks whose erase or program reports -52 (gone bad), and blocks
    // whose programs report success but store flipped bits.
    std::set<lfs_block_t> bad;
    std::set<lfs_block_t> silent;

    void ResetCounters();
    void CutAfter(int64_t ops, bool torn_op);
    void PowerOn();  // back to normal after a cut
    uint8_t *Block(lfs_block_t b) { return image.data() + size_t(b) * cfg.block_size; }
    uint32_t Word(lfs_block_t b, lfs_off_t off) const;

private:
    std::vector<uint8_t> read_buffer_, prog_buffer_, lookahead_buffer_, file_buffer_;
};

#endif  // TARVIK_LFS_TESTS_RAMDISK_H
