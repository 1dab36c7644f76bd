/*
 * Models unlocking, erasing and programming of the flash. Software writes the two keys, sets the
 * mode in CR, and then either starts an erase or sends two word writes through BusWrite. The
 * memory contents change at once, while the busy flag stays up until a scheduled event ends the
 * operation. Failures are recorded as flags in sr_.
 */
#include "FlashCtl.h"

#include <cstring>

#include "Mcu.h"

namespace sim {

namespace {
constexpr uint32_t SR_EOP = 1u << 0, SR_PROGERR = 1u << 3, SR_WRPERR = 1u << 4,
                   SR_PGAERR = 1u << 5, SR_SIZERR = 1u << 6, SR_PGSERR = 1u << 7,
                   SR_OPTVERR = 1u << 15, SR_BSY = 1u << 16;
constexpr uint32_t CR_PG = 1u << 0, CR_PER = 1u << 1, CR_MER1 = 1u << 2, CR_STRT = 1u << 16,
                   CR_LOCK = 1u << 31;
constexpr uint32_t kKey1 = 0x45670123u, kKey2 = 0xCDEF89ABu;
}  // namespace

void FlashCtl::Reset() {
    // A completion left over from before the reset would otherwise set EOP in the fresh status.
    TheMcu().sched.Cancel(event_);
    acr_ = 0x600;
    cr_ = CR_LOCK | 0x40000000u;
    // This flag blocks erasing and programming until software clears it by writing 1.
    sr_ = TheMcu().profile.flashOptionError ? SR_OPTVERR : 0;
    optr_ = 0xFFEFF8AAu;
    keyStep_ = 0;
    haveLow_ = false;
}

// The caller must have checked that nothing is in progress, since event_ holds one completion.
void FlashCtl::StartBusy(Time duration) {
    sr_ |= SR_BSY;
    event_ = TheMcu().sched.After(duration, [this](Time) {
        sr_ &= ~SR_BSY;
        sr_ |= SR_EOP;
    });
}

uint32_t FlashCtl::Read(uint32_t offset) {
    switch (offset) {
    case 0x00: return acr_;
    case 0x10: return sr_;
    case 0x14: return cr_;
    case 0x20: return optr_;
    default: return 0;
    }
}

void FlashCtl::Write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x00: acr_ = value; break;
    case 0x08:  // KEYR: the two keys in order unlock CR; anything else locks until reset
        if (keyStep_ == 0 && value == kKey1) {
            keyStep_ = 1;
        } else if (keyStep_ == 1 && value == kKey2) {
            cr_ &= ~CR_LOCK;
            keyStep_ = 0;
        } else {
            keyStep_ = -1;
        }
        break;
    case 0x10: sr_ &= ~(value & 0xC3FBu); break;  // write 1 to clear the error flags
    case 0x14: {
        if (cr_ & CR_LOCK) {
            return;  // CR is read-only while locked
        }
        // The start bit is not stored, so it reads back as 0.
        cr_ = value & ~CR_STRT;
        if (value & CR_LOCK) {
            cr_ |= CR_LOCK;
            return;
        }
        if ((value & CR_STRT) && (value & (CR_PER | CR_MER1))) {
            // Error flags left from an earlier operation also refuse the erase, so software has to
            // clear them first.
            if (Busy() || (sr_ & (SR_PGSERR | SR_OPTVERR | SR_PROGERR | SR_PGAERR))) {
                sr_ |= SR_PGSERR;
                return;
            }
            // CR = 0x1002A selects page 5, which begins 10240 bytes into the flash. A mass erase
            // ignores the page.
            uint32_t page = (value >> 3) & 0xFFu;
            uint8_t *flash = TheMcu().memory.Flash();
            if (value & CR_MER1) {
                std::memset(flash, 0xFF, Memory::kFlashSize);
                StartBusy(kPageEraseTime * 4);
            } else {
                std::memset(flash + page * 2048u, 0xFF, 2048);
                StartBusy(kPageEraseTime);
            }
        }
        break;
    }
    case 0x20: optr_ = value; break;
    default: break;
    }
}

// Returns true even on failure; the outcome is in sr_.
bool FlashCtl::BusWrite(uint32_t address, uint32_t value) {
    if (!(cr_ & CR_PG) || (cr_ & CR_LOCK) || Busy() || (sr_ & SR_OPTVERR)) {
        sr_ |= SR_PGSERR;
        return true;
    }
    // The first word has to be 8-byte aligned and is just held; flash is untouched until its
    // partner arrives.
    if (!haveLow_) {
        if (address & 7u) {
            sr_ |= SR_PGAERR;
            return true;
        }
        haveLow_ = true;
        lowAddress_ = address;
        lowWord_ = value;
        return true;
    }
    // Dropped before the address check, so a mismatched second word discards the pair and
    // programming starts over with a low word.
    haveLow_ = false;
    if (address != lowAddress_ + 4) {
        sr_ |= SR_PGAERR;
        return true;
    }
    uint8_t *cell = TheMcu().memory.Flash() + (lowAddress_ - Memory::kFlashBase);
    for (int i = 0; i < 8; i++) {
        if (cell[i] != 0xFF) {
            sr_ |= SR_PROGERR;  // only an erased double word can be programmed
            return true;
        }
    }
    std::memcpy(cell, &lowWord_, 4);
    std::memcpy(cell + 4, &value, 4);
    StartBusy(kDoubleWordTime);
    return true;
}

}  // namespace sim
