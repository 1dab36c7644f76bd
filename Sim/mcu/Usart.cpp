/*
 * Simulates a serial port in virtual time: register accesses take effect at once, while frames
 * finish through scheduler events. A data write starts a frame or waits behind the one on the
 * line, and the end-of-frame event sends the waiting value. Frames from the peer arrive whole at
 * their start time and reach the receive register later. Both directions share the status flags,
 * so code that changes a flag or an interrupt enable must finish by recomputing the interrupt
 * line.
 */
#include "Usart.h"

#include "Mcu.h"

namespace sim {

namespace {

constexpr uint32_t ISR_PE = 1u << 0, ISR_FE = 1u << 1, ISR_ORE = 1u << 3, ISR_RXNE = 1u << 5,
                   ISR_TC = 1u << 6, ISR_TXE = 1u << 7, ISR_BUSY = 1u << 16,
                   ISR_TEACK = 1u << 21, ISR_REACK = 1u << 22;
constexpr uint32_t CR1_UE = 1u << 0, CR1_RE = 1u << 2, CR1_TE = 1u << 3, CR1_RXNEIE = 1u << 5,
                   CR1_TCIE = 1u << 6, CR1_TXEIE = 1u << 7, CR1_PEIE = 1u << 8,
                   CR1_PS = 1u << 9, CR1_PCE = 1u << 10, CR1_M0 = 1u << 12,
                   CR1_OVER8 = 1u << 15, CR1_M1 = 1u << 28;
constexpr uint32_t CR3_EIE = 1u << 0, CR3_OVRDIS = 1u << 12;

}  // namespace

void Usart::Reset() {
    Scheduler &sched = TheMcu().sched;
    // Pending events go first: their callbacks would otherwise set flags again after the reset.
    sched.Cancel(txEvent_);
    sched.Cancel(rxEvent_);
    cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = rtor_ = 0;
    isr_ = ISR_TC | ISR_TXE;
    rdr_ = tdr_ = 0;
    tdrFull_ = txBusy_ = false;
    rxBusyUntil_ = 0;
    UpdateIrq();
}

SerialFormat Usart::Format() const {
    SerialFormat f;
    uint64_t kernel = TheMcu().rcc.UsartHz(number_);
    uint32_t div = (cr1_ & CR1_OVER8) ? ((brr_ & 0xFFF0u) | ((brr_ & 7u) << 1)) : brr_;
    if (div == 0) div = 1;
    // With OVER8 clear, a 48 MHz kernel clock is 160 units per cycle, so BRR = 417 gives 66720
    // units, about 8.69 us per bit.
    f.bitTime = PeriodOf(kernel) * div;
    // The count includes the parity bit: 9 with parity on leaves 8 bits of payload.
    f.dataBits = (cr1_ & CR1_M1) ? 7 : (cr1_ & CR1_M0) ? 9 : 8;
    f.parity = (cr1_ & CR1_PCE) ? ((cr1_ & CR1_PS) ? 1 : 2) : 0;
    uint32_t stop = (cr2_ >> 12) & 3u;
    f.stopBits = stop == 2 ? 2 : 1;
    f.inverted = (cr2_ & (3u << 16)) != 0;
    return f;
}

uint32_t Usart::Read(uint32_t offset) {
    switch (offset) {
    case 0x00: return cr1_;
    case 0x04: return cr2_;
    case 0x08: return cr3_;
    case 0x0C: return brr_;
    case 0x10: return gtpr_;
    case 0x14: return rtor_;
    case 0x1C: {
        // BUSY, TEACK and REACK are worked out on each read and never stored in isr_.
        uint32_t v = isr_;
        if (ReceiverBusy()) v |= ISR_BUSY;
        if (Enabled() && (cr1_ & CR1_TE)) v |= ISR_TEACK;
        if (Enabled() && (cr1_ & CR1_RE)) v |= ISR_REACK;
        return v;
    }
    case 0x24: {
        uint16_t v = rdr_;
        // Reading the data register has a side effect: it frees the receiver for the next byte.
        isr_ &= ~ISR_RXNE;
        UpdateIrq();
        return v;
    }
    case 0x28: return tdr_;
    default:
        Unmodelled("%s register at offset 0x%X", name_, offset);
        return 0;
    }
}

void Usart::Write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x00:
        cr1_ = value;
        if (!Enabled()) {
            isr_ = (isr_ & ~(ISR_RXNE | ISR_ORE | ISR_FE | ISR_PE)) | ISR_TC | ISR_TXE;
            TheMcu().sched.Cancel(txEvent_);
            txBusy_ = tdrFull_ = false;
        }
        break;
    case 0x04: cr2_ = value; break;
    case 0x08: cr3_ = value; break;
    case 0x0C: brr_ = value & 0xFFFFu; break;
    case 0x10: gtpr_ = value; break;
    case 0x14: rtor_ = value; break;
    case 0x18: break;  // request register: nothing of it is used
    // The mask leaves out bits 5 and 7, so writing 0xFF clears TC and the error flags but not RXNE
    // or TXE.
    case 0x20: isr_ &= ~(value & 0x1F5Fu); break;  // ICR: write 1 to clear
    case 0x28: {
        tdr_ = static_cast<uint16_t>(value & 0x1FFu);
        if (!Enabled() || !(cr1_ & CR1_TE)) {
            break;
        }
        isr_ &= ~ISR_TC;
        // TXE stays set after a write to an idle transmitter, so a second value can queue at once.
        // A third write during the same frame replaces the second.
        if (!txBusy_) {
            StartFrame(tdr_, Now());
        } else {
            tdrFull_ = true;
            isr_ &= ~ISR_TXE;
        }
        break;
    }
    default: Unmodelled("%s register at offset 0x%X", name_, offset); break;
    }
    UpdateIrq();
}

void Usart::StartFrame(uint16_t data, Time at) {
    SerialFormat f = Format();
    SerialFrame frame = EncodeFrame(data, f);
    txBusy_ = true;
    if (peer_) {
        peer_->ReceiveFrame(frame, at);
    }
    txEvent_ = TheMcu().sched.At(at + f.FrameTime(), [this](Time due) { FrameSent(due); });
}

void Usart::FrameSent(Time due) {
    txBusy_ = false;
    if (tdrFull_) {
        tdrFull_ = false;
        isr_ |= ISR_TXE;
        // Starting at due, not Now(), keeps consecutive frames back to back; TC stays clear
        // between them.
        StartFrame(tdr_, due);
    } else {
        isr_ |= ISR_TC | ISR_TXE;
    }
    UpdateIrq();
}

void Usart::ReceiveFrame(const SerialFrame &frame, Time start) {
    if (!Enabled() || !(cr1_ & CR1_RE)) {
        return;
    }
    SerialFormat rx = Format();
    SerialDecoded decoded = DecodeFrame(frame, rx);
    // RXNE rises in the middle of the receiver's stop bit.
    Time done = start + rx.bitTime * static_cast<Time>(rx.dataBits + 1) + rx.bitTime / 2;
    rxBusyUntil_ = done;
    rxEvent_ = TheMcu().sched.At(done, [this, decoded](Time) {
        if (isr_ & ISR_RXNE) {
            // Without OVRDIS the unread byte is kept; with it the new byte overwrites the old.
            if (!(cr3_ & CR3_OVRDIS)) {
                isr_ |= ISR_ORE;  // the new byte is lost
                UpdateIrq();
                return;
            }
        }
        uint16_t mask = Format().dataBits == 9 ? 0x1FF : Format().dataBits == 7 ? 0x7F : 0xFF;
        rdr_ = decoded.data & mask;
        // Parity sits in the top data bit, so 8-bit frames keep mask 0x7F.
        if (Format().parity) {
            rdr_ &= mask >> 1;
        }
        isr_ |= ISR_RXNE;
        if (decoded.framingError) isr_ |= ISR_FE;
        if (decoded.parityError) isr_ |= ISR_PE;
        UpdateIrq();
    });
}

// The line is a level rebuilt from flags and enables, so it drops only when every enabled cause is
// gone.
void Usart::UpdateIrq() {
    bool line = ((isr_ & ISR_RXNE) && (cr1_ & CR1_RXNEIE)) || ((isr_ & ISR_TC) && (cr1_ & CR1_TCIE)) ||
                ((isr_ & ISR_TXE) && (cr1_ & CR1_TXEIE)) ||
                ((isr_ & ISR_ORE) && ((cr1_ & CR1_RXNEIE) || (cr3_ & CR3_EIE))) ||
                ((isr_ & ISR_PE) && (cr1_ & CR1_PEIE)) || ((isr_ & ISR_FE) && (cr3_ & CR3_EIE));
    TheMcu().nvic.SetLine(irq_, line);
}

}  // namespace sim
