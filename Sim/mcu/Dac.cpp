/*
 * Turns DAC register writes into voltages on two nets. The various data alignments are reduced to
 * a 12-bit holding code, which moves to the output code at once or on a software trigger. Changes
 * to the enable bits, the modes or an output code end in UpdatePins, which works out both pin
 * drivers afresh. Connect has to run before a voltage can reach a net; until then the pins are
 * skipped. While the peripheral clock is off, reads give 0 and writes are lost.
 */
#include "Dac.h"

#include <cstddef>

#include "Mcu.h"
#include "stm32l4xx.h"

namespace sim {

// Ties these offsets to the device header's struct, so a mismatch fails the build instead of
// reaching the wrong register.
static_assert(offsetof(DAC_TypeDef, DHR12R2) == Dac::DHR12R2 &&
              offsetof(DAC_TypeDef, DOR2) == Dac::DOR2 && offsetof(DAC_TypeDef, MCR) == Dac::MCR &&
              offsetof(DAC_TypeDef, SHRR) == Dac::SHRR);

namespace {

constexpr uint32_t kDacClockEnable = 1u << 29;  // RCC APB1ENR1.DAC1EN
constexpr uint32_t kTselSoftware = 7;

}  // namespace

// Keeps pointers into nets, which must therefore outlive this object and stay in place. The slot
// numbers identify this model's own drivers on nets that may have others.
void Dac::Connect(Nets &nets) {
    pin_[0] = &nets[20];
    pin_[1] = &nets[21];
    slot_[0] = pin_[0]->AddDriver("DAC1 channel 1");
    slot_[1] = pin_[1]->AddDriver("DAC1 channel 2");
}

void Dac::Reset() {
    cr_ = sr_ = ccr_ = mcr_ = 0;
    dhr_[0] = dhr_[1] = dor_[0] = dor_[1] = shsr_[0] = shsr_[1] = 0;
    shhr_ = 0x00010001u;
    shrr_ = 0x00010001u;
    // With the enable bits now clear, this releases both pins.
    UpdatePins();
}

bool Dac::ClockOn() const {
    return TheMcu().rcc.Enabled(Rcc::APB1ENR1, kDacClockEnable);
}

bool Dac::TwoChannels() const {
    return TheMcu().profile.deviceId != 0x462;
}

// Takes channel 0 or 1, while OutputVolts takes 1 or 2.
bool Dac::OnPin(int ch) const {
    return Enabled(ch) && ((mcr_ >> (16 * ch)) & 7u) != 3;
}

double Dac::OutputVolts(int channel) const {
    // Code 2048 with VDDA at 3.3 V gives 1.65 V; the top code, 4095, stays one step below VDDA.
    return OnPin(channel - 1) ? dor_[channel - 1] / 4096.0 * TheMcu().profile.vdda : 0;
}

void Dac::UpdatePins() {
    for (int ch = 0; ch < 2; ch++) {
        if (!pin_[ch]) continue;
        // A channel that is off releases the net, which differs from an enabled channel driving 0
        // V with code 0.
        pin_[ch]->Set(slot_[ch], OnPin(ch) ? Drive::Volts(OutputVolts(ch + 1)) : Drive::None());
    }
}

void Dac::SetHolding(int ch, uint32_t code) {
    if (ch == 1 && !TwoChannels()) return;
    // The mask lets callers pass a dual register unsplit: 0x0ABC0123 gives 0x123 for channel 1
    // and, shifted right by 16, 0xABC for channel 2.
    dhr_[ch] = code & 0xFFFu;
    // Loading does not depend on the enable bit, so a code written beforehand appears on the pin
    // as soon as the channel is enabled.
    if (!Triggered(ch)) Load(ch);
}

// The holding register moves to the output (one APB clock on the chip: at once here).
void Dac::Load(int ch) {
    dor_[ch] = dhr_[ch];
    UpdatePins();
}

uint32_t Dac::Read(uint32_t offset) {
    if (!ClockOn()) return 0;
    switch (offset) {
        case CR: return cr_;
        case SWTRIGR: return 0;
        case DHR12R1: return dhr_[0];
        // A holding code of 0xABC reads as 0xABC0 left-aligned and as 0xAB in the 8-bit form.
        case DHR12L1: return dhr_[0] << 4;
        case DHR8R1: return dhr_[0] >> 4;
        case DHR12R2: return dhr_[1];
        case DHR12L2: return dhr_[1] << 4;
        case DHR8R2: return dhr_[1] >> 4;
        case DHR12RD: return dhr_[0] | dhr_[1] << 16;
        case DHR12LD: return dhr_[0] << 4 | dhr_[1] << 20;
        case DHR8RD: return dhr_[0] >> 4 | (dhr_[1] >> 4) << 8;
        case DOR1: return dor_[0];
        case DOR2: return dor_[1];
        case SR: return sr_;
        case CCR: return ccr_;
        case MCR: return mcr_;
        case SHSR1:
        case SHSR2: return shsr_[(offset - SHSR1) / 4];
        case SHHR: return shhr_;
        case SHRR: return shrr_;
        default: Unmodelled("DAC1 register at offset 0x%X", offset); return 0;
    }
}

void Dac::Write(uint32_t offset, uint32_t value) {
    if (!ClockOn()) return;
    switch (offset) {
        case CR: {
            if (!TwoChannels()) value &= 0xFFFFu;
            for (int ch = 0; ch < 2; ch++) {
                uint32_t c = value >> (16 * ch);
                // Unmodelled settings are reported when a write has the channel enabled; on a
                // disabled channel they are stored quietly.
                if (!(c & 1u)) continue;
                if ((c & (1u << 2)) && ((c >> 3) & 7u) != kTselSoftware)
                    Unmodelled("DAC trigger from a timer or EXTI");
                if (c & (3u << 6)) Unmodelled("DAC noise or triangle wave generation");
                if (c & (1u << 12)) Unmodelled("DAC DMA requests");
                if (c & (1u << 14)) Unmodelled("DAC calibration");
                // Checking the mode here is enough, because MCR refuses to change it while the
                // channel is enabled.
                if ((mcr_ >> (16 * ch)) & 4u) Unmodelled("DAC sample-and-hold mode");
            }
            cr_ = value & 0x7FFF7FFFu;
            UpdatePins();
            break;
        }
        case SWTRIGR:
            for (int ch = 0; ch < 2; ch++) {
                // A trigger request counts when the channel waits for triggers and has the
                // software source selected; otherwise it is dropped.
                if (((value >> ch) & 1u) && Triggered(ch) &&
                    ((cr_ >> (16 * ch + 3)) & 7u) == kTselSoftware)
                    Load(ch);
            }
            break;
        case DHR12R1: SetHolding(0, value); break;
        case DHR12L1: SetHolding(0, value >> 4); break;
        case DHR8R1: SetHolding(0, (value & 0xFFu) << 4); break;
        case DHR12R2: SetHolding(1, value); break;
        case DHR12L2: SetHolding(1, value >> 4); break;
        case DHR8R2: SetHolding(1, (value & 0xFFu) << 4); break;
        case DHR12RD:
            SetHolding(0, value);
            SetHolding(1, value >> 16);
            break;
        case DHR12LD:
            SetHolding(0, value >> 4);
            SetHolding(1, value >> 20);
            break;
        case DHR8RD:
            SetHolding(0, (value & 0xFFu) << 4);
            SetHolding(1, ((value >> 8) & 0xFFu) << 4);
            break;
        case DOR1:
        case DOR2: break;                               // read-only
        case SR: sr_ &= ~(value & 0x20002000u); break;  // the underrun flags clear on 1
        case CCR: ccr_ = value & 0x001F001Fu; break;
        case MCR:
            for (int ch = 0; ch < 2; ch++) {
                uint32_t mask = 0x7u << (16 * ch);
                // Writing the same mode again is no violation, even on an enabled channel. The two
                // channels are judged separately, so one may change while the other is refused.
                if (!((value ^ mcr_) & mask)) continue;
                if (Enabled(ch)) {
                    Violations().Report(
                        Now(),
                        "DAC1: MCR mode of an enabled channel changed (ignored, as on the chip)");
                } else {
                    mcr_ = (mcr_ & ~mask) | (value & mask);
                }
            }
            // Keeps the mode fields settled by the loop and takes the other writable bits from the
            // value, so it has to come after the loop.
            mcr_ = (mcr_ & 0x00070007u) | (value & ~0x00070007u & 0xC300C300u);
            UpdatePins();
            break;
        case SHSR1:
        case SHSR2: shsr_[(offset - SHSR1) / 4] = value & 0x3FFu; break;
        case SHHR: shhr_ = value & 0x03FF03FFu; break;
        case SHRR: shrr_ = value & 0x00FF00FFu; break;
        default: Unmodelled("DAC1 register at offset 0x%X", offset); break;
    }
}

}  // namespace sim
