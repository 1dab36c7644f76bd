// An SPI unit in master mode: CR1, CR2, SR, DR, CRCPR; 4- to 16-bit frames at the kernel
// clock divided by the CR1 prescaler; the 32-bit transmit and receive FIFOs with their
// TXE, RXNE, BSY, FTLVL, FRLVL and OVR flags; and the devices on the bus, each reached
// while its chip select is active.
//
// The data register depends on the access width: with frames of 8 bits or fewer a byte
// access moves one frame, a half-word or word access two (packed, the first in the low
// byte). The firmware makes a byte access with HAL_REG8(SPIx->DR).
//
// A frame takes frame bits x SCK periods. It is shifted out of the transmit FIFO as soon as
// the unit is enabled and idle, and it reaches every device that is selected for the whole
// frame, when its last bit has gone; what the devices drive on MISO enters the receive FIFO
// then. SCK, MISO and MOSI reach the bus only while their pins are in the unit's alternate
// function.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Peripheral.h"
#include "Scheduler.h"

namespace sim {

// How a frame is clocked: width, mode (bit 1 CPOL, bit 0 CPHA), bit order, clock rate.
struct SpiFormat {
    int bits = 8;
    int mode = 0;
    bool lsbFirst = false;
    uint64_t sckHz = 0;
};

// One frame as it went over the bus, for observers.
struct SpiFrame {
    SpiFormat format;
    uint16_t mosi = 0;
    uint16_t miso = 0;
    Time start = 0, end = 0;
};

class Spi;

// A device on an SPI bus. Select() follows its chip-select input; Transfer() is one frame
// while it is selected: `mosi` is what the master sent, the result what the device drove
// on MISO at the same time (all ones for a device that leaves MISO floating).
class SpiDevice {
public:
    virtual ~SpiDevice();
    virtual void Select(bool active) = 0;
    virtual uint16_t Transfer(uint16_t mosi, const SpiFormat &format) = 0;
    // Chip select changed, or the unit stopped, in the middle of a frame: the device saw a
    // partial frame and its bit count is off until it is next deselected.
    virtual void Interrupted() {}

private:
    friend class Spi;
    Spi *bus_ = nullptr;
};

// A device's chip-select input: true while it is active.
using SpiSelect = std::function<bool()>;

// The board's pins of one unit and its place in the clock tree.
struct SpiPins {
    int apb;                           // 1: kernel clock PCLK1; 2: PCLK2
    uint32_t enableOffset, enableBit;  // RCC clock enable register and bit
    int sck, miso, mosi;               // physical pins
    int alternate;                     // their alternate function number
};

class Spi : public Peripheral {
public:
    Spi(const char *name, int irq, const SpiPins &pins) : name_(name), irq_(irq), pins_(pins) {}
    ~Spi() override;
    const char *Name() const override { return name_; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;
    // Byte and half-word accesses; a word access is a half-word one.
    uint32_t ReadNarrow(uint32_t offset, int bytes);
    void WriteNarrow(uint32_t offset, int bytes, uint32_t value);

    // Puts a device on the bus with its chip select on physical pin `csPin` (active low): it
    // follows the level of that pin's net. A device is on one bus at a time; it leaves the
    // bus when destroyed.
    void Attach(SpiDevice *device, int csPin);
    // The same with any chip-select input; whoever changes it then calls PinsChanged().
    void Attach(SpiDevice *device, SpiSelect selected);
    void Detach(SpiDevice *device);
    // Samples every chip select; each device hears its edges.
    void PinsChanged();

    // The current frame format (what the registers select).
    SpiFormat Format() const;
    uint64_t KernelHz() const;
    bool PinsConnected() const;
    // Hears every frame when it completes.
    std::function<void(const SpiFrame &)> onFrame;

    static constexpr uint32_t CR1 = 0x00, CR2 = 0x04, SR = 0x08, DR = 0x0C, CRCPR = 0x10,
                              RXCRCR = 0x14, TXCRCR = 0x18;

private:
    struct Slave {
        SpiDevice *device;
        SpiSelect selected;
        bool active;   // last sampled chip-select state
        bool inFrame;  // selected since the current frame began
        int pin;       // the chip-select net listened to, or 0
        int listener;
    };

    bool ClockOn() const;
    bool Running() const;
    int FrameBytes() const { return Format().bits > 8 ? 2 : 1; }
    void PushTx(uint8_t byte);
    void StartFrame();
    void EndFrame(Time due);
    void CutFrame();
    uint8_t PopRx();
    uint32_t Status() const;
    void UpdateIrq();

    const char *name_;
    int irq_;
    SpiPins pins_;
    uint32_t cr1_ = 0, cr2_ = 0, crcpr_ = 0;
    bool ovr_ = false, modf_ = false;
    bool ovrClearArmed_ = false;  // DR read while OVR: the next SR read clears it
    // FIFOs of four bytes; a frame of more than 8 bits takes two, low byte first.
    uint8_t tx_[4] = {}, rx_[4] = {};
    int txCount_ = 0, rxCount_ = 0;
    std::vector<Slave> slaves_;
    bool shifting_ = false;
    SpiFrame frame_;
    Scheduler::Handle frameEvent_ = 0;
};

}  // namespace sim
