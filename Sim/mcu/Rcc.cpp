/*
 * Keeps the clock-control registers as plain words and works out frequencies from them on demand,
 * so no computed clock is stored that could go stale. Oscillator start-up and clock switching
 * complete within the write that asks for them. The frequency methods chain from MsiHz() through
 * SysclkHz() to HclkHz(), where the bus clocks branch off. A write that alters HCLK is reported
 * through ClockChanged().
 */
#include "Rcc.h"

#include "Mcu.h"

namespace sim {

namespace {

constexpr uint64_t kMsiRange[12] = {100'000,    200'000,    400'000,    800'000,
                                    1'000'000,  2'000'000,  4'000'000,  8'000'000,
                                    16'000'000, 24'000'000, 32'000'000, 48'000'000};
constexpr uint64_t kHsi16 = 16'000'000;

}  // namespace

void Rcc::Reset() {
    for (auto &r : reg_) {
        r = 0;
    }
    reg_[CR / 4] = 0x63;  // MSI on and ready, range 6 (4 MHz)
    reg_[CFGR / 4] = 0;   // MSI is the system clock, no dividers
    reg_[PLLCFGR / 4] = 0x1000;
    reg_[CSR / 4] = 0x0C000600;
}

uint32_t Rcc::Read(uint32_t offset) {
    if (offset >= sizeof(reg_)) {
        Unmodelled("RCC register at offset 0x%X", offset);
        return 0;
    }
    return reg_[offset / 4];
}

void Rcc::Write(uint32_t offset, uint32_t value) {
    if (offset >= sizeof(reg_)) {
        Unmodelled("RCC register at offset 0x%X", offset);
        return;
    }
    uint64_t before = HclkHz();
    switch (offset) {
    case CR: {
        // Oscillators report ready at once; the PLL locks when switched on.
        uint32_t v = value & ~0x02000602u;
        // Ready bits are derived from the enable bits, not taken from the written value, so
        // firmware cannot set them by itself.
        if (v & 1u) v |= 2u;               // MSIRDY
        if (v & (1u << 8)) v |= 1u << 10;  // HSIRDY
        if (v & (1u << 24)) v |= 1u << 25; // PLLRDY
        reg_[CR / 4] = v;
        break;
    }
    case CFGR: {
        uint32_t sw = value & 3u;
        reg_[CFGR / 4] = (value & ~0xCu) | (sw << 2);  // SWS follows SW
        break;
    }
    case BDCR: {
        uint32_t v = value & ~2u;
        if (v & 1u) v |= 2u;  // LSERDY
        reg_[BDCR / 4] = v;
        break;
    }
    default:
        reg_[offset / 4] = value;
        break;
    }
    if (HclkHz() != before) {
        TheMcu().ClockChanged();
    }
}

uint64_t Rcc::MsiHz() const {
    uint32_t cr = reg_[CR / 4];
    // Bit 3 chooses between the range in CR and the one in CSR; after Reset() both hold 6, so both
    // give 4 MHz.
    uint32_t range = (cr & (1u << 3)) ? (cr >> 4) & 0xF : (reg_[CSR / 4] >> 8) & 0xF;
    return range < 12 ? kMsiRange[range] : kMsiRange[11];
}

uint64_t Rcc::SysclkHz() const {
    switch ((reg_[CFGR / 4] >> 2) & 3u) {
    case 0: return MsiHz();
    case 1: return kHsi16;
    case 3: {
        uint32_t pll = reg_[PLLCFGR / 4];
        uint64_t source = (pll & 3u) == 2 ? kHsi16 : MsiHz();
        uint64_t m = ((pll >> 4) & 7u) + 1;
        uint64_t n = (pll >> 8) & 0x7Fu;
        uint64_t r = 2 * (((pll >> 25) & 3u) + 1);
        // The division by M comes first and truncates. HSI16 with M = 1, N = 10 and R = 2 gives 16
        // MHz / 1 * 10 / 2 = 80 MHz.
        return source / m * n / r;
    }
    default: return kHsi16;
    }
}

uint64_t Rcc::HclkHz() const {
    uint32_t hpre = (reg_[CFGR / 4] >> 4) & 0xFu;
    static constexpr uint32_t kDiv[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    // The field's top bit enables division, and the table skips 32: field 11 divides by 16, field
    // 12 by 64.
    uint64_t div = (hpre & 8u) ? kDiv[hpre & 7u] : 1;
    return SysclkHz() / div;
}

uint32_t Rcc::ApbDivider(int apb) const {
    uint32_t ppre = (reg_[CFGR / 4] >> (apb == 1 ? 8 : 11)) & 7u;
    // Fields 4 to 7 divide by 2, 4, 8 and 16.
    return (ppre & 4u) ? (2u << (ppre & 3u)) : 1u;
}

uint64_t Rcc::UsartHz(int n) const {
    uint32_t sel = (reg_[CCIPR / 4] >> (2 * (n - 1))) & 3u;
    switch (sel) {
    case 0: return n == 1 ? Pclk2Hz() : Pclk1Hz();
    case 1: return SysclkHz();
    case 2: return kHsi16;
    default: return 32768;
    }
}

uint64_t Rcc::I2cHz() const {
    switch ((reg_[CCIPR / 4] >> 12) & 3u) {
    case 0: return Pclk1Hz();
    case 1: return SysclkHz();
    default: return kHsi16;
    }
}

}  // namespace sim
