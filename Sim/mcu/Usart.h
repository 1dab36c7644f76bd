// A USART: transmit and receive shift registers at the baud rate BRR sets from the
// kernel clock, the ISR flags, and the interrupt request line
// (RXNE and RXNEIE) or (TC and TCIE) or (TXE and TXEIE) or the error terms.
#pragma once

#include "Peripheral.h"
#include "Scheduler.h"
#include "Serial.h"

namespace sim {

class Usart : public Peripheral, public SerialEndpoint {
public:
    Usart(const char *name, int number, int irq) : name_(name), number_(number), irq_(irq) {}
    const char *Name() const override { return name_; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    // The far end of the line (a terminal, a peer, a wire to another port).
    void Attach(SerialEndpoint *peer) { peer_ = peer; }
    // A frame from the far end whose start bit begins at `start`.
    void ReceiveFrame(const SerialFrame &frame, Time start) override;

    SerialFormat Format() const;  // the frame format the registers select
    bool Enabled() const { return (cr1_ & 1u) != 0; }
    bool TransmitterIdle() const { return !txBusy_ && (isr_ & (1u << 6)); }
    bool ReceiverBusy() const { return rxBusyUntil_ > Now(); }

private:
    void StartFrame(uint16_t data, Time at);
    void FrameSent(Time due);
    void UpdateIrq();

    const char *name_;
    int number_;
    int irq_;
    SerialEndpoint *peer_ = nullptr;
    uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, gtpr_ = 0, rtor_ = 0, isr_ = 0;
    uint16_t rdr_ = 0, tdr_ = 0;
    bool tdrFull_ = false;  // a byte waits behind the one being shifted out
    bool txBusy_ = false;
    Time rxBusyUntil_ = 0;
    Scheduler::Handle txEvent_ = 0;
    Scheduler::Handle rxEvent_ = 0;
};

}  // namespace sim
