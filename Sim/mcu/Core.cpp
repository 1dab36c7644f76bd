/*
 * Models the core's timer and control registers without stepping through cycles. SysTick stores
 * the time of its last wrap and its period, computes the current value when read, and keeps one
 * scheduler event for the next wrap, which may pend the interrupt. The NVIC and SCB blocks hold
 * little state of their own: they translate register bits into calls on the shared Nvic object.
 * Taking an interrupt is left to the bus code that made the write.
 */
#include "Core.h"

#include "Mcu.h"
#include "stm32l4xx.h"

namespace sim {

// ---- SysTick ----------------------------------------------------------------------------

void SysTickTimer::Reset() {
    // The old wrap event must go first, or it would fire into the reset state. A handle of 0
    // stands for no event.
    TheMcu().sched.Cancel(event_);
    event_ = 0;
    ctrl_ = 0;
    load_ = 0;
    lastWrap_ = Now();
    period_ = PeriodOf(TheMcu().CoreHz());
}

// Cancels before scheduling, so one wrap event at most is outstanding. lastWrap_ and period_ must
// be up to date before the call.
void SysTickTimer::Schedule() {
    TheMcu().sched.Cancel(event_);
    event_ = 0;
    if (!(ctrl_ & 1u)) {
        return;
    }
    event_ = TheMcu().sched.At(lastWrap_ + period_, [this](Time due) { Wrap(due); });
}

void SysTickTimer::Wrap(Time due) {
    // Counting from the due time rather than from Now() keeps a late event from shifting later
    // wraps.
    lastWrap_ = due;
    ctrl_ |= 1u << 16;  // COUNTFLAG
    if (ctrl_ & 2u) {
        TheMcu().nvic.Pend(SysTick_IRQn);
    }
    // The counter reloads and runs on: the same event, one period later.
    event_ = (ctrl_ & 1u) ? TheMcu().sched.Again(lastWrap_ + period_) : 0;
}

// Call after the core frequency has changed, since the new period is taken from CoreHz().
void SysTickTimer::ClockChanged() {
    // Keep the fraction of the current period already counted.
    Time now = Now();
    Time newPeriod = PeriodOf(TheMcu().CoreHz()) * (static_cast<Time>(load_) + 1);
    if (period_ != 0 && (ctrl_ & 1u)) {
        Time done = now - lastWrap_;
        // Scales the elapsed time to the new period. With 400 of 1000 units done and a new period
        // of 500, the wrap moves to 200 units ago and 300 remain.
        lastWrap_ = now - done * newPeriod / period_;
    }
    period_ = newPeriod;
    Schedule();
}

uint32_t SysTickTimer::Read(uint32_t offset) {
    switch (offset) {
    case 0x0: {
        uint32_t v = ctrl_;
        // Reading CTRL clears COUNTFLAG, so a polling loop sees a wrap once.
        ctrl_ &= ~(1u << 16);
        return v;
    }
    case 0x4: return load_;
    case 0x8: {
        if (!(ctrl_ & 1u) || period_ == 0) return 0;
        Time cycle = PeriodOf(TheMcu().CoreHz());
        Time into = (Now() - lastWrap_) / cycle;
        // With LOAD at 99, a read 30 cycles after the wrap gives 69. The clamp covers a wrap that
        // is due but has not run yet, where the subtraction would underflow.
        return into >= load_ ? 0 : static_cast<uint32_t>(load_ - into);
    }
    // The low part is the number of ticks of one eighth of the core clock in 1 ms, less one: 9999
    // at 80 MHz.
    case 0xC: return 0x40000000u | (TheMcu().CoreHz() / 8000 - 1);
    default: Unmodelled("SysTick register at offset 0x%X", offset); return 0;
    }
}

void SysTickTimer::Write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x0: {
        bool wasOn = ctrl_ & 1u;
        // COUNTFLAG survives a write to CTRL; of the written value just the three control bits are
        // kept.
        ctrl_ = (ctrl_ & (1u << 16)) | (value & 7u);
        if (!(value & 4u) && (value & 1u)) Unmodelled("SysTick on the external reference clock");
        // Only the change from off to on starts a new period. Rewriting CTRL on a running timer
        // keeps its phase.
        if ((ctrl_ & 1u) && !wasOn) lastWrap_ = Now();
        Schedule();
        break;
    }
    case 0x4:
        load_ = value & 0xFFFFFFu;
        // The event already scheduled keeps its time; the new length applies from the next wrap or
        // the next Schedule(). A LOAD of 7999 at 8 MHz gives 8000 cycles, 1 ms.
        period_ = PeriodOf(TheMcu().CoreHz()) * (static_cast<Time>(load_) + 1);
        break;
    case 0x8:  // any write clears the counter: the next period starts now
        lastWrap_ = Now();
        ctrl_ &= ~(1u << 16);
        Schedule();
        break;
    default: Unmodelled("SysTick register at offset 0x%X", offset); break;
    }
}

// ---- NVIC registers -----------------------------------------------------------------------

uint32_t NvicRegs::Read(uint32_t offset) {
    Nvic &nvic = TheMcu().nvic;
    // Builds one 32-interrupt word from a per-interrupt test: offset 0x104, bit 5 is interrupt 32
    // + 5 = 37. Numbers beyond the vector table read as 0.
    auto bits = [&](uint32_t base, auto test) {
        uint32_t word = (offset - base) / 4, v = 0;
        for (int b = 0; b < 32; b++) {
            int irq = static_cast<int>(word * 32) + b;
            if (irq < kVectors - kCoreVectors && test(irq)) v |= 1u << b;
        }
        return v;
    };
    if (offset < 0x020) return bits(0x000, [&](int i) { return nvic.Enabled(i); });
    if (offset >= 0x080 && offset < 0x0A0) return bits(0x080, [&](int i) { return nvic.Enabled(i); });
    if (offset >= 0x100 && offset < 0x120) return bits(0x100, [&](int i) { return nvic.Pending(i); });
    if (offset >= 0x180 && offset < 0x1A0) return bits(0x180, [&](int i) { return nvic.Pending(i); });
    if (offset >= 0x300 && offset < 0x3F0) {
        uint32_t v = 0;
        for (int b = 0; b < 4; b++) {
            int irq = static_cast<int>(offset - 0x300) + b;
            // The four priority bits sit in the top half of their byte, so priority 5 reads back
            // as 0x50.
            if (irq < kVectors - kCoreVectors) v |= static_cast<uint32_t>(nvic.Priority(irq) << 4) << (8 * b);
        }
        return v;
    }
    Unmodelled("NVIC register at offset 0x%X", offset);
    return 0;
}

void NvicRegs::Write(uint32_t offset, uint32_t value) {
    Nvic &nvic = TheMcu().nvic;
    // Zero bits have no effect, so software can set or clear one interrupt without reading the
    // word first.
    auto each = [&](uint32_t base, auto action) {
        uint32_t word = (offset - base) / 4;
        for (int b = 0; b < 32; b++) {
            int irq = static_cast<int>(word * 32) + b;
            if ((value >> b) & 1u && irq < kVectors - kCoreVectors) action(irq);
        }
    };
    if (offset < 0x020) each(0x000, [&](int i) { nvic.Enable(i); });
    else if (offset >= 0x080 && offset < 0x0A0) each(0x080, [&](int i) { nvic.Disable(i); });
    else if (offset >= 0x100 && offset < 0x120) each(0x100, [&](int i) { nvic.Pend(i); });
    else if (offset >= 0x180 && offset < 0x1A0) each(0x180, [&](int i) { nvic.ClearPending(i); });
    else if (offset >= 0x300 && offset < 0x3F0) {
        for (int b = 0; b < 4; b++) {
            int irq = static_cast<int>(offset - 0x300) + b;
            if (irq < kVectors - kCoreVectors) nvic.SetPriority(irq, static_cast<int>((value >> (8 * b + 4)) & 0xFu));
        }
    } else {
        Unmodelled("NVIC register at offset 0x%X", offset);
    }
}

// ---- SCB --------------------------------------------------------------------------------------

void Scb::Reset() {
    for (auto &r : reg_) r = 0;
    reg_[0] = 0x410FC241u;  // CPUID: Cortex-M4 r0p1
}

uint32_t Scb::Read(uint32_t offset) {
    if (offset == 0x0C) {
        // The top half reads 0xFA05 while a write needs 0x05FA, so writing back a value just read
        // is ignored unless the key is replaced.
        return 0xFA050000u | (TheMcu().nvic.PriorityGrouping() << 8);
    }
    if (offset >= sizeof(reg_)) {
        Unmodelled("SCB register at offset 0x%X", offset);
        return 0;
    }
    return reg_[offset / 4];
}

void Scb::Write(uint32_t offset, uint32_t value) {
    if (offset == 0x0C) {
        if ((value >> 16) != 0x05FAu) {
            return;  // writes without the key are ignored
        }
        TheMcu().nvic.SetPriorityGrouping((value >> 8) & 7u);
        if (value & 4u) {
            TheMcu().ProcessorReset("software reset");
        }
        return;
    }
    if (offset == 0x18 || offset == 0x1C || offset == 0x20) {
        // System handler priorities: SysTick is the top byte of SHPR3.
        reg_[offset / 4] = value;
        if (offset == 0x20) {
            // Both priorities are the top four bits of their byte: 0xF0E00000 gives SysTick 15 and
            // PendSV 14. The other two handler registers are just stored.
            TheMcu().nvic.SetPriority(SysTick_IRQn, static_cast<int>((value >> 28) & 0xFu));
            TheMcu().nvic.SetPriority(PendSV_IRQn, static_cast<int>((value >> 20) & 0xFu));
        }
        return;
    }
    if (offset >= sizeof(reg_)) {
        Unmodelled("SCB register at offset 0x%X", offset);
        return;
    }
    reg_[offset / 4] = value;
}

// ---- DBGMCU ----------------------------------------------------------------------------------

uint32_t Dbgmcu::Read(uint32_t offset) {
    if (offset == 0x0) {
        const Profile &p = TheMcu().profile;
        // Revision 0x1001 with device 0x462 reads as 0x10010462.
        return (p.revisionId << 16) | (p.deviceId & 0xFFFu);
    }
    // Other offsets read as 0 without a report, and writes to them are dropped.
    return offset == 0x4 ? cr_ : 0;
}

void Dbgmcu::Write(uint32_t offset, uint32_t value) {
    if (offset == 0x4) cr_ = value;
}

}  // namespace sim
