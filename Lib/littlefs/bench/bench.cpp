// Device traffic for writing and reading 1 MiB, with one-byte calls through
// the file cache and with large calls, on the firmware's geometry (4096-byte
// blocks, 256-byte pages, 1024 blocks). Prints the counts; asserts nothing.
#include <stdio.h>

#include <string>
#include <vector>

#include "lfs.h"
#include "ramdisk.h"

namespace {

constexpr size_t kSize = 1 << 20;

// The ratio divides bytes read plus bytes programmed by the payload, so 1 MiB programmed and 1 MiB
// read gives 2.00; erases do not enter it.
void Report(const char *what, const RamDisk &d) {
    printf("%-34s reads %6llu (%8llu B)  progs %5llu (%8llu B)  erases %4llu  total %.2f x\n", what,
           (unsigned long long)d.reads, (unsigned long long)d.read_bytes,
           (unsigned long long)d.progs, (unsigned long long)d.prog_bytes,
           (unsigned long long)d.erases, double(d.read_bytes + d.prog_bytes) / double(kSize));
}

// Returns 1 at the first failure. The chunk must divide kSize, or the last call would run past the
// end of the vectors.
int Run(size_t chunk) {
    RamDisk disk(1024);
    lfs_t lfs{};
    if (lfs_format(&lfs, &disk.cfg) || lfs_mount(&lfs, &disk.cfg)) {
        return 1;
    }
    std::vector<uint8_t> data(kSize);
    for (size_t i = 0; i < kSize; i++) {
        // The product alone repeats every 256 bytes; the shifted term makes offset 2048 hold 1
        // where offset 0 holds 0, so swapped blocks show up.
        data[i] = uint8_t(i * 131 + (i >> 11));
    }
    // Leaves out format and mount traffic, but the open that creates the entry is counted.
    disk.ResetCounters();
    lfs_file_t f{};
    if (lfs_file_open(&lfs, &f, "big", LFS_O_WRONLY | LFS_O_CREAT)) {
        return 1;
    }
    for (size_t i = 0; i < kSize; i += chunk) {
        if (lfs_file_write(&lfs, &f, &data[i], lfs_size_t(chunk)) != lfs_ssize_t(chunk)) {
            return 1;
        }
    }
    // Closing flushes the cached tail and commits the entry, so it must precede the report.
    if (lfs_file_close(&lfs, &f)) {
        return 1;
    }
    std::string label = "write 1 MiB, " + std::to_string(chunk) + "-byte calls";
    Report(label.c_str(), disk);

    // Mounting again empties the caches, so reading starts cold.
    lfs_unmount(&lfs);
    if (lfs_mount(&lfs, &disk.cfg) || lfs_file_open(&lfs, &f, "big", LFS_O_RDONLY)) {
        return 1;
    }
    disk.ResetCounters();
    std::vector<uint8_t> back(kSize);
    for (size_t i = 0; i < kSize; i += chunk) {
        if (lfs_file_read(&lfs, &f, &back[i], lfs_size_t(chunk)) != lfs_ssize_t(chunk)) {
            return 1;
        }
    }
    lfs_file_close(&lfs, &f);
    label = "read 1 MiB, " + std::to_string(chunk) + "-byte calls";
    Report(label.c_str(), disk);
    return back == data ? 0 : 1;
}

}  // namespace

int main() {
    int err = 0;
    for (size_t chunk : {size_t(1), size_t(256), size_t(65536)}) {
        // A failed size does not stop the later ones.
        err |= Run(chunk);
    }
    if (err) {
        printf("FAILED\n");
    }
    return err;
}
