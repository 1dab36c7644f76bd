/*
 * Puts host memory at the chip's own 32-bit addresses, so a firmware pointer is dereferenced
 * directly. Flash is one descriptor mapped twice: a writable view at an address the kernel picks,
 * returned by Flash(), and a read-only view at kFlashBase showing the same bytes. Map does its
 * work once per object. PowerOnFill writes through the fixed RAM addresses, so it must run after
 * Map.
 */
#include "Memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Mcu.h"

namespace sim {

namespace {

[[noreturn]] void Fail(const char *what, uint32_t address) {
    std::fprintf(stderr, "tarvik: cannot map %s at 0x%08X: %s\n", what, address, std::strerror(errno));
    std::exit(2);
}

void *MapAt(uint32_t address, size_t size, int prot, int flags, int fd, const char *what) {
    void *want = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
    void *got = mmap(want, size, prot, flags | MAP_FIXED_NOREPLACE, fd, 0);
    // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may map
    // elsewhere, so the result is compared too.
    if (got == MAP_FAILED || got != want) {
        Fail(what, address);
    }
    return got;
}

}  // namespace

void FillFreshFlash(uint8_t *image) {
    std::memset(image, 0xFF, Memory::kFlashSize);
    // Vector table: the initial stack pointer, then handler addresses in the image.
    uint32_t words[0x190 / 4];
    words[0] = 0x10004000u;
    for (size_t i = 1; i < 0x190 / 4; i++) {
        // The base is odd and the step even, so bit 0 (Thumb state) stays set in every handler
        // address: entry 1 is 0x080019D1.
        words[i] = 0x08001991u + static_cast<uint32_t>(i) * 0x40;
    }
    std::memcpy(image, words, sizeof(words));
    std::memset(image + 0x190, 0, 0x1800);  // the zero block: options and saved variables
    // The rest of the firmware image: code-like bytes from a fixed generator.
    uint32_t x = 0x2545F491u;
    // A nonzero xorshift state never becomes zero, so the sequence does not die out. Bytes from
    // 0x32000 up keep the erased value 0xFF.
    for (uint32_t i = 0x1990; i < 0x32000; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<uint8_t>(x);
    }
}

void Memory::Map(const std::string &flashPath, const Profile &profile) {
    if (mapped_) {
        return;
    }
    int fd;
    if (flashPath.empty()) {
        fd = memfd_create("tarvik-flash", 0);
        if (fd < 0 || ftruncate(fd, kFlashSize) != 0) Fail("internal flash", kFlashBase);
    } else {
        fd = open(flashPath.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "tarvik: cannot open %s: %s\n", flashPath.c_str(), std::strerror(errno));
            std::exit(2);
        }
        off_t size = lseek(fd, 0, SEEK_END);
        if (size != 0 && size != static_cast<off_t>(kFlashSize)) {
            std::fprintf(stderr, "tarvik: %s is %lld bytes, not the %u of the internal flash\n",
                         flashPath.c_str(), static_cast<long long>(size), kFlashSize);
            std::exit(2);
        }
        if (size == 0 && ftruncate(fd, kFlashSize) != 0) Fail("internal flash", kFlashBase);
    }
    // MAP_SHARED on both views makes a write here visible at kFlashBase and carries it to the
    // file.
    flashRw_ = static_cast<uint8_t *>(mmap(nullptr, kFlashSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (flashRw_ == MAP_FAILED) Fail("internal flash", kFlashBase);
    // A new file (all zeros from ftruncate) becomes a freshly programmed board.
    bool blank = true;
    // A filled image starts with 0x10004000 and an erased one with 0xFF, so neither is taken for
    // blank.
    for (uint32_t i = 0; i < 16 && blank; i++) blank = flashRw_[i] == 0;
    if (blank) FillFreshFlash(flashRw_);
    MapAt(kFlashBase, kFlashSize, PROT_READ, MAP_SHARED, fd, "internal flash");
    // The mappings outlive the descriptor.
    close(fd);

    MapAt(kSram2Base, kSram2Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, "data RAM");
    MapAt(kSram1Base, kSram1Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, "main RAM");
    auto *sys = static_cast<uint8_t *>(
        MapAt(kSysBase, kSysSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, "system memory"));
    std::memset(sys, 0xFF, kSysSize);
    auto put16 = [&](uint32_t address, uint16_t v) { std::memcpy(sys + (address - kSysBase), &v, 2); };
    uint32_t package = profile.packageWord;
    std::memcpy(sys + (0x1FFF7500u - kSysBase), &package, 4);
    put16(0x1FFF75AAu, profile.vrefintCal);
    put16(0x1FFF75A8u, profile.tsCal1);
    put16(0x1FFF75CAu, profile.tsCal2);
    // Protection comes last, since the fill and the calibration words above are written through
    // this same mapping.
    mprotect(sys, kSysSize, PROT_READ);
    mapped_ = true;
}

void Memory::PowerOnFill() {
    std::memset(reinterpret_cast<void *>(static_cast<uintptr_t>(kSram1Base)), 0xA5, kSram1Size);
    std::memset(reinterpret_cast<void *>(static_cast<uintptr_t>(kSram2Base)), 0xA5, kSram2Size);
}

}  // namespace sim
