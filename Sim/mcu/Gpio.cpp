/*
 * Combines the port registers, the peripherals' outputs and the state of the nets into what each
 * pin drives and what its input buffer sees. Connect must come first: it gives every port bit a
 * net, two driver slots and a listener. Register writes, Reset and SetAlternateOutput then all go
 * through Update, which sets both drivers and ends in InputChanged. Net changes reach InputChanged
 * directly through the listener, and it passes real level changes on to EXTI.
 */
#include "Gpio.h"

#include <cstdio>
#include <cstring>

#include "Mcu.h"

namespace sim {

Gpio::Gpio(const char *name, int port, uint32_t enableBit)
    : name_(name), port_(port), enableBit_(enableBit) {
    // Filling with bytes of -1 works because the elements are int8_t: every function of every pin
    // starts as not driving.
    std::memset(altLevel_, -1, sizeof altLevel_);
}

void Gpio::Connect(Nets &nets) {
    for (int pin = 0; pin < 16; pin++) {
        int physical = PackagePin(port_, pin);
        if (physical) {
            net_[pin] = &nets[physical];
        } else {
            char name[32];
            std::snprintf(name, sizeof name, "P%c%d (not bonded)", "ABCDEFGH"[port_], pin);
            unbonded_[pin].SetName(name);
            net_[pin] = &unbonded_[pin];
        }
        char who[16];
        std::snprintf(who, sizeof who, "P%c%d", "ABCDEFGH"[port_], pin);
        outSlot_[pin] = net_[pin]->AddDriver(who);
        pullSlot_[pin] = net_[pin]->AddDriver(std::string(who) + " pull");
        // The listener keeps `this`, and unbonded nets live inside the object, so a Gpio must stay
        // at its address once connected.
        net_[pin]->Listen([this, pin](bool, Time at) { InputChanged(pin, at); });
    }
}

void Gpio::Reset() {
    // Every pin analog except the debug pins of port A and B, as after a chip reset.
    moder_ = 0xFFFFFFFFu;
    pupdr_ = 0;
    ospeedr_ = 0;
    if (port_ == 0) {
        // Pins 13, 14 and 15 get mode 2 (alternate), the top bits being 10 10 10; the pulls below
        // are up on 13 and 15 and down on 14.
        moder_ = 0xABFFFFFFu;
        pupdr_ = 0x64000000u;
        ospeedr_ = 0x0C000000u;
    } else if (port_ == 1) {
        // Pins 3 and 4 start in alternate mode, and pin 4 has its pull-up on.
        moder_ = 0xFFFFFEBFu;
        pupdr_ = 0x00000100u;
    }
    otyper_ = odr_ = lckr_ = ascr_ = 0;
    afr_[0] = afr_[1] = 0;
    for (int pin = 0; pin < 16; pin++) Update(pin, Now());
}

bool Gpio::ClockOn() const {
    return TheMcu().rcc.Enabled(Rcc::AHB2ENR, enableBit_);
}

void Gpio::SetAlternateOutput(int pin, int af, int level) {
    // Update compares with exactly 0 and 1, so levels are normalised here: 5 becomes 1 and -3
    // becomes -1.
    altLevel_[pin][af] = static_cast<int8_t>(level < 0 ? -1 : level != 0);
    Update(pin, Now());
}

// Puts the pin's two drivers where the registers say.
void Gpio::Update(int pin, Time at) {
    if (!net_[pin]) return;  // not connected to a board (a bare model)
    int mode = Mode(pin);
    int level = mode == 1 ? Latch(pin) : mode == 2 ? altLevel_[pin][Alternate(pin)] : -1;
    Drive out = Drive::None();
    if (level == 1 && !OpenDrain(pin)) out = Drive::High();
    if (level == 0) out = OpenDrain(pin) ? Drive::OpenDrainLow() : Drive::Low();
    Drive pull = Drive::None();
    if (mode != 3 && Pull(pin) == 1) pull = Drive::PullUp();
    if (mode != 3 && Pull(pin) == 2) pull = Drive::PullDown();
    net_[pin]->Set(outSlot_[pin], out, at);
    net_[pin]->Set(pullSlot_[pin], pull, at);
    // A mode change alone can alter the input: switching to analog on a high net drops the level
    // to 0 though the net stays high.
    InputChanged(pin, at);
}

void Gpio::InputChanged(int pin, Time at) {
    bool level = Mode(pin) != 3 && net_[pin]->Level();
    if (level == InputLevel(pin)) return;
    // The bit is known to differ, so the XOR sets the new level, and it does so before EXTI hears
    // of the edge.
    inputs_ ^= 1u << pin;
    TheMcu().exti.PinEdge(port_, pin, level, at);
}

uint32_t Gpio::Read(uint32_t offset) {
    if (!ClockOn()) {
        return 0;  // a port without its clock reads as zeros
    }
    switch (offset) {
        case MODER: return moder_;
        case OTYPER: return otyper_;
        case OSPEEDR: return ospeedr_;
        case PUPDR: return pupdr_;
        case IDR: {
            const Profile &p = TheMcu().profile;
            // One IDR read samples the whole port, so every floating pin in input mode is
            // reported, not just the one the firmware wants.
            for (int pin = 0; pin < 16 && p.reportFloatingReads; pin++) {
                if (Mode(pin) == 0 && net_[pin] && net_[pin]->Floating()) {
                    Violations().Report(
                        Now(), net_[pin]->Name() + ": an input read while nothing drives it");
                }
            }
            return inputs_;
        }
        case ODR: return odr_;
        case BSRR: return 0;
        case LCKR: return lckr_;
        case AFRL: return afr_[0];
        case AFRH: return afr_[1];
        case BRR: return 0;
        case ASCR: return ascr_;
        default: Unmodelled("%s register at offset 0x%X", name_, offset); return 0;
    }
}

void Gpio::Write(uint32_t offset, uint32_t value) {
    if (!ClockOn()) {
        return;  // writes are ignored while the port's clock is off
    }
    uint32_t oldOdr = odr_, oldModer = moder_, oldOtyper = otyper_, oldPupdr = pupdr_;
    uint32_t oldAfr[2] = {afr_[0], afr_[1]};
    switch (offset) {
        case MODER: moder_ = value; break;
        case OTYPER: otyper_ = value & 0xFFFFu; break;
        case OSPEEDR: ospeedr_ = value; break;
        case PUPDR: pupdr_ = value; break;
        case IDR: break;
        case ODR: odr_ = value & 0xFFFFu; break;
        case BSRR:
            // With the latch at 0x0003, writing 0x00020004 clears bit 1 and sets bit 2, giving
            // 0x0005.
            odr_ = (odr_ & ~(value >> 16)) | (value & 0xFFFFu);
            break;  // set wins over reset
        case LCKR: lckr_ = value; break;
        case AFRL: afr_[0] = value; break;
        case AFRH: afr_[1] = value; break;
        case BRR: odr_ &= ~(value & 0xFFFFu); break;
        case ASCR: ascr_ = value; break;
        default: Unmodelled("%s register at offset 0x%X", name_, offset); break;
    }
    // Only these registers affect the drivers; a speed, lock or ASCR write, or one that repeats
    // the old value, ends here.
    if (odr_ == oldOdr && moder_ == oldModer && otyper_ == oldOtyper && pupdr_ == oldPupdr &&
        afr_[0] == oldAfr[0] && afr_[1] == oldAfr[1]) {
        return;
    }
    for (int pin = 0; pin < 16; pin++) Update(pin, Now());
    TheMcu().PinsChanged(port_);
}

}  // namespace sim
