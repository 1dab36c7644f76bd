/*
 * Models a timer without an event per tick. The counter is worked out on demand from a base count,
 * the time of that base and the tick length, and a scheduler event is used just for the update
 * interrupt. Code that changes the clock, the control bits or the period therefore calls Rebase()
 * first, under the old settings, and Schedule() last.
 */
#include "Tim.h"

#include "Mcu.h"

namespace sim {

void Tim::Reset() {
    TheMcu().sched.Cancel(event_);
    cr1_ = cr2_ = smcr_ = dier_ = sr_ = ccmr1_ = ccmr2_ = ccer_ = psc_ = rcr_ = bdtr_ = or1_ = 0;
    arr_ = wide_ ? 0xFFFFFFFFu : 0xFFFFu;
    for (auto &c : ccr_) c = 0;
    pscActive_ = 0;
    arrActive_ = arr_;
    baseCount_ = 0;
    baseTime_ = Now();
    tick_ = TickTime();
    UpdateIrq();
}

Time Tim::TickTime() const {
    // The prescaler divides by its value plus one: 79 with an 80 MHz timer clock gives 80 periods
    // of 12.5 ns, a tick of 1 microsecond.
    return PeriodOf(TheMcu().rcc.TimerHz(apb_)) * (static_cast<Time>(pscActive_) + 1);
}

uint32_t Tim::Count() const {
    if (!Running()) {
        return baseCount_;
    }
    uint64_t elapsed = (Now() - baseTime_) / tick_;
    // Needs 64 bits: a reload value of 0xFFFFFFFF plus one would wrap to 0 and the modulo would
    // divide by zero.
    uint64_t period = static_cast<uint64_t>(arrActive_) + 1;
    // With a reload value of 999, base count 990 and 25 elapsed ticks, this is 1015 % 1000 = 15.
    return static_cast<uint32_t>((baseCount_ + elapsed) % period);
}

void Tim::Rebase() {
    // Has to come before baseTime_ moves, because Count() measures from it.
    baseCount_ = Count();
    baseTime_ = Now();
}

void Tim::ClockChanged() {
    Rebase();
    tick_ = TickTime();
    Schedule();
}

void Tim::Schedule() {
    TheMcu().sched.Cancel(event_);
    event_ = 0;
    // Only the update interrupt needs events; counts are computed when read.
    if (!Running() || !(dier_ & 1u)) {
        return;
    }
    uint64_t period = static_cast<uint64_t>(arrActive_) + 1;
    // A running count is below the period, so at least one tick is left and the event lies in the
    // future. At count 15 of 1000, 985 ticks remain.
    uint64_t left = period - Count();
    // Counts whole ticks from baseTime_ rather than from now, which keeps the event on the tick
    // grid.
    Time at = baseTime_ + ((Now() - baseTime_) / tick_ + left) * tick_;
    event_ = TheMcu().sched.At(at, [this](Time due) { Update(due); });
}

void Tim::Update(Time due) {
    baseCount_ = 0;
    // Uses the due time, not Now(): the event may run late, and the delay would otherwise add up
    // over the periods.
    baseTime_ = due;
    pscActive_ = psc_;
    if (cr1_ & (1u << 7)) arrActive_ = arr_;  // ARPE: the preloaded ARR takes effect
    tick_ = TickTime();
    sr_ |= 1u;
    UpdateIrq();
    Schedule();
}

void Tim::UpdateIrq() {
    // A negative number means the timer drives no interrupt line.
    if (irq_ >= 0) {
        TheMcu().nvic.SetLine(irq_, (sr_ & 1u) && (dier_ & 1u));
    }
}

uint32_t Tim::Read(uint32_t offset) {
    switch (offset) {
    case 0x00: return cr1_;
    case 0x04: return cr2_;
    case 0x08: return smcr_;
    case 0x0C: return dier_;
    case 0x10: return sr_;
    case 0x18: return ccmr1_;
    case 0x1C: return ccmr2_;
    case 0x20: return ccer_;
    case 0x24: return Count();
    case 0x28: return psc_;
    case 0x2C: return arr_;
    case 0x30: return rcr_;
    case 0x34: case 0x38: case 0x3C: case 0x40: return ccr_[(offset - 0x34) / 4];
    case 0x44: return bdtr_;
    case 0x50: return or1_;
    default: Unmodelled("%s register at offset 0x%X", name_, offset); return 0;
    }
}

void Tim::Write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x00: {
        Rebase();
        cr1_ = value;
        if (!(cr1_ & (1u << 7))) arrActive_ = arr_;
        Schedule();
        break;
    }
    case 0x04: cr2_ = value; break;
    case 0x08: smcr_ = value; break;
    // An update flag that is already set raises the line as soon as the interrupt is enabled, and
    // the event has to appear or vanish with the enable bit.
    case 0x0C: dier_ = value; UpdateIrq(); Schedule(); break;
    case 0x10: sr_ &= value; UpdateIrq(); break;  // write 0 to clear
    case 0x14:
        if (value & 1u) {  // UG: re-initialise the counter and load the preloads
            baseCount_ = 0;
            baseTime_ = Now();
            pscActive_ = psc_;
            arrActive_ = arr_;
            tick_ = TickTime();
            sr_ |= 1u;
            UpdateIrq();
            Schedule();
        }
        break;
    case 0x18: ccmr1_ = value; break;
    case 0x1C: ccmr2_ = value; break;
    case 0x20: ccer_ = value; break;
    case 0x24:
        baseCount_ = wide_ ? value : (value & 0xFFFFu);
        baseTime_ = Now();
        Schedule();
        break;
    // Held back until the next update event or UG copies it to pscActive_, so the current tick
    // length stays as it is.
    case 0x28: psc_ = value & 0xFFFFu; break;
    case 0x2C:
        // The count so far must be taken with the old period, before arrActive_ can change.
        Rebase();
        arr_ = wide_ ? value : (value & 0xFFFFu);
        if (!(cr1_ & (1u << 7))) arrActive_ = arr_;
        Schedule();
        break;
    case 0x30: rcr_ = value; break;
    case 0x34: case 0x38: case 0x3C: case 0x40:
        ccr_[(offset - 0x34) / 4] = wide_ ? value : (value & 0xFFFFu);
        break;
    case 0x44: bdtr_ = value; break;
    case 0x50: or1_ = value; break;
    default: Unmodelled("%s register at offset 0x%X", name_, offset); break;
    }
}

}  // namespace sim
