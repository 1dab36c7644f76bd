// The board's memories, mapped at the chip's own addresses so that firmware pointers,
// the page map and PEEK/POKE behave as on the chip: internal flash (read-only to
// the firmware; written only through the flash controller), the data RAM, system
// memory with the package and calibration words, and the main RAM.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct Profile;

class Memory {
public:
    static constexpr uint32_t kFlashBase = 0x08000000u, kFlashSize = 0x80000u;
    static constexpr uint32_t kSram2Base = 0x10000000u, kSram2Size = 0x10000u;
    static constexpr uint32_t kSysBase = 0x1FFF0000u, kSysSize = 0x8000u;
    static constexpr uint32_t kSram1Base = 0x20000000u, kSram1Size = 0x40000u;

    // Maps every region. The flash contents come from (and reach) the file at
    // `flashPath`, created as a freshly programmed board when missing; an empty path
    // keeps them in memory only. Exits with a message when a region cannot be mapped.
    void Map(const std::string &flashPath, const Profile &profile);
    // SRAM contents at a true power-on: a fixed pattern.
    void PowerOnFill();

    uint8_t *Flash() const { return flashRw_; }
    static bool InFlash(uint32_t a, uint32_t n) { return a >= kFlashBase && a - kFlashBase + n <= kFlashSize; }
    static bool InSram2(uint32_t a, uint32_t n) { return a >= kSram2Base && a - kSram2Base + n <= kSram2Size; }
    static bool InSys(uint32_t a, uint32_t n) { return a >= kSysBase && a - kSysBase + n <= kSysSize; }
    static bool InSram1(uint32_t a, uint32_t n) { return a >= kSram1Base && a - kSram1Base + n <= kSram1Size; }
    static bool Mapped(uint32_t a, uint32_t n) { return InFlash(a, n) || InSram2(a, n) || InSys(a, n) || InSram1(a, n); }

private:
    uint8_t *flashRw_ = nullptr;
    bool mapped_ = false;
};

// A fresh board's internal flash image: the firmware image with its zero block
// (option and saved-variable pages all zero), everything from the program area up erased.
void FillFreshFlash(uint8_t *image);

}  // namespace sim
