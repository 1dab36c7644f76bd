// Reads a board's SPI flash image (spiflash.bin, byte i at chip address i) with our littlefs,
// as a PC would read the chip: the tests check what the board wrote without the board.
//
//   lfs_image IMAGE ls          one line per regular file: its size, a space, its name
//   lfs_image IMAGE cat NAME    the file's bytes on standard output
//
// The geometry is the board's: 4096-byte blocks read and programmed in 256-byte units, as
// many blocks as the image holds. Exits 1 when the image does not mount or the file is
// missing, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lfs.h"

namespace {

constexpr lfs_size_t kBlock = 4096, kUnit = 256, kLookahead = 1024;

std::vector<uint8_t> image;

int Read(const lfs_config *, lfs_block_t block, lfs_off_t off, void *buffer, lfs_size_t size) {
    std::memcpy(buffer, image.data() + size_t(block) * kBlock + off, size);
    return 0;
}

// The image is only read: anything that would change it is refused.
int Prog(const lfs_config *, lfs_block_t, lfs_off_t, const void *, lfs_size_t) {
    return LFS_ERR_IO;
}
int Erase(const lfs_config *, lfs_block_t) {
    return LFS_ERR_IO;
}
int Sync(const lfs_config *) {
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: lfs_image IMAGE ls | lfs_image IMAGE cat NAME\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    std::string command = argv[2];
    if (!((command == "ls" && argc == 3) || (command == "cat" && argc == 4))) return Usage();
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lfs_image: cannot read %s\n", argv[1]);
        return 2;
    }
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (image.size() < 4 * kBlock || image.size() % kBlock != 0) {
        std::fprintf(stderr, "lfs_image: %s is not a whole number of 4 KB blocks\n", argv[1]);
        return 2;
    }

    static uint8_t readBuffer[kUnit], progBuffer[kUnit], lookBuffer[kLookahead / 8],
        fileBuffer[kUnit];
    lfs_config cfg{};
    cfg.read = Read;
    cfg.prog = Prog;
    cfg.erase = Erase;
    cfg.sync = Sync;
    cfg.read_size = kUnit;
    cfg.prog_size = kUnit;
    cfg.block_size = kBlock;
    cfg.block_count = static_cast<lfs_size_t>(image.size() / kBlock);
    cfg.lookahead = kLookahead;
    cfg.read_buffer = readBuffer;
    cfg.prog_buffer = progBuffer;
    cfg.lookahead_buffer = lookBuffer;
    cfg.file_buffer = fileBuffer;

    lfs_t lfs;
    int err = lfs_mount(&lfs, &cfg);
    if (err) {
        std::fprintf(stderr, "lfs_image: the image does not mount (%d)\n", err);
        return 1;
    }
    if (command == "ls") {
        lfs_dir_t dir;
        lfs_info info;
        if (lfs_dir_open(&lfs, &dir, "/") != 0) return 1;
        int found;
        while ((found = lfs_dir_read(&lfs, &dir, &info)) > 0) {
            if (info.type == LFS_TYPE_REG) std::printf("%u %s\n", unsigned(info.size), info.name);
        }
        lfs_dir_close(&lfs, &dir);
        return found < 0 ? 1 : 0;
    }
    lfs_file_t file;
    err = lfs_file_open(&lfs, &file, argv[3], LFS_O_RDONLY);
    if (err) {
        std::fprintf(stderr, "lfs_image: %s: cannot open (%d)\n", argv[3], err);
        return 1;
    }
    uint8_t buf[4096];
    lfs_ssize_t n;
    while ((n = lfs_file_read(&lfs, &file, buf, sizeof buf)) > 0) {
        std::fwrite(buf, 1, size_t(n), stdout);
    }
    lfs_file_close(&lfs, &file);
    return n < 0 ? 1 : 0;
}
