// A general-purpose timer: the counter runs at the timer kernel clock divided by
// PSC + 1 while CEN is set and wraps at ARR, raising UIF (and the update interrupt
// when enabled). The count is computed from virtual time, so reading it costs only the
// register access; a clock change re-bases it.
#pragma once

#include "Peripheral.h"
#include "Scheduler.h"

namespace sim {

class Tim : public Peripheral {
public:
    Tim(const char *name, int apb, int irq, bool wide) : name_(name), apb_(apb), irq_(irq), wide_(wide) {}
    const char *Name() const override { return name_; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    void ClockChanged();
    uint32_t Count() const;
    bool Running() const { return (cr1_ & 1u) != 0; }
    // Update events (counter wraps) as seen from outside: the DAC trigger and PWM.
    uint32_t Prescaler() const { return psc_; }
    uint32_t AutoReload() const { return arr_; }
    uint32_t Compare(int channel) const { return ccr_[channel - 1]; }
    Time TickTime() const;

private:
    void Rebase();
    void Schedule();
    void Update(Time due);
    void UpdateIrq();

    const char *name_;
    int apb_;
    int irq_;
    bool wide_;
    uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0, ccmr1_ = 0, ccmr2_ = 0,
             ccer_ = 0, psc_ = 0, arr_ = 0, rcr_ = 0, bdtr_ = 0, or1_ = 0;
    uint32_t ccr_[4] = {};
    uint32_t pscActive_ = 0, arrActive_ = 0;
    uint32_t baseCount_ = 0;
    Time baseTime_ = 0;
    Time tick_ = 1;
    Scheduler::Handle event_ = 0;
};

}  // namespace sim
