// Fuzz target: arbitrary contents of the SPI flash chip at power-on, where start-up mounts
// the file system. Every input starts from the image of a board with the file system in
// use (the start-up counter, a saved program, text files, one of them over several blocks,
// and a directory with two files), and its patches then change whole blocks or bytes of
// the first blocks, where that image lies: superblocks, directory pairs and their tails,
// file entries, skip-list pointers. A patch can also give a block a valid checksum after
// its change, so that damaged metadata is read as sound. After power-on, lines that read
// and change the files are typed (the first byte chooses which).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Flash.h"
#include "FuzzBoard.h"
#include "lfs.h"

namespace {

constexpr uint32_t kBlock = 4096, kUnit = 256, kBlocks = fuzz::Session::kSpiFlashSize / kBlock;
constexpr uint32_t kSpan = 32;  // blocks a patch can reach: the base image and erased ones
constexpr uint32_t kOptionPage = 2048;

const char *const kProgram =
    "' saved to the chip\r\n"
    "FOR i = 1 TO 3: PRINT i;: NEXT i\r\n"
    "PRINT \"done\"\r\n";

// Lines that make the board's files, typed after OPTION FLASH 50 (which mounts).
const char *const kMakeFiles[] = {
    "SAVE \"prog\"\r",
    "OPEN \"data.txt\" FOR OUTPUT AS #1: PRINT #1, \"alpha\": PRINT #1, \"beta\": CLOSE #1\r",
    // 10 KB: three blocks, so that the skip-list has pointers of two levels.
    "OPEN \"big.txt\" FOR OUTPUT AS #1: FOR i = 1 TO 250: PRINT #1, STR$(i); "
    "STRING$(36, \"b\"): NEXT i: CLOSE #1\r",
};

// Groups of lines, each typed when its bit of the first byte is set. An open number is
// closed first, as an error may have left it open.
const char *const kReaders[][6] = {
    {"FILES\r", "FILES \"*.txt\"\r", "PRINT VQ.BOOTCOUNT\r"},
    {"f$ = DIR$(\"*\"): DO WHILE f$ <> \"\": PRINT f$: f$ = DIR$(): LOOP\r",
     "PRINT DIR$(\"*.bas\"); DIR$()\r"},
    {"LOAD \"prog\"\r", "LIST\r", "LOAD \"d/x\"\r"},
    {"CLOSE #1\r",
     "OPEN \"data.txt\" FOR INPUT AS #1: DO WHILE NOT EOF(#1): LINE INPUT #1, a$: PRINT a$: "
     "LOOP: CLOSE #1\r",
     "OPEN \"big.txt\" FOR INPUT AS #1: n = 0: DO WHILE NOT EOF(#1): "
     "n = n + LEN(INPUT$(255, #1)): LOOP: PRINT n, LOF(#1): CLOSE #1\r",
     "OPEN \"d/y.txt\" FOR INPUT AS #1: SEEK #1, 4000: PRINT INPUT$(200, #1): CLOSE #1\r"},
    {"CLOSE #1\r", "OPEN \"data.txt\" FOR APPEND AS #1: PRINT #1, \"more\": CLOSE #1\r",
     "OPEN \"new.txt\" FOR OUTPUT AS #1: FOR i = 1 TO 150: PRINT #1, STRING$(50, \"n\"): "
     "NEXT i: CLOSE #1\r",
     "OPEN \"d/x.bas\" FOR RANDOM AS #1: SEEK #1, 3: PRINT #1, \"r\";: CLOSE #1\r",
     "SAVE \"again\"\r"},
    {"NAME \"data.txt\" AS \"renamed.txt\"\r", "NAME \"d/y.txt\" AS \"y.txt\"\r",
     "NAME \"big.txt\" AS \"d/big\"\r", "NAME \"d\" AS \"e\"\r", "FILES\r"},
    {"KILL \"prog.bas\"\r", "KILL \"d/x.bas\"\r", "KILL \"d/y.txt\"\r", "KILL \"d\"\r",
     "KILL \"big.txt\"\r", "KILL \"e/big\"\r"},
    {"FORMAT\r", "SAVE \"after\"\r", "FILES\r", "PRINT VQ.BOOTCOUNT\r"},
};

std::vector<uint8_t> baseChip;     // the whole chip
std::vector<uint8_t> baseOptions;  // the option page: the file system on pin 50

// ---- littlefs on the array itself, for what the firmware cannot make (a directory) ----

uint8_t *chip;

int ChipRead(const lfs_config *, lfs_block_t b, lfs_off_t off, void *buffer, lfs_size_t n) {
    std::memcpy(buffer, chip + b * kBlock + off, n);
    return 0;
}
int ChipProg(const lfs_config *, lfs_block_t b, lfs_off_t off, const void *buffer, lfs_size_t n) {
    const auto *data = static_cast<const uint8_t *>(buffer);
    for (lfs_size_t i = 0; i < n; i++) chip[b * kBlock + off + i] &= data[i];
    return 0;
}
int ChipErase(const lfs_config *, lfs_block_t b) {
    std::memset(chip + b * kBlock, 0xFF, kBlock);
    return 0;
}
int ChipSync(const lfs_config *) {
    return 0;
}

int Check(int result, const char *what) {
    if (result < 0) {
        std::fprintf(stderr, "spiflash: making the base image: %s gives %d\n", what, result);
        std::abort();
    }
    return result;
}

void WriteFile(lfs_t *lfs, const char *name, const std::string &text) {
    lfs_file_t f{};
    Check(lfs_file_open(lfs, &f, name, LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC), name);
    Check(lfs_file_write(lfs, &f, text.data(), static_cast<lfs_size_t>(text.size())), name);
    Check(lfs_file_close(lfs, &f), name);
}

int MarkHighest(void *data, lfs_block_t block) {
    auto *highest = static_cast<lfs_block_t *>(data);
    if (block > *highest) *highest = block;
    return 0;
}

void MakeBase() {
    fuzz::Session session;
    chip = session.SpiFlash();
    std::memset(chip, 0xFF, fuzz::Session::kSpiFlashSize);
    session.bounds.session = 10.0;
    session.bounds.busyLine = 5.0;  // each line once the one before has finished
    session.StoreProgram(kProgram);
    session.Type("OPTION FLASH 50\r");
    for (const char *line : kMakeFiles) session.Type(line);
    session.Run();
    const uint8_t *options = session.Flash() + (FLASH_OPTIONS_ADDR - 0x08000000u);
    baseOptions.assign(options, options + kOptionPage);

    static uint8_t rbuf[kUnit], pbuf[kUnit], look[1024 / 8], fbuf[kUnit];
    lfs_config cfg{};
    cfg.read = ChipRead;
    cfg.prog = ChipProg;
    cfg.erase = ChipErase;
    cfg.sync = ChipSync;
    cfg.read_size = cfg.prog_size = kUnit;
    cfg.block_size = kBlock;
    cfg.block_count = kBlocks;
    cfg.lookahead = 1024;
    cfg.read_buffer = rbuf;
    cfg.prog_buffer = pbuf;
    cfg.lookahead_buffer = look;
    cfg.file_buffer = fbuf;
    lfs_t lfs{};
    Check(lfs_mount(&lfs, &cfg), "mount (the board's file system)");
    Check(lfs_mkdir(&lfs, "d"), "mkdir d");
    WriteFile(&lfs, "d/x.bas", "10 PRINT \"in d\"\r\n");
    std::string y;
    for (int i = 0; y.size() < 5000; i++) y += "line " + std::to_string(i) + " of d/y.txt\r\n";
    WriteFile(&lfs, "d/y.txt", y);
    lfs_info info{};
    for (const char *name : {"bootcount", "prog.bas", "data.txt", "big.txt"}) {
        Check(lfs_stat(&lfs, name, &info), name);
    }
    lfs_block_t highest = 0;
    Check(lfs_traverse(&lfs, MarkHighest, &highest), "traverse");
    Check(lfs_unmount(&lfs), "unmount");
    if (highest + 4 >= kSpan) Check(-1, "the image outgrows the blocks patches reach");
    baseChip.assign(chip, chip + fuzz::Session::kSpiFlashSize);
}

uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The checksum a metadata block of this length needs, stored at its end.
void FixChecksum(uint8_t *block) {
    uint32_t len = Get32(block + 4) & 0x7FFFFFFFu;
    if (len < 20 || len > kBlock) return;
    uint32_t crc = lfs_crc(0xFFFFFFFFu, block, len - 4);
    for (int i = 0; i < 4; i++) block[len - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MakeBase();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return -1;
    const uint8_t *p = data, *end = data + size;
    auto next = [&]() -> uint32_t { return p < end ? *p++ : 0; };
    fuzz::Session session;
    // LOAD erases the program area (seconds): lines wait for the prompt that long.
    session.bounds.session = 10.0;
    session.bounds.busyLine = 4.0;
    std::memcpy(session.Flash() + (FLASH_OPTIONS_ADDR - 0x08000000u), baseOptions.data(),
                kOptionPage);
    uint8_t *flash = session.SpiFlash();
    std::memcpy(flash, baseChip.data(), baseChip.size());
    uint32_t readers = next();
    // Patches: an operation byte, a block, then what the operation needs. Operation & 3:
    // 0 bytes (offset, two bytes little-endian; length; the bytes), 1 erase the block,
    // 2 zero it, 3 copy another block (its number) over it. Operation & 4: then give the
    // block the checksum its size word asks for.
    while (p < end) {
        uint32_t op = next();
        uint8_t *block = flash + (next() % kSpan) * kBlock;
        switch (op & 3) {
            case 0: {
                uint32_t offset = next();
                offset = (offset | next() << 8) % kBlock;
                uint32_t length = next();
                for (uint32_t k = 0; k < length && p < end; k++) {
                    auto b = static_cast<uint8_t>(next());
                    if (offset + k < kBlock) block[offset + k] = b;
                }
                break;
            }
            case 1: std::memset(block, 0xFF, kBlock); break;
            case 2: std::memset(block, 0x00, kBlock); break;
            default: std::memmove(block, flash + (next() % kSpan) * kBlock, kBlock); break;
        }
        if (op & 4) FixChecksum(block);
    }
    for (size_t i = 0; i < sizeof kReaders / sizeof kReaders[0]; i++) {
        if (!(readers & (1u << i))) continue;
        for (const char *line : kReaders[i]) {
            if (line) session.Type(line);
        }
    }
    session.Run();
    return 0;
}
