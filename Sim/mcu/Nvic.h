// The interrupt controller: enables, priorities, one pending latch per source, PRIMASK,
// and dispatch of the most urgent deliverable handler at safe points. A running
// handler is pre-empted only by a strictly more urgent one, as on the NVIC.
#pragma once

#include <cstdint>

#include "Peripheral.h"
#include "hal_port.h"

namespace sim {

constexpr int kCoreVectors = 16;  // exceptions before the external interrupt lines
constexpr int kVectors = kCoreVectors + 82;
constexpr int kThreadPriority = 256;

using Handler = void (*)();

class Nvic {
public:
    void Reset();
    void SetVector(int irq, Handler handler) { vectors_[irq + kCoreVectors] = handler; }

    void Enable(int irq) {
        Set(enabled_, irq, true);
        Refresh();
    }
    void Disable(int irq) {
        Set(enabled_, irq, false);
        Refresh();
    }
    bool Enabled(int irq) const { return Get(enabled_, irq); }
    void SetPriority(int irq, int priority) { priority_[irq + kCoreVectors] = priority; }
    int Priority(int irq) const { return priority_[irq + kCoreVectors]; }

    // A pulse source (SysTick, EXTI) pends once; a level source (a peripheral's request
    // line) pends again after its handler for as long as the line stays asserted.
    void Pend(int irq) {
        Set(pending_, irq, true);
        Refresh();
        BoardClock.deadline = 0;  // serve at the next safe point
    }
    void ClearPending(int irq) {
        Set(pending_, irq, false);
        Refresh();
    }
    void SetLine(int irq, bool asserted);
    bool Pending(int irq) const { return Get(pending_, irq); }

    void SetPrimask(bool masked) {
        primask_ = masked;
        Refresh();
    }
    bool Primask() const { return primask_; }
    void SetPriorityGrouping(uint32_t group) { grouping_ = group; }
    uint32_t PriorityGrouping() const { return grouping_; }
    int CurrentPriority() const { return current_; }
    bool InHandler() const { return current_ != kThreadPriority; }

    // True when some pending, enabled source would pre-empt what runs now. Asked at
    // every safe point that serves the board, so the usual answer (nothing pending) is
    // found without scanning priorities.
    bool Deliverable() const { return MayDeliver() && Best() >= 0; }
    // False when nothing can be delivered; true does not yet say the priority allows it.
    // Kept up to date by every change of the pending and enabled bits and of PRIMASK, as
    // it is asked several times each time the board is served.
    bool MayDeliver() const { return mayDeliver_; }
    // Runs handlers until nothing deliverable is left (at once if nothing is). Before
    // each handler enter() is called (exception entry), after it leave() (the return);
    // both charge the cycles. Inline, as the board takes an interrupt every millisecond.
    template <typename Enter, typename Leave>
    void Dispatch(Enter enter, Leave leave) {
        while (MayDeliver()) {
            int index = Best();
            if (index < 0) {
                return;
            }
            int irq = index - kCoreVectors;
            Set(pending_, irq, false);
            Refresh();
            int saved = current_;
            current_ = priority_[index];
            enter();
            if (vectors_[index]) {
                vectors_[index]();
            } else {
                Unmodelled("interrupt %d has no handler", irq);
            }
            leave();
            current_ = saved;
            if (Get(line_, irq)) {
                Set(pending_, irq, true);
                Refresh();
            }
        }
    }

private:
    static void Set(uint64_t (&bits)[2], int irq, bool on) {
        int i = irq + kCoreVectors;
        uint64_t mask = 1ull << (i & 63);
        bits[i >> 6] = on ? (bits[i >> 6] | mask) : (bits[i >> 6] & ~mask);
    }
    void Refresh() {
        mayDeliver_ = !primask_ && ((pending_[0] & enabled_[0]) | (pending_[1] & enabled_[1])) != 0;
    }
    static bool Get(const uint64_t (&bits)[2], int irq) {
        int i = irq + kCoreVectors;
        return (bits[i >> 6] >> (i & 63)) & 1;
    }
    // The vector index of the most urgent deliverable source, or -1.
    int Best() const {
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

    Handler vectors_[128] = {};
    int priority_[128] = {};
    uint64_t enabled_[2] = {};
    uint64_t pending_[2] = {};
    uint64_t line_[2] = {};
    bool primask_ = false;
    bool mayDeliver_ = false;  // !primask_ and some source both pending and enabled
    uint32_t grouping_ = 0;
    int current_ = kThreadPriority;
};

}  // namespace sim
