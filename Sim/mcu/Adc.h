// ADC1 and the ADC common registers. An ideal 12-bit successive-approximation converter
// measuring against VDDA (VREF+ is tied to VDDA in this package):
//   single-ended   code = round(V / VDDA * 4095)
//   differential   code = round((Vp - Vn) / VDDA * 2048 + 2048), channel i against i + 1
// clamped to the code range (smaller at 10, 8 and 6 bits). With regular oversampling the
// data register holds the sum of the samples shifted right by OVSS.
// Channels: 1..16 are pins (1 = PC0 pin 8 ... 16 = PB1 pin 27, their nets' voltages);
// 0 is VREFINT, 17 the temperature sensor and 18 VBAT / 3, each measured only while its
// path is switched on in the common CCR.
// Timing: the voltage regulator must run 20 us before the ADC is enabled; ADRDY follows
// ADEN by 1 us; calibration takes 116 ADC clocks; a conversion takes (sampling + 12.5)
// ADC clocks per sample (fewer bits, fewer clocks), the voltages being taken at its end.
// The ADC clock is HCLK / 1, 2 or 4 (CCR.CKMODE) or SYSCLK / PRESC when asynchronous.
// One regular conversion per start (L = 0), software-triggered, single mode: sequences,
// continuous mode, DMA, external triggers, offsets and injected conversions are loud.
#pragma once

#include <cstdint>

#include "Peripheral.h"
#include "Scheduler.h"

namespace sim {

class Adc : public Peripheral {
public:
    const char *Name() const override { return "ADC1"; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    // The common registers (CSR, CCR, CDR) in their own register space.
    class Common : public Peripheral {
    public:
        explicit Common(Adc &adc) : adc_(adc) {}
        const char *Name() const override { return "ADC common"; }
        void Reset() override { ccr_ = 0; }
        uint32_t Read(uint32_t offset) override;
        void Write(uint32_t offset, uint32_t value) override;
        uint32_t Ccr() const { return ccr_; }

    private:
        Adc &adc_;
        uint32_t ccr_ = 0;
    };
    Common common{*this};

    // What a channel presents to the converter, in volts (0 for a switched-off path).
    double ChannelVolts(int channel) const;
    // The data register value the converter would produce for `channel` now.
    uint32_t Convert(int channel) const;
    uint64_t ClockHz() const;

    // The physical pin of ADC channel 1..16; 0 for the others.
    static int ChannelPin(int channel);

    static constexpr uint32_t ISR = 0x00, IER = 0x04, CR = 0x08, CFGR = 0x0C, CFGR2 = 0x10,
                              SMPR1 = 0x14, SMPR2 = 0x18, TR1 = 0x20, TR2 = 0x24, TR3 = 0x28,
                              SQR1 = 0x30, SQR2 = 0x34, SQR3 = 0x38, SQR4 = 0x3C, DR = 0x40,
                              JSQR = 0x4C, OFR1 = 0x60, OFR4 = 0x6C, JDR1 = 0x80, JDR4 = 0x8C,
                              AWD2CR = 0xA0, AWD3CR = 0xA4, DIFSEL = 0xB0, CALFACT = 0xB4;

private:
    bool ClockOn() const;
    void WriteCr(uint32_t value);
    bool Powered() const;
    void StartConversion();
    void EndConversion(int channel);
    void Refuse(const char *what);
    Time Cycles(uint64_t halfCycles) const;
    void UpdateIrq();

    uint32_t isr_ = 0, ier_ = 0, cr_ = 0, cfgr_ = 0, cfgr2_ = 0, smpr_[2] = {}, tr_[3] = {};
    uint32_t sqr_[4] = {}, dr_ = 0, jsqr_ = 0, ofr_[4] = {}, awdcr_[2] = {}, difsel_ = 0,
             calfact_ = 0;
    Time regulatorOn_ = 0;  // when the voltage regulator was last switched on
    Scheduler::Handle ready_ = 0, calibration_ = 0, conversion_ = 0;
};

}  // namespace sim
