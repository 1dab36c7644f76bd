// An independent reader of littlefs 1.1 images, written from the format
// alone (its own checksum, its own skip-list walk), used to check what the
// library writes without going through the library.
#ifndef TARVIK_LFS_TESTS_IMAGE_CHECK_H
#define TARVIK_LFS_TESTS_IMAGE_CHECK_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct FsNode {
    bool dir = false;
    std::string data;
    bool operator==(const FsNode &o) const { return dir == o.dir && data == o.data; }
};

// Full path ("/a/b") -> node, root excluded.
using FsTree = std::map<std::string, FsNode>;

uint32_t RefCrc(uint32_t crc, const uint8_t *data, size_t size);

// Decodes the whole tree. With clean set, also demands what a healthy image
// after a completed operation has: no moved entries, no orphan or desynced
// list links, and no block used twice. Returns "" or what is wrong.
std::string DecodeImage(const std::vector<uint8_t> &image, uint32_t block_size,
                        uint32_t block_count, bool clean, FsTree *out);

#endif  // TARVIK_LFS_TESTS_IMAGE_CHECK_H
