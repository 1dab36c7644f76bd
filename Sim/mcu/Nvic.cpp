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
}

void Nvic::Pend(int irq) {
    Set(pending_, irq, true);
    BoardClock.deadline = 0;  // serve at the next safe point
}

void Nvic::SetLine(int irq, bool asserted) {
    bool was = Get(line_, irq);
    Set(line_, irq, asserted);
    if (asserted && !was) {
        Set(pending_, irq, true);
        BoardClock.deadline = 0;
    }
}

int Nvic::Best() const {
    int best = -1;
    int bestPriority = current_;
    for (int word = 0; word < 2; word++) {
        uint64_t ready = pending_[word] & enabled_[word];
        while (ready) {
            int bit = __builtin_ctzll(ready);
            ready &= ready - 1;
            int index = word * 64 + bit;
            // Lower number wins; among equals the lower vector (scan order) wins.
            if (priority_[index] < bestPriority) {
                bestPriority = priority_[index];
                best = index;
            }
        }
    }
    return best;
}

bool Nvic::Deliverable() const { return !primask_ && Best() >= 0; }

void Nvic::Dispatch(void (*charge)(uint32_t cycles), uint32_t entryCycles) {
    while (!primask_) {
        int index = Best();
        if (index < 0) {
            return;
        }
        int irq = index - kCoreVectors;
        Set(pending_, irq, false);
        int saved = current_;
        current_ = priority_[index];
        charge(entryCycles);
        if (vectors_[index]) {
            vectors_[index]();
        } else {
            Unmodelled("interrupt %d has no handler", irq);
        }
        charge(entryCycles);
        current_ = saved;
        if (Get(line_, irq)) {
            Set(pending_, irq, true);
        }
    }
}

}  // namespace sim
