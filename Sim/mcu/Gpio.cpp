#include "Gpio.h"

#include "Mcu.h"

namespace sim {

void Gpio::Reset() {
    // Every pin analog except the debug pins of port A and B, as after a chip reset.
    moder_ = 0xFFFFFFFFu;
    pupdr_ = 0;
    ospeedr_ = 0;
    if (port_ == 0) {
        moder_ = 0xABFFFFFFu;
        pupdr_ = 0x64000000u;
        ospeedr_ = 0x0C000000u;
    } else if (port_ == 1) {
        moder_ = 0xFFFFFEBFu;
        pupdr_ = 0x00000100u;
    }
    otyper_ = odr_ = lckr_ = ascr_ = 0;
    afr_[0] = afr_[1] = 0;
}

bool Gpio::ClockOn() const { return TheMcu().rcc.Enabled(Rcc::AHB2ENR, enableBit_); }

uint32_t Gpio::Read(uint32_t offset) {
    if (!ClockOn()) {
        return 0;  // a port without its clock reads as zeros
    }
    switch (offset) {
    case 0x00: return moder_;
    case 0x04: return otyper_;
    case 0x08: return ospeedr_;
    case 0x0C: return pupdr_;
    case 0x10: {
        uint32_t idr = 0;
        for (int pin = 0; pin < 16; pin++) {
            if (Mode(pin) == 3) continue;  // analog: the input buffer is off
            bool level = levelOf ? levelOf(port_, pin) : (Mode(pin) == 1 ? Latch(pin) : Pull(pin) != 2);
            if (level) idr |= 1u << pin;
        }
        return idr;
    }
    case 0x14: return odr_;
    case 0x18: return 0;
    case 0x1C: return lckr_;
    case 0x20: return afr_[0];
    case 0x24: return afr_[1];
    case 0x28: return 0;
    case 0x2C: return ascr_;
    default: Unmodelled("%s register at offset 0x%X", name_, offset); return 0;
    }
}

void Gpio::Write(uint32_t offset, uint32_t value) {
    if (!ClockOn()) {
        return;  // writes are ignored while the port's clock is off
    }
    uint32_t oldOdr = odr_, oldModer = moder_, oldOtyper = otyper_, oldPupdr = pupdr_;
    switch (offset) {
    case 0x00: moder_ = value; break;
    case 0x04: otyper_ = value & 0xFFFFu; break;
    case 0x08: ospeedr_ = value; break;
    case 0x0C: pupdr_ = value; break;
    case 0x10: break;
    case 0x14: odr_ = value & 0xFFFFu; break;
    case 0x18: odr_ = (odr_ | (value & 0xFFFFu)) & ~(value >> 16); break;
    case 0x1C: lckr_ = value; break;
    case 0x20: afr_[0] = value; break;
    case 0x24: afr_[1] = value; break;
    case 0x28: odr_ &= ~(value & 0xFFFFu); break;
    case 0x2C: ascr_ = value; break;
    default: Unmodelled("%s register at offset 0x%X", name_, offset); break;
    }
    if (odr_ != oldOdr || moder_ != oldModer || otyper_ != oldOtyper || pupdr_ != oldPupdr) {
        TheMcu().PinsChanged(port_);
    }
}

}  // namespace sim
