/*
 * Resets the interrupt controller, leaving installed handlers in place, and turns a rising request
 * line into a pending interrupt.
 */
#include "Nvic.h"

#include "hal_port.h"

namespace sim {

void Nvic::Reset() {
    for (int i = 0; i < 128; i++) {
        priority_[i] = 0;
    }
    enabled_[0] = enabled_[1] = 0;
    pending_[0] = pending_[1] = 0;
    line_[0] = line_[1] = 0;
    primask_ = false;
    grouping_ = 0;
    current_ = kThreadPriority;
    // Core exceptions are always enabled; SysTick starts at priority 0 until set.
    for (int irq = -kCoreVectors; irq < 0; irq++) {
        Set(enabled_, irq, true);
    }
    Refresh();
}

void Nvic::SetLine(int irq, bool asserted) {
    bool was = Get(line_, irq);
    Set(line_, irq, asserted);
    // A line that stays high is pended again by Dispatch; a falling line leaves the latch set.
    if (asserted && !was) {
        Set(pending_, irq, true);
        Refresh();
        BoardClock.deadline = 0;
    }
}

}  // namespace sim
