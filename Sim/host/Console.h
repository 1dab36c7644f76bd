// The terminal at the far end of the console UART: it sends typed bytes to the board
// back to back at the line rate and hands every byte the board sends to the host, one
// frame time after its start bit. It follows the board's baud rate and frame format.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "Mcu.h"

namespace host {

class Console : public sim::SerialEndpoint {
public:
    explicit Console(sim::Usart &usart);
    void ReceiveFrame(const sim::SerialFrame &frame, sim::Time start) override;

    // Queues bytes to be typed; they start at the current time or after what is queued.
    void Type(const std::string &bytes);
    bool Typing() const { return sending_ || !queue_.empty(); }
    // Nothing of the board's output is still on the line.
    bool OutputDrained() const;

    std::function<void(uint8_t)> onOutput;     // a byte from the board
    std::function<void(sim::Time)> onTyped;    // the last queued byte has been sent

private:
    void SendNext(sim::Time at);
    sim::Usart &usart_;
    std::deque<uint8_t> queue_;
    bool sending_ = false;
    int inFlight_ = 0;
};

}  // namespace host
