/*
 * Plays the far end of the UART in simulated time. Output frames are delivered by scheduled
 * events; typed bytes form a chain in which SendNext schedules a frame and, at its end, itself.
 */
#include "Console.h"

#include "stm32l4xx.h"

namespace host {

Console::Console(sim::Usart &usart) : usart_(usart) { usart_.Attach(this); }

void Console::ReceiveFrame(const sim::SerialFrame &frame, sim::Time start) {
    sim::SerialDecoded d = sim::DecodeFrame(frame, usart_.Format());
    inFlight_++;
    uint8_t byte = static_cast<uint8_t>(d.data);
    sim::TheMcu().sched.At(start + frame.format.FrameTime(), [this, byte](sim::Time) {
        inFlight_--;
        if (onOutput) onOutput(byte);
    });
}

bool Console::OutputDrained() const {
    return inFlight_ == 0 && usart_.TransmitterIdle() && !(usart_.Read(0) & USART_CR1_TCIE);
}

void Console::Type(const std::string &bytes) {
    for (char c : bytes) queue_.push_back(static_cast<uint8_t>(c));
    // A running chain picks up the new bytes itself; a second one would overlap its frames.
    if (!sending_ && !queue_.empty()) SendNext(sim::Now());
}

void Console::SendNext(sim::Time at) {
    if (queue_.empty()) {
        // Cleared before onTyped, so the callback may call Type and start a new chain.
        sending_ = false;
        if (onTyped) onTyped(at);
        return;
    }
    sending_ = true;
    uint8_t byte = queue_.front();
    queue_.pop_front();
    sim::SerialFormat f = usart_.Format();
    // Without a bit time set, 38400 baud applies.
    if (f.bitTime == 0) f.bitTime = sim::PeriodOf(38400);
    sim::SerialFrame frame = sim::EncodeFrame(byte, f);
    // The start bit begins now; the next frame follows right after the stop bit.
    sim::TheMcu().sched.At(at, [this, frame](sim::Time due) {
        usart_.ReceiveFrame(frame, due);
        sim::TheMcu().sched.At(due + frame.format.FrameTime(), [this](sim::Time end) { SendNext(end); });
    });
}

}  // namespace host
