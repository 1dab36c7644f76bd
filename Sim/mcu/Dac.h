// DAC1: two 12-bit channels whose outputs drive pin 20 (PA4, channel 1) and pin 21
// (PA5, channel 2) as voltage sources while enabled: V = DOR / 4096 * VDDA. Without a
// trigger (TEN clear) a write to a data holding register reaches the output at once;
// with the software trigger it waits for SWTRIGR. MCR selects per channel whether the
// output reaches the pin (modes 0..2) or only the chip's peripherals (mode 3); it can be
// written only while the channel is disabled. The STM32L45x has channel 1 only.
// Timer triggers, wave generation, DMA, sample-and-hold and calibration are loud.
#pragma once

#include <cstdint>

#include "Net.h"
#include "Peripheral.h"

namespace sim {

class Dac : public Peripheral {
public:
    const char *Name() const override { return "DAC1"; }
    void Connect(Nets &nets);
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    // Channel 1 or 2: the output code, and the voltage it puts on the pin (0 when the
    // channel is off or not connected to the pin).
    uint32_t Output(int channel) const { return dor_[channel - 1]; }
    double OutputVolts(int channel) const;

    static constexpr uint32_t CR = 0x00, SWTRIGR = 0x04, DHR12R1 = 0x08, DHR12L1 = 0x0C,
                              DHR8R1 = 0x10, DHR12R2 = 0x14, DHR12L2 = 0x18, DHR8R2 = 0x1C,
                              DHR12RD = 0x20, DHR12LD = 0x24, DHR8RD = 0x28, DOR1 = 0x2C,
                              DOR2 = 0x30, SR = 0x34, CCR = 0x38, MCR = 0x3C, SHSR1 = 0x40,
                              SHSR2 = 0x44, SHHR = 0x48, SHRR = 0x4C;

private:
    bool ClockOn() const;
    bool TwoChannels() const;
    bool Enabled(int ch) const { return (cr_ >> (16 * ch)) & 1u; }
    bool Triggered(int ch) const { return (cr_ >> (16 * ch + 2)) & 1u; }
    bool OnPin(int ch) const;
    void SetHolding(int ch, uint32_t code);
    void Load(int ch);
    void UpdatePins();

    uint32_t cr_ = 0, dhr_[2] = {}, dor_[2] = {}, sr_ = 0, ccr_ = 0, mcr_ = 0, shsr_[2] = {},
             shhr_ = 0, shrr_ = 0;
    Net *pin_[2] = {};
    int slot_[2] = {};
};

}  // namespace sim
