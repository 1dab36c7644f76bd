/*
 * Produces numbers on a timetable instead of through scheduled events: readyAt_ holds the moment
 * the next one is due, and each register read compares it with Now(). Clock gating, the kernel
 * frequency and the clock-error test are taken from the Rcc model at every access, so a clock
 * change takes effect at the next one.
 */
#include "Rng.h"

#include "Mcu.h"

namespace sim {

void Rng::Reset() {
    cr_ = 0;
    ceis_ = false;
    readyAt_ = 0;
}

// A zero state would stay zero through all the shifts in Next(), so seed 0 gives the same sequence
// as seed 1.
void Rng::Seed(uint64_t seed) { state_ = seed ? seed : 1; }

bool Rng::ClockOn() const { return TheMcu().rcc.Enabled(Rcc::AHB2ENR, AHB2ENR_RNGEN); }

// CCIPR.CLK48SEL chooses the 48 MHz domain's source; the board uses the MSI.
uint64_t Rng::KernelHz() const {
    uint32_t sel = (TheMcu().rcc.Read(Rcc::CCIPR) >> 26) & 3u;
    if (sel != 3) {
        Unmodelled("RNG kernel clock CLK48SEL=%u (only the MSI is modelled)", sel);
        return 48'000'000;
    }
    return TheMcu().rcc.MsiHz();
}

bool Rng::ClockError() const {
    // With HCLK at 80 MHz, a 4 MHz MSI is an error, as 64 < 80; 8 MHz is not.
    return !(cr_ & CR_CED) && KernelHz() * 16 < TheMcu().rcc.HclkHz();
}

Time Rng::GenerationTime() const { return kCyclesPerNumber * PeriodOf(KernelHz()); }

uint32_t Rng::Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
}

uint32_t Rng::Read(uint32_t offset) {
    if (!ClockOn()) {
        return 0;
    }
    bool error = Running() && ClockError();
    if (error) ceis_ = true;
    bool ready = Running() && !error && Now() >= readyAt_;
    switch (offset) {
    case CR: return cr_;
    case SR: return (ready ? SR_DRDY : 0) | (error ? SR_CECS : 0) | (ceis_ ? SR_CEIS : 0);
    case DR:
        // An early read draws nothing from the sequence and leaves the waiting time as it is.
        if (!ready) return 0;
        readyAt_ = Now() + GenerationTime();
        return Next();
    default: Unmodelled("RNG register at offset 0x%X", offset); return 0;
    }
}

void Rng::Write(uint32_t offset, uint32_t value) {
    if (!ClockOn()) {
        return;
    }
    switch (offset) {
    case CR: {
        if (value & CR_IE) Unmodelled("RNG CR.IE (the generator's interrupt)");
        // Only the change from off to on starts the wait; writing RNGEN again while running does
        // not prolong it.
        bool starting = !Running() && (value & CR_RNGEN);
        cr_ = value & (CR_RNGEN | CR_IE | CR_CED);
        if (starting) readyAt_ = Now() + GenerationTime();
        break;
    }
    case SR:
        if (!(value & SR_CEIS)) ceis_ = false;  // the interrupt flags clear on writing 0
        break;
    case DR: break;  // read-only
    default: Unmodelled("RNG register at offset 0x%X", offset); break;
    }
}

}  // namespace sim
