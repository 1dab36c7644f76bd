#include "Serial.h"

namespace sim {

namespace {

// The level of the sender's line at `t` after the start bit began: start bit low,
// data LSB first, then stop bits and idle high.
int LevelAt(const SerialFrame &frame, Time t) {
    Time bit = t / frame.format.bitTime;
    if (bit == 0) {
        return 0;
    }
    if (bit <= static_cast<Time>(frame.format.dataBits)) {
        return (frame.data >> (bit - 1)) & 1;
    }
    return 1;
}

int ParityBit(uint16_t value, int bits, int parity) {
    int ones = __builtin_popcount(value & ((1u << bits) - 1));
    return parity == 1 ? !(ones & 1) : (ones & 1);
}

}  // namespace

SerialFrame EncodeFrame(uint16_t value, const SerialFormat &format) {
    SerialFrame frame;
    frame.format = format;
    int payload = format.parity ? format.dataBits - 1 : format.dataBits;
    uint16_t data = value & ((1u << payload) - 1);
    if (format.parity) {
        data |= static_cast<uint16_t>(ParityBit(data, payload, format.parity) << payload);
    }
    frame.data = data;
    return frame;
}

SerialDecoded DecodeFrame(const SerialFrame &frame, const SerialFormat &rx) {
    SerialDecoded out;
    if (frame.format.inverted != rx.inverted) {
        // An inverted line idles low: the receiver sees a break and garbage.
        out.data = static_cast<uint16_t>(~frame.data & ((1u << rx.dataBits) - 1));
        out.framingError = true;
        return out;
    }
    if (frame.format.bitTime == rx.bitTime && frame.format.dataBits == rx.dataBits) {
        out.data = frame.data;
    } else {
        // Sample the middle of each of the receiver's bits.
        for (int i = 0; i < rx.dataBits; i++) {
            Time at = rx.bitTime * static_cast<Time>(i + 1) + rx.bitTime / 2;
            out.data |= static_cast<uint16_t>(LevelAt(frame, at) << i);
        }
        Time stopAt = rx.bitTime * static_cast<Time>(rx.dataBits + 1) + rx.bitTime / 2;
        out.framingError = LevelAt(frame, stopAt) == 0;
    }
    if (rx.parity) {
        int payload = rx.dataBits - 1;
        int bit = (out.data >> payload) & 1;
        out.parityError = bit != ParityBit(out.data, payload, rx.parity);
    }
    return out;
}

}  // namespace sim
