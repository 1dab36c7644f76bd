/*
 * Turns register accesses into timed SPI frames. A DR write queues bytes, StartFrame() takes one
 * frame from the transmit FIFO and schedules its end, and EndFrame() exchanges data with the
 * selected devices, fills the receive FIFO and starts the next frame. Chip-select edges arrive
 * through PinsChanged() at any moment and decide which devices stay in the current frame. Status
 * flags are derived from the FIFO counts on demand, and UpdateIrq() must follow whatever changes
 * them. The functions at the end route byte and half-word accesses to the right unit.
 */
#include "Spi.h"

#include <algorithm>

#include "Mcu.h"
#include "stm32l4xx.h"

namespace sim {

namespace {

constexpr uint32_t CR1_CPHA = 1u << 0, CR1_CPOL = 1u << 1, CR1_MSTR = 1u << 2, CR1_SPE = 1u << 6,
                   CR1_LSBFIRST = 1u << 7, CR1_SSI = 1u << 8, CR1_SSM = 1u << 9,
                   CR1_RXONLY = 1u << 10, CR1_CRCEN = 1u << 13, CR1_BIDIMODE = 1u << 15;
constexpr uint32_t CR2_SSOE = 1u << 2, CR2_FRF = 1u << 4, CR2_ERRIE = 1u << 5, CR2_RXNEIE = 1u << 6,
                   CR2_TXEIE = 1u << 7, CR2_FRXTH = 1u << 12;
constexpr uint32_t SR_RXNE = 1u << 0, SR_TXE = 1u << 1, SR_MODF = 1u << 5, SR_OVR = 1u << 6,
                   SR_BSY = 1u << 7;

// A null entry in the table is a port without a Gpio object; a pin there counts as not connected.
bool InAlternate(int pin, int af) {
    int port, bit;
    if (!PackagePortBit(pin, &port, &bit)) return false;
    Mcu &mcu = TheMcu();
    const Gpio *gpios[8] = {&mcu.gpioA, &mcu.gpioB, &mcu.gpioC, &mcu.gpioD,
                            &mcu.gpioE, nullptr,    nullptr,    &mcu.gpioH};
    const Gpio *gpio = gpios[port];
    return gpio && gpio->Mode(bit) == 2 && gpio->Alternate(bit) == af;
}

}  // namespace

SpiDevice::~SpiDevice() {
    if (bus_) bus_->Detach(this);
}

// Clears the devices' back pointers, so a device that outlives the unit does not call Detach() on
// it from its own destructor.
Spi::~Spi() {
    for (Slave &s : slaves_) s.device->bus_ = nullptr;
}

// Devices stay attached and keep their chip-select state. The end event is cancelled before the
// frame is cut, so EndFrame() cannot run for a frame that was abandoned.
void Spi::Reset() {
    TheMcu().sched.Cancel(frameEvent_);
    CutFrame();
    cr1_ = 0;
    cr2_ = 0x0700;  // 8-bit frames
    crcpr_ = 7;
    ovr_ = modf_ = ovrClearArmed_ = false;
    txCount_ = rxCount_ = 0;
    UpdateIrq();
}

bool Spi::ClockOn() const {
    return TheMcu().rcc.Enabled(pins_.enableOffset, pins_.enableBit);
}

bool Spi::Running() const {
    return (cr1_ & CR1_SPE) && (cr1_ & CR1_MSTR);
}

uint64_t Spi::KernelHz() const {
    Rcc &rcc = TheMcu().rcc;
    return pins_.apb == 2 ? rcc.Pclk2Hz() : rcc.Pclk1Hz();
}

SpiFormat Spi::Format() const {
    SpiFormat f;
    f.bits = static_cast<int>((cr2_ >> 8) & 0xFu) + 1;
    // CPHA is bit 0 and CPOL bit 1, so the masked value is already the mode number, 0 to 3.
    f.mode = static_cast<int>(cr1_ & (CR1_CPOL | CR1_CPHA));
    f.lsbFirst = (cr1_ & CR1_LSBFIRST) != 0;
    // The three prescaler bits select division by 2 to 256. A field of 3 gives 2 << 3 = 16, so an
    // 80 MHz kernel clock makes a 5 MHz SCK.
    f.sckHz = KernelHz() / (2u << ((cr1_ >> 3) & 7u));
    return f;
}

bool Spi::PinsConnected() const {
    return InAlternate(pins_.sck, pins_.alternate) && InAlternate(pins_.mosi, pins_.alternate);
}

uint32_t Spi::Status() const {
    // The level fields have two bits, so three and four bytes both read as 3.
    auto level = [](int bytes) { return static_cast<uint32_t>(bytes >= 3 ? 3 : bytes); };
    uint32_t sr = level(rxCount_) << 9 | level(txCount_) << 11;
    // RXNE: a quarter of the FIFO with the 8-bit threshold (FRXTH), else half of it.
    if (rxCount_ >= ((cr2_ & CR2_FRXTH) ? 1 : 2)) sr |= SR_RXNE;
    if (txCount_ <= 2) sr |= SR_TXE;
    if (shifting_ || (Running() && txCount_ > 0)) sr |= SR_BSY;
    if (ovr_) sr |= SR_OVR;
    if (modf_) sr |= SR_MODF;
    return sr;
}

uint32_t Spi::Read(uint32_t offset) {
    return ReadNarrow(offset, 2);
}

void Spi::Write(uint32_t offset, uint32_t value) {
    WriteNarrow(offset, 2, value);
}

uint32_t Spi::ReadNarrow(uint32_t offset, int bytes) {
    if (!ClockOn()) return 0;  // a unit without its clock reads as zeros
    switch (offset) {
        case CR1: return cr1_;
        case CR2: return cr2_;
        case SR: {
            uint32_t sr = Status();
            // The status was taken before the flag is dropped, so this read still reports OVR and
            // the next one does not.
            if (ovrClearArmed_) {
                ovr_ = ovrClearArmed_ = false;
                UpdateIrq();
            }
            return sr;
        }
        case DR: {
            if (ovr_) ovrClearArmed_ = true;
            uint32_t v = PopRx();
            // The first byte popped is the older one and goes low. If the FIFO holds a single
            // byte, the upper half reads as 0.
            if (bytes > 1) v |= static_cast<uint32_t>(PopRx()) << 8;
            UpdateIrq();
            return v;
        }
        case CRCPR: return crcpr_;
        case RXCRCR:
        case TXCRCR: return 0;
        default: Unmodelled("%s register at offset 0x%X", name_, offset); return 0;
    }
}

void Spi::WriteNarrow(uint32_t offset, int bytes, uint32_t value) {
    if (!ClockOn()) return;  // writes are ignored while the unit's clock is off
    switch (offset) {
        case CR1: {
            cr1_ = value & 0xFFFFu;
            // Disabling the unit does not cancel a frame already shifting: its end event still
            // delivers it, and no further frame starts.
            if (!(cr1_ & CR1_SPE)) break;
            if (cr1_ & (CR1_BIDIMODE | CR1_RXONLY)) {
                Unmodelled("%s one-line and receive-only modes", name_);
            }
            if (cr1_ & CR1_CRCEN) Unmodelled("%s CRC calculation", name_);
            if (!(cr1_ & CR1_MSTR)) Unmodelled("%s slave mode", name_);
            if (!(cr1_ & CR1_SSM)) Unmodelled("%s hardware slave select", name_);
            if (!(cr1_ & CR1_SSI)) {
                // A master whose internal slave select is low sees a mode fault and drops out.
                modf_ = true;
                cr1_ &= ~(CR1_SPE | CR1_MSTR);
            }
            // Bytes written to DR before the unit was enabled start moving here. After a mode
            // fault Running() is false and nothing starts.
            StartFrame();
            break;
        }
        case CR2: {
            uint32_t ds = (value >> 8) & 0xFu;
            if (ds < 3) ds = 7;  // widths below 4 bits are not allowed: the unit keeps 8
            cr2_ = (value & 0x70FFu) | (ds << 8);
            if (cr2_ & CR2_FRF) Unmodelled("%s TI frame format", name_);
            if (cr2_ & CR2_SSOE) Unmodelled("%s slave select output", name_);
            if (cr2_ & 3u) Unmodelled("%s DMA requests", name_);
            break;
        }
        case SR:
            if (!(value & SR_MODF)) modf_ = false;
            break;
        case DR:
            if (FrameBytes() == 2) {
                if (bytes == 1) Unmodelled("%s byte access to DR with frames over 8 bits", name_);
                PushTx(static_cast<uint8_t>(value));
                PushTx(static_cast<uint8_t>(value >> 8));
            } else {
                // Half-word writes pack two frames: 0x1234 sends 0x34 first, then 0x12. The
                // StartFrame() below launches one frame, and EndFrame() chains the other.
                PushTx(static_cast<uint8_t>(value));
                if (bytes > 1) PushTx(static_cast<uint8_t>(value >> 8));
            }
            StartFrame();
            break;
        case CRCPR: crcpr_ = value & 0xFFFFu; break;
        case RXCRCR:
        case TXCRCR: break;
        default: Unmodelled("%s register at offset 0x%X", name_, offset); break;
    }
    UpdateIrq();
}

void Spi::PushTx(uint8_t byte) {
    if (txCount_ < 4) tx_[txCount_++] = byte;  // a write to a full FIFO is lost
}

uint8_t Spi::PopRx() {
    if (rxCount_ == 0) return 0;
    uint8_t b = rx_[0];
    // The ranges overlap, which std::copy allows here because the destination begins before the
    // source.
    std::copy(rx_ + 1, rx_ + rxCount_, rx_);
    rxCount_--;
    return b;
}

// Can be called at any time: it does nothing while a frame is shifting, the unit is not running,
// or the FIFO holds less than a whole frame. It leaves the interrupt line alone, so callers run
// UpdateIrq() afterwards.
void Spi::StartFrame() {
    int bytes = FrameBytes();
    if (shifting_ || !Running() || txCount_ < bytes) return;
    frame_ = SpiFrame{};
    // The format is fixed for the whole frame, so devices get the width and mode it started with
    // even if CR1 or CR2 is written meanwhile.
    frame_.format = Format();
    frame_.mosi = static_cast<uint16_t>(tx_[0] | (bytes == 2 ? tx_[1] << 8 : 0));
    frame_.mosi &= static_cast<uint16_t>((1u << frame_.format.bits) - 1);
    std::copy(tx_ + bytes, tx_ + txCount_, tx_);
    txCount_ -= bytes;
    frame_.start = Now();
    // Multiplying before dividing rounds only once. Eight bits at 5 MHz last 1.6 microseconds.
    frame_.end =
        frame_.start + static_cast<Time>(frame_.format.bits) * kTimeHz / frame_.format.sckHz;
    shifting_ = true;
    bool connected = PinsConnected();
    // Membership is settled at the first bit. A device selected later, or pins connected later,
    // cannot join this frame.
    for (Slave &s : slaves_) s.inFrame = connected && s.active;
    frameEvent_ = TheMcu().sched.At(frame_.end, [this](Time due) { EndFrame(due); });
}

void Spi::EndFrame(Time due) {
    // Cleared first, because StartFrame() below refuses to run while a frame is shifting.
    shifting_ = false;
    uint16_t mask = static_cast<uint16_t>((1u << frame_.format.bits) - 1);
    uint16_t miso = mask;  // nothing driving: MISO floats high
    for (Slave &s : slaves_) {
        if (!s.inFrame) continue;
        s.inFrame = false;
        // Several selected devices share the line, and a low bit from one of them wins: 0xF0 and
        // 0x3C combine to 0x30.
        miso &= s.device->Transfer(frame_.mosi, frame_.format);
    }
    // The devices have already made their transfer; without the MISO pin the unit just reads ones.
    if (!InAlternate(pins_.miso, pins_.alternate)) miso = mask;
    frame_.miso = miso & mask;
    frame_.end = due;
    // Once set, OVR drops frames even when there is room again, until a DR read followed by an SR
    // read clears it. A 16-bit frame needs two free bytes, so it overruns at a count of 3.
    if (ovr_ || rxCount_ + FrameBytes() > 4) {
        ovr_ = true;  // the receive FIFO is full: this frame and those after it are lost
    } else {
        rx_[rxCount_++] = static_cast<uint8_t>(frame_.miso);
        if (FrameBytes() == 2) rx_[rxCount_++] = static_cast<uint8_t>(frame_.miso >> 8);
    }
    // The observer runs before StartFrame(), which overwrites frame_. It also hears frames lost to
    // an overrun.
    if (onFrame) onFrame(frame_);
    StartFrame();
    UpdateIrq();
}

// The frame on the wire stops unfinished (a reset): the devices in it saw part of it.
void Spi::CutFrame() {
    if (!shifting_) return;
    shifting_ = false;
    for (Slave &s : slaves_) {
        if (s.inFrame) s.device->Interrupted();
        s.inFrame = false;
    }
}

// The selector keeps a reference to the net, so the net must stay in place while the device is
// attached. csPin must not be 0, which Detach() takes to mean that there is no listener.
void Spi::Attach(SpiDevice *device, int csPin) {
    Net &net = TheMcu().nets[csPin];
    Attach(device, [&net] { return !net.Level(); });
    Slave &s = slaves_.back();
    s.pin = csPin;
    s.listener = net.Listen([this](bool, Time) { PinsChanged(); });
}

void Spi::Attach(SpiDevice *device, SpiSelect selected) {
    if (device->bus_) device->bus_->Detach(device);
    device->bus_ = this;
    slaves_.push_back({device, std::move(selected), false, false, 0, -1});
    // The new entry starts as inactive, so a device whose select is already active gets its
    // Select(true) here.
    PinsChanged();
}

// Also runs from the SpiDevice destructor, when the derived part is gone, so it must not call
// Select(), Transfer() or Interrupted(). The listener is removed before the entry that holds its
// number.
void Spi::Detach(SpiDevice *device) {
    device->bus_ = nullptr;
    for (const Slave &s : slaves_) {
        if (s.device == device && s.pin) TheMcu().nets[s.pin].Unlisten(s.listener);
    }
    slaves_.erase(std::remove_if(slaves_.begin(), slaves_.end(),
                                 [device](const Slave &s) { return s.device == device; }),
                  slaves_.end());
}

void Spi::PinsChanged() {
    for (Slave &s : slaves_) {
        bool now = s.selected();
        if (now == s.active) continue;
        s.active = now;
        // An edge inside a frame leaves the device with a partial frame.
        bool cut = shifting_ && (s.inFrame || now);
        // EndFrame() now skips this device, even if it is selected again before the frame ends.
        s.inFrame = false;
        // The order matters to the device: a late select is announced before the partial frame it
        // causes, and a partial frame is reported before the deselect that ends it.
        if (now) {
            s.device->Select(true);
            if (cut) s.device->Interrupted();
        } else {
            if (cut) s.device->Interrupted();
            s.device->Select(false);
        }
    }
}

// The line is a level worked out afresh from the flags, so it also falls here once the cause is
// gone.
void Spi::UpdateIrq() {
    uint32_t sr = Status();
    bool line = ((sr & SR_RXNE) && (cr2_ & CR2_RXNEIE)) || ((sr & SR_TXE) && (cr2_ & CR2_TXEIE)) ||
                ((sr & (SR_OVR | SR_MODF)) && (cr2_ & CR2_ERRIE));
    TheMcu().nvic.SetLine(irq_, line);
}

}  // namespace sim

// ---- Narrow register accesses ------------------------------------------------------------
// Of the modelled registers only the SPI data registers care about the access width; any
// other register sees a byte or half-word access as the word it falls in (a read takes the
// low bits, a write merges into them).
namespace {

sim::Spi *DataRegisterOwner(const void *reg) {
    sim::Mcu &mcu = sim::TheMcu();
    if (reg == &SPI1->DR) return &mcu.spi1;
    if (reg == &SPI2->DR) return &mcu.spi2;
    if (reg == &SPI3->DR) return &mcu.spi3;
    return nullptr;
}

uint32_t WidthMask(int bytes) {
    return bytes == 1 ? 0xFFu : 0xFFFFu;
}

}  // namespace

// For a data register the access bypasses RegRead(), so the register cycles are charged here.
uint32_t RegReadNarrow(const void *reg, int bytes) {
    sim::Spi *spi = DataRegisterOwner(reg);
    if (!spi) return RegRead(reg) & WidthMask(bytes);
    sim::Mcu &mcu = sim::TheMcu();
    mcu.Charge(mcu.profile.registerCycles);
    return spi->ReadNarrow(sim::Spi::DR, bytes);
}

void RegWriteNarrow(void *reg, int bytes, uint32_t value) {
    sim::Spi *spi = DataRegisterOwner(reg);
    uint32_t mask = WidthMask(bytes);
    if (!spi) {
        // Merges into the low bits: writing byte 0xAB over 0x12345678 stores 0x123456AB. The merge
        // performs a real read of the register, with whatever effects that has.
        RegWrite(reg, (RegRead(reg) & ~mask) | (value & mask));
        return;
    }
    sim::Mcu &mcu = sim::TheMcu();
    mcu.Charge(mcu.profile.registerCycles);
    spi->WriteNarrow(sim::Spi::DR, bytes, value & mask);
    // Checked after the write, since WriteNarrow() may have just raised the unit's interrupt line.
    if (mcu.nvic.Deliverable()) mcu.Serve();
}
