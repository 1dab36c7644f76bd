/*
 * Simulates an analog-to-digital converter at register level, with its timing driven by scheduled
 * events. Register writes change stored state; a write to CR can also schedule calibration, ready
 * or conversion events, whose callbacks later update flags, results and the interrupt line. A
 * conversion takes its channel, resolution and timing from the registers at the start but samples
 * the voltage at the end. Firmware is expected to power the regulator, wait, enable, then start;
 * steps out of order are reported. The common block holds the clock selection and the
 * internal-channel switches that the converter consults, and both blocks ignore accesses while the
 * bus clock is off.
 */
#include "Adc.h"

#include <cmath>
#include <cstddef>

#include "Mcu.h"
#include "stm32l4xx.h"

namespace sim {

// Read and Write switch on the class's own offset constants, so a mismatch with the device
// header's register layout stops the build instead of routing an access to the wrong register.
static_assert(offsetof(ADC_TypeDef, SQR1) == Adc::SQR1 && offsetof(ADC_TypeDef, DR) == Adc::DR &&
              offsetof(ADC_TypeDef, JSQR) == Adc::JSQR &&
              offsetof(ADC_TypeDef, OFR1) == Adc::OFR1 &&
              offsetof(ADC_TypeDef, JDR1) == Adc::JDR1 &&
              offsetof(ADC_TypeDef, AWD2CR) == Adc::AWD2CR &&
              offsetof(ADC_TypeDef, DIFSEL) == Adc::DIFSEL &&
              offsetof(ADC_TypeDef, CALFACT) == Adc::CALFACT);
static_assert(offsetof(ADC_Common_TypeDef, CCR) == 0x08);

namespace {

constexpr uint32_t kAdrdy = 1u << 0, kEosmp = 1u << 1, kEoc = 1u << 2, kEos = 1u << 3,
                   kOvr = 1u << 4;
constexpr uint32_t kAden = 1u << 0, kAddis = 1u << 1, kAdstart = 1u << 2, kJadstart = 1u << 3,
                   kAdstp = 1u << 4, kJadstp = 1u << 5, kAdvregen = 1u << 28, kDeeppwd = 1u << 29,
                   kAdcaldif = 1u << 30, kAdcal = 1u << 31;
// Any of these bits set in CR locks the power and calibration-mode bits in WriteCr.
constexpr uint32_t kBusy = kAden | kAddis | kAdstart | kJadstart | kAdstp | kJadstp | kAdcal;
constexpr uint32_t kVrefen = 1u << 22, kTsen = 1u << 23, kVbaten = 1u << 24;
constexpr uint32_t kAdcClockEnable = 1u << 13;  // RCC AHB2ENR.ADCEN

// Sampling times in half ADC clock cycles, by SMPx code (2.5 .. 640.5 cycles).
constexpr uint32_t kSamplingHalves[8] = {5, 13, 25, 49, 95, 185, 495, 1281};
// Asynchronous clock prescaler, by CCR.PRESC.
constexpr uint32_t kPresc[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

constexpr Time kRegulatorStartup = 20 * kMicrosecond;
constexpr Time kStabilisation = kMicrosecond;
constexpr uint32_t kCalibrationCycles = 116;

}  // namespace

// Entry 0 only pads the table so that the channel number indexes it directly. A result of 0 means
// "no pin", which ChannelVolts turns into 0 V.
int Adc::ChannelPin(int channel) {
    static constexpr int kPins[17] = {0,  8,  9,  10, 11, 14, 15, 16, 17,
                                      20, 21, 22, 23, 24, 25, 26, 27};
    return channel >= 1 && channel <= 16 ? kPins[channel] : 0;
}

// Pending events are cancelled before their handles are cleared; otherwise an old callback could
// set flags or a result after the reset. regulatorOn_ can stay as it is, because the converter
// restarts unpowered and the next power-up stamps it again.
void Adc::Reset() {
    Scheduler &sched = TheMcu().sched;
    sched.Cancel(ready_);
    sched.Cancel(calibration_);
    sched.Cancel(conversion_);
    ready_ = calibration_ = conversion_ = 0;
    isr_ = ier_ = cfgr2_ = dr_ = jsqr_ = difsel_ = calfact_ = 0;
    cr_ = kDeeppwd;
    cfgr_ = 0x80000000u;  // JQDIS
    smpr_[0] = smpr_[1] = 0;
    tr_[0] = 0x0FFF0000u;
    tr_[1] = tr_[2] = 0x00FF0000u;
    for (auto &r : sqr_) r = 0;
    for (auto &r : ofr_) r = 0;
    awdcr_[0] = awdcr_[1] = 0;
    UpdateIrq();
}

bool Adc::ClockOn() const {
    return TheMcu().rcc.Enabled(Rcc::AHB2ENR, kAdcClockEnable);
}

bool Adc::Powered() const {
    return (cr_ & kAdvregen) && !(cr_ & kDeeppwd);
}

// CKMODE 1 to 3 divides HCLK; 0 selects the asynchronous clock, where SYSCLK at 80 MHz with PRESC
// code 2 (divide by 4) gives 20 MHz. A result of 0 means no clock, and callers must test for it
// before using Cycles, which divides by this value.
uint64_t Adc::ClockHz() const {
    Rcc &rcc = TheMcu().rcc;
    uint32_t ccr = common.Ccr();
    switch ((ccr >> 16) & 3u) {
        case 1: return rcc.HclkHz();
        case 2: return rcc.HclkHz() / 2;
        case 3: return rcc.HclkHz() / 4;
        default: break;
    }
    uint32_t presc = (ccr >> 18) & 0xFu;
    // PRESC codes 12 to 15 lie beyond the table and count as 256.
    uint64_t divider = presc < 12 ? kPresc[presc] : 256;
    switch ((rcc.Read(Rcc::CCIPR) >> 28) & 3u) {
        case 0: return 0;  // no asynchronous clock selected: the ADC never becomes ready
        case 3: return rcc.SysclkHz() / divider;
        default: Unmodelled("ADC clock from PLLSAI1"); return 0;
    }
}

// Working in half cycles keeps sampling times such as 2.5 clocks whole: 30 half cycles at 80 MHz
// are 15 clocks, or 187.5 ns.
Time Adc::Cycles(uint64_t halfCycles) const {
    return halfCycles * kTimeHz / (2 * ClockHz());
}

double Adc::ChannelVolts(int channel) const {
    const Mcu &mcu = TheMcu();
    const Profile &p = mcu.profile;
    uint32_t ccr = common.Ccr();
    switch (channel) {
        case 0:
            // The calibration word is the reference's code at VDDA = 3.0 V.
            return (ccr & kVrefen) ? p.vrefintCal * 3.0 / 4095 : 0;
        case 17: {
            // The sensor's voltage is linear in temperature through the two calibration
            // points (30 and 110 degrees, codes at 3.0 V).
            double code30 = p.tsCal1, slope = (p.tsCal2 - p.tsCal1) / 80.0;
            return (ccr & kTsen) ? (code30 + (p.dieCelsius - 30) * slope) * 3.0 / 4095 : 0;
        }
        case 18: return (ccr & kVbaten) ? p.vbat / 3 : 0;
        default: break;
    }
    int pin = ChannelPin(channel);
    return pin ? TheMcu().nets[pin].Volts() : 0;
}

// RES codes 0 to 3 give 12, 10, 8 and 6 bits. The result depends only on the present registers and
// voltages, and no state changes here.
uint32_t Adc::Convert(int channel) const {
    int bits = 12 - 2 * static_cast<int>((cfgr_ >> 3) & 3u);
    long full = (1L << bits) - 1;
    double vdda = TheMcu().profile.vdda;
    long code;
    // Zero difference sits at mid-scale. At 12 bits and VDDA = 3.0 V, a difference of +1.5 V gives
    // 1024 + 2048 = 3072, while +3.0 V gives 4096, which the clamp below brings to 4095.
    if ((difsel_ >> channel) & 1u) {
        double difference = ChannelVolts(channel) - ChannelVolts(channel + 1);
        code = std::lround(difference / vdda * static_cast<double>(full + 1) / 2 +
                           static_cast<double>(full + 1) / 2);
    } else {
        code = std::lround(ChannelVolts(channel) / vdda * static_cast<double>(full));
    }
    code = code < 0 ? 0 : code > full ? full : code;
    if (cfgr2_ & 1u) {  // ROVSE: the sum of the samples, shifted right by OVSS
        // All samples are taken at one instant and are therefore equal, so multiplying replaces
        // summing. Code 4095 with ratio 16 and shift 4 gives 65520 >> 4 = 4095. The result is cut
        // to 16 bits, and ALIGN has no effect on this path.
        uint32_t ratio = 2u << ((cfgr2_ >> 2) & 7u);
        uint32_t shift = (cfgr2_ >> 5) & 0xFu;
        return ((static_cast<uint32_t>(code) * ratio) >> shift) & 0xFFFFu;
    }
    if (cfgr_ & (1u << 5)) {  // ALIGN left
        // Left alignment fills a 16-bit halfword, except at 6 bits, where the result stays within
        // the low byte: 63 becomes 252.
        return static_cast<uint32_t>(code) << (bits == 6 ? 2 : 16 - bits);
    }
    return static_cast<uint32_t>(code);
}

// Only reports; the caller must itself leave the state unchanged.
void Adc::Refuse(const char *what) {
    Violations().Report(Now(), std::string("ADC1: ") + what + " (ignored, as on the chip)");
}

void Adc::StartConversion() {
    if (sqr_[0] & 0xFu) Unmodelled("ADC sequences of more than one regular conversion");
    if (cfgr_ & (1u << 13)) Unmodelled("ADC continuous conversion mode");
    if (cfgr_ & 1u) Unmodelled("ADC DMA requests");
    if (cfgr_ & (3u << 10)) Unmodelled("ADC external trigger");
    if (cfgr2_ & (1u << 9)) Unmodelled("ADC triggered oversampling");
    for (uint32_t ofr : ofr_) {
        if (ofr & (1u << 31)) Unmodelled("ADC offset correction");
    }
    int channel = static_cast<int>((sqr_[0] >> 6) & 0x1Fu);
    if (channel > 18) Unmodelled("ADC channel %d", channel);
    // Channel i is measured against i + 1, so only 1 to 15 have a pin on both sides.
    if (((difsel_ >> channel) & 1u) && (channel == 0 || channel >= 16)) {
        Unmodelled("ADC differential channel %d", channel);
    }
    // Each channel has a 3-bit field, ten in SMPR1 and the rest in SMPR2; channel 12 is at bit 6
    // of SMPR2.
    uint32_t smp = channel <= 9 ? smpr_[0] >> (3 * channel) : smpr_[1] >> (3 * (channel - 10));
    int bits = 12 - 2 * static_cast<int>((cfgr_ >> 3) & 3u);
    uint64_t ratio = (cfgr2_ & 1u) ? 2u << ((cfgr2_ >> 2) & 7u) : 1u;
    // At 12 bits the conversion part is 25 half cycles (12.5 clocks). With the shortest sampling,
    // 5 halves, one sample takes 30 halves, and 16 times oversampling takes 480.
    uint64_t halves = ratio * (kSamplingHalves[smp & 7u] + 2 * static_cast<uint64_t>(bits) + 1);
    // Set before the clock test, so a start without a clock stays visible in CR until ADSTP or a
    // reset clears it.
    cr_ |= kAdstart;
    if (ClockHz() == 0) return;  // without a clock the conversion never ends
    // The duration is fixed here. Write refuses resolution and oversampling changes while ADSTART
    // is set, so Convert later uses the same settings that set this delay.
    conversion_ = TheMcu().sched.At(Now() + Cycles(halves),
                                    [this, channel](Time) { EndConversion(channel); });
}

void Adc::EndConversion(int channel) {
    // The event has fired, so its handle is dropped before anything else could try to cancel it.
    conversion_ = 0;
    uint32_t value = Convert(channel);
    if (isr_ & kEoc) {
        // The last result was never read: an overrun, which keeps it unless OVRMOD.
        isr_ |= kOvr;
        if (cfgr_ & (1u << 12)) dr_ = value;
    } else {
        dr_ = value;
    }
    isr_ |= kEosmp | kEoc | kEos;
    // Clearing ADSTART tells polling firmware that the conversion is over and lets Write accept
    // configuration again.
    cr_ &= ~kAdstart;
    UpdateIrq();
}

// The blocks run in a deliberate order: power bits first, so the later steps see the new supply
// state, then calibration, enable, disable, start and stop. Action bits written as 0 change
// nothing; ADEN, for example, is cleared through ADDIS.
void Adc::WriteCr(uint32_t v) {
    Scheduler &sched = TheMcu().sched;
    uint32_t fresh = v & ~cr_;  // the action bits are set by software, cleared by the ADC
    if (!(cr_ & kBusy)) {
        // The power and calibration-mode bits change only while the ADC is disabled.
        bool wasPowered = Powered();
        constexpr uint32_t kPlain = kAdvregen | kDeeppwd | kAdcaldif;
        cr_ = (cr_ & ~kPlain) | (v & kPlain);
        // Stamped only on the change from unpowered to powered, so rewriting the same bits does
        // not restart the 20 us wait.
        if (!wasPowered && Powered()) regulatorOn_ = Now();
    } else if ((v ^ cr_) & (kAdvregen | kDeeppwd | kAdcaldif)) {
        Refuse("CR power or calibration bits changed while the ADC is enabled or busy");
    }
    if (v & (kJadstart | kJadstp)) Unmodelled("ADC injected conversions");
    bool settled = Powered() && Now() - regulatorOn_ >= kRegulatorStartup;
    // Early use is reported but not refused: the calibration or enable below still goes ahead.
    if ((fresh & (kAdcal | kAden)) && Powered() && !settled) {
        Violations().Report(
            Now(), "ADC1: used less than 20 us after its voltage regulator was switched on");
    }
    if (fresh & kAdcal) {
        if (cr_ & kAden) {
            Refuse("calibration started while the ADC is enabled");
        } else if (Powered() && ClockHz() != 0) {
            cr_ |= kAdcal;
            // The mode is captured at the start because it decides which half of CALFACT the
            // callback fills: bits 0 to 6 for single-ended, 16 to 22 for differential. The other
            // factor is kept.
            bool differential = cr_ & kAdcaldif;
            calibration_ =
                sched.At(Now() + Cycles(2 * kCalibrationCycles), [this, differential](Time) {
                    calibration_ = 0;
                    cr_ &= ~kAdcal;
                    // The factors of an ideal converter: mid-range.
                    calfact_ = differential ? (calfact_ & 0x7Fu) | (0x40u << 16)
                                            : (calfact_ & ~0x7Fu) | 0x40u;
                });
        }
    }
    // ADEN written during calibration is ignored. Without a clock ADEN still reads as set, but
    // ADRDY never follows.
    if ((v & kAden) && !(cr_ & (kAden | kAdcal)) && Powered()) {
        cr_ |= kAden;
        if (ClockHz() != 0) {
            ready_ = sched.At(Now() + kStabilisation, [this](Time) {
                ready_ = 0;
                isr_ |= kAdrdy;
                UpdateIrq();
            });
        }
    }
    // Must come after the enable step. Firmware that sets ADDIS by read-modify-write also writes
    // ADEN back as 1, and in the reverse order that would switch the converter straight on again.
    // Disabling is immediate, so ADDIS is never stored.
    if ((v & kAddis) && (cr_ & kAden)) {
        if (cr_ & kAdstart) {
            Refuse("disabled while a conversion runs");
        } else {
            cr_ &= ~kAden;
            sched.Cancel(ready_);
            ready_ = 0;
        }
    }
    if (fresh & kAdstart) {
        if ((cr_ & kAden) && !(cr_ & kAddis))
            StartConversion();
        else
            Refuse("conversion started while the ADC is disabled");
    }
    // Stopping discards the conversion: DR keeps its old value and no end flag is raised.
    if ((v & kAdstp) && (cr_ & kAdstart)) {
        sched.Cancel(conversion_);
        conversion_ = 0;
        cr_ &= ~kAdstart;
    }
}

// The line is a level: it stays high while an enabled flag is set, so this must run after each
// change to isr_ or ier_.
void Adc::UpdateIrq() {
    TheMcu().nvic.SetLine(ADC1_IRQn, (isr_ & ier_ & 0x7FFu) != 0);
}

// With the bus clock off, reads return 0 and have no side effects, so a read of DR then leaves EOC
// set.
uint32_t Adc::Read(uint32_t offset) {
    if (!ClockOn()) return 0;
    switch (offset) {
        case ISR: return isr_;
        case IER: return ier_;
        case CR: return cr_;
        case CFGR: return cfgr_;
        case CFGR2: return cfgr2_;
        case SMPR1:
        // Registers lie 4 bytes apart, so the distance from the first one gives the index: SMPR2
        // is (0x18 - 0x14) / 4 = 1.
        case SMPR2: return smpr_[(offset - SMPR1) / 4];
        case TR1:
        case TR2:
        case TR3: return tr_[(offset - TR1) / 4];
        case SQR1:
        case SQR2:
        case SQR3:
        case SQR4: return sqr_[(offset - SQR1) / 4];
        case DR:
            isr_ &= ~kEoc;  // reading the result acknowledges it
            UpdateIrq();
            return dr_;
        case JSQR: return jsqr_;
        case AWD2CR:
        case AWD3CR: return awdcr_[(offset - AWD2CR) / 4];
        case DIFSEL: return difsel_;
        case CALFACT: return calfact_;
        default:
            if (offset >= OFR1 && offset <= OFR4) return ofr_[(offset - OFR1) / 4];
            if (offset >= JDR1 && offset <= JDR4) return 0;
            Unmodelled("ADC1 register at offset 0x%X", offset);
            return 0;
    }
}

void Adc::Write(uint32_t offset, uint32_t value) {
    if (!ClockOn()) return;
    bool converting = cr_ & kAdstart;
    // Guards registers that a running conversion depends on; a refused write leaves the old value
    // in place.
    auto configure = [&](uint32_t &reg, uint32_t v, const char *name) {
        if (converting) {
            Refuse((std::string(name) + " written while a conversion runs").c_str());
        } else {
            reg = v;
        }
    };
    switch (offset) {
        // Flags are cleared by writing 1: the value 0x4 clears EOC and leaves the others alone.
        case ISR: isr_ &= ~(value & 0x7FFu); break;
        case IER: ier_ = value & 0x7FFu; break;
        case CR: WriteCr(value); break;
        case CFGR: configure(cfgr_, value, "CFGR"); break;
        case CFGR2: configure(cfgr2_, value, "CFGR2"); break;
        case SMPR1:
        case SMPR2: configure(smpr_[(offset - SMPR1) / 4], value, "SMPR"); break;
        case TR1:
        case TR2:
        case TR3: configure(tr_[(offset - TR1) / 4], value, "TR"); break;
        case SQR1:
        case SQR2:
        case SQR3:
        case SQR4: configure(sqr_[(offset - SQR1) / 4], value, "SQR"); break;
        case JSQR: jsqr_ = value; break;
        case AWD2CR:
        case AWD3CR: awdcr_[(offset - AWD2CR) / 4] = value; break;
        case DIFSEL:
            if (cr_ & kAden)
                Refuse("DIFSEL written while the ADC is enabled");
            else
                difsel_ = value & 0x7FFFEu;
            break;
        case CALFACT: calfact_ = value & 0x007F007Fu; break;
        case DR: break;
        default:
            if (offset >= OFR1 && offset <= OFR4) {
                configure(ofr_[(offset - OFR1) / 4], value, "OFR");
                break;
            }
            Unmodelled("ADC1 register at offset 0x%X", offset);
            return;
    }
    // Reached after the handled writes, so clearing a flag or masking it in IER lowers the
    // interrupt line at once.
    UpdateIrq();
}

// ---- Common registers ----------------------------------------------------------------

uint32_t Adc::Common::Read(uint32_t offset) {
    if (!adc_.ClockOn()) return 0;
    switch (offset) {
        // Reading the flags here clears none of them.
        case 0x00: return adc_.isr_ & 0x7FFu;  // CSR: the master ADC's flags
        case 0x08: return ccr_;
        case 0x0C: return 0;  // CDR: dual mode only
        default: Unmodelled("ADC common register at offset 0x%X", offset); return 0;
    }
}

void Adc::Common::Write(uint32_t offset, uint32_t value) {
    if (!adc_.ClockOn()) return;
    switch (offset) {
        case 0x08: {
            constexpr uint32_t kClock = 0x3Fu << 16;  // CKMODE and PRESC: only while disabled
            if ((adc_.cr_ & kAden) && ((value ^ ccr_) & kClock)) {
                adc_.Refuse("the ADC clock changed while the ADC is enabled");
                // Only the clock fields fall back to their old value; the switches for VREFINT,
                // the temperature sensor and VBAT in the same write still take effect.
                value = (value & ~kClock) | (ccr_ & kClock);
            }
            ccr_ = value & 0x01FF0000u;
            break;
        }
        case 0x00:
        case 0x0C: break;
        default: Unmodelled("ADC common register at offset 0x%X", offset); break;
    }
}

}  // namespace sim
