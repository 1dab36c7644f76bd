// Asynchronous serial frames as they cross a wire: the data bits, the frame format
// and the sender's bit time. A receiver samples the sender's waveform with its own bit
// time, so mismatched baud rates or formats give the garbage and framing errors a real
// receiver sees.
#pragma once

#include <cstdint>

#include "Time.h"

namespace sim {

struct SerialFormat {
    Time bitTime = 0;    // duration of one bit
    int dataBits = 8;    // 7, 8 or 9, parity included
    int parity = 0;      // 0 none, 1 odd, 2 even (the parity bit is the top data bit)
    int stopBits = 1;    // 1 or 2
    bool inverted = false;

    int FrameBits() const { return 1 + dataBits + stopBits; }
    Time FrameTime() const { return bitTime * static_cast<Time>(FrameBits()); }
};

struct SerialFrame {
    uint16_t data = 0;   // the data bits including the parity bit, LSB first on the wire
    SerialFormat format;
};

struct SerialDecoded {
    uint16_t data = 0;
    bool framingError = false;
    bool parityError = false;
};

// What a receiver with format `rx` reads from `frame` sent with the sender's format.
SerialDecoded DecodeFrame(const SerialFrame &frame, const SerialFormat &rx);

// Builds the frame for `value` (7 or 8 data bits plus the parity bit when enabled).
SerialFrame EncodeFrame(uint16_t value, const SerialFormat &format);

// One end of a serial line. The sender calls Receive() when a frame's start bit begins.
class SerialEndpoint {
public:
    virtual ~SerialEndpoint() = default;
    virtual void ReceiveFrame(const SerialFrame &frame, Time start) = 0;
};

}  // namespace sim
