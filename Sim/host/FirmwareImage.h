// The firmware's writable data as it was when the program started, so that a processor
// reset can put every firmware static back to its initial value. The firmware is its
// own shared object; its .noinit section (the restart codes, VQ.PERSIST) is left alone
// by a reset, as the chip's start-up code leaves that RAM alone; so are the coverage
// counters of a fuzzing build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace host {

class FirmwareImage {
public:
    // Finds the firmware's segments and keeps a pristine copy. Exits when not found.
    void Capture(const char *libraryName);
    // Puts the copy back, except the no-init area.
    void Restore() const;
    // The no-init area at a true power-on: a pattern none of the restart codes has.
    void FillNoInit(uint8_t pattern) const;

private:
    struct Range {
        uintptr_t start, end;
        std::vector<uint8_t> pristine;
    };
    std::vector<Range> ranges_;
    uintptr_t noinitStart_ = 0, noinitEnd_ = 0;
    std::pair<uintptr_t, uintptr_t> kept_[3] = {};  // left alone by Restore: no-init, coverage
};

}  // namespace host
