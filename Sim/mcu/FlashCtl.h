// The internal flash controller: the lock and its key sequence, page erase (2048-byte
// pages to 0xFF) and double-word programming of erased words only, each taking its
// datasheet time with BSY set, and the error flags of SR.
#pragma once

#include "Peripheral.h"
#include "Scheduler.h"

namespace sim {

class FlashCtl : public Peripheral {
public:
    const char *Name() const override { return "FLASH"; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    // A word written to a flash address (the programming path).
    bool BusWrite(uint32_t address, uint32_t value);
    bool Busy() const { return (sr_ & (1u << 16)) != 0; }

    static constexpr Time kPageEraseTime = 22 * kMillisecond;
    static constexpr Time kDoubleWordTime = 82 * kMicrosecond;

private:
    void StartBusy(Time duration);
    uint32_t acr_ = 0, cr_ = 0, sr_ = 0, optr_ = 0;
    int keyStep_ = 0;
    bool haveLow_ = false;
    uint32_t lowAddress_ = 0, lowWord_ = 0;
    Scheduler::Handle event_ = 0;
};

}  // namespace sim
