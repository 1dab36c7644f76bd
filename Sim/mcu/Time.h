// Virtual time. One absolute clock counts units of 1/7.68 GHz: every clock of the
// board (48 and 80 MHz, the MSI ranges, HSI16, the 32.768 kHz crystal) is a whole
// divider of it, so cycle counts convert exactly. 2^64 units last 76 years.
#pragma once

#include <cstdint>

#include "hal_port.h"

namespace sim {

using Time = uint64_t;
constexpr Time kTimeHz = 7'680'000'000ull;
constexpr Time kNanosecond10 = kTimeHz / 100'000'000;  // 10 ns
constexpr Time kMicrosecond = kTimeHz / 1'000'000;
constexpr Time kMillisecond = kTimeHz / 1000;
constexpr Time kSecond = kTimeHz;
constexpr Time kNever = UINT64_MAX;

inline Time Now() { return BoardClock.now; }

// Time units per cycle of a clock of hz (exact for every clock of the board).
constexpr Time PeriodOf(uint64_t hz) { return kTimeHz / hz; }

}  // namespace sim
